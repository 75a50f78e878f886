/*
 * Turns a connection type into its localized display name by a linear search of a constant table,
 * so that "Rendezvous", for example, falls back to the text "Bonjour".
 */
#include "common-lib/WZTConnectionName.h"

#include "common-lib/WZTLocalization.h"

namespace {
struct Name {
    std::string_view type;
    std::string_view key;
    std::string_view text;
};
constexpr Name kNames[] = {
    {"USB", "WZTConnectionNameUSB", "USB"},
    {"Rendezvous", "WZTConnectionNameRendezvous", "Bonjour"},
    {"IP", "WZTConnectionNameIP", "Network (IP)"},
    {"IPP", "WZTConnectionNameIPP", "Network (IPP)"},
    {"LPD", "WZTConnectionNameLPD", "Network (LPD)"},
    {"Bluetooth", "WZTConnectionNameBluetooth", "Bluetooth"},
};
}  // namespace

std::string WZTLocalizedConnectionNameForType(std::string_view connectionType) {
    for (const Name& n : kNames)
        if (n.type == connectionType) return com_orvane_ch_localizedStringForKey(n.key, n.text, {"Interface"});
    // A type missing from the table comes back unchanged, so an unknown kind still has something
    // to show.
    return std::string(connectionType);
}
