// An event's additional information from a binary property list, as the store hands it
// back, turned into the token dictionary and localised: values of any type, never a crash.
#include <cstddef>
#include <cstdint>

#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/PropertyList.h"

// Reads the fuzzer's bytes as a property list and, when the top level is a dictionary, runs the
// message, fax, memory error and supply localisers on it. The results are discarded, since only a
// crash or a sanitizer report matters.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Larger inputs are skipped to keep runs short; exactly 65536 bytes still runs.
    if (size > (1u << 16)) return 0;
    auto value = platform::PropertyList::read(platform::Data(data, data + size));
    if (!value || !value->dictionary()) return 0;
    // The reference points into value, which must stay alive until the last call.
    const platform::Dictionary& info = *value->dictionary();
    // The templates are fixed and only the dictionary varies. Entries 0, 3 and 4 are also used by
    // index below, so reordering them changes what those calls test.
    static const char* const messages[] = {
        "In:<CARTRIDGE_LIST> <VIEW_SUPPLIES_STATUS><SHOW_ESTIMATED_INK_LEVEL>",
        "<CARTRIDGE_LIST><CARTRIDGE_NAME> <REMOVE_ONLY_WHEN_REPLACING_WARNING>",
        "<FRONT_PANEL_ACCEPT_BUTTON> <TASK_NAME> <FAX_RECIPIENT_LIST> <FRIENDLY_NAME> <TRAY_NAME> <PAPER_TYPE> <PAPER_SIZE>",
        "<NO_OF_FAX_ARCHIVED> <CALLER_ID_STRING> <CALLER_ID_NUMBER> <FAX_ARCHIVE_LOCATION> <FAX_ARCHIVE_VOLUME>",
        "<CARTRIDGE_NAME> <TAG_NUMBER> <SHOP_FOR_SUPPLIES> <MORE_INFO_LINK>",
    };
    for (const char* message : messages) (void)QzLocalizable::localizeMessage(message, &info);
    (void)QzLocalizable::localizeFaxArchiveMessage(messages[3], info);
    (void)QzLocalizable::localizeMemoryErrorMessage(messages[4], &info);
    (void)QzLocalizable::supplySelectabilityNumberFromInfo(info);
    (void)QzLocalizable::supplySelectabilityNumberFromInfoForColor(info, "black");
    // The list comes from the fuzzed dictionary too, so the entry may be missing or of any type.
    auto colours = QzKitStrings(info.find(kCartridgeListKey));
    (void)QzLocalizable::localizedSupplyMessage(messages[0], colours, info);
    (void)QzLocalizable::localizedSupplyColorsFromColorList(colours);
    return 0;
}
