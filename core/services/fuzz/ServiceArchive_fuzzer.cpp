// Fuzzes archived records: the bytes as an archive, and a dictionary built from the bytes
// (designed keys with values of any type) archived and read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/Archive.h"

namespace {

// Feeds ADMServiceInfo with archived records made in two ways. The input is first read as an
// archive as it stands; then the same bytes serve as choices for building a dictionary, which is
// archived and read back. The second way gets past the archive format and puts values of
// unexpected types under known keys. Nothing is compared: a run fails only by crashing or by a
// sanitizer report.
const char* const kKeys[] = {"URI", "deviceClass", "deviceName", "serviceName", "modelName", "vendorName",
                             "connectionType", "params", "DMSkipReachabilityCheckKey", "shouldUpdateDeviceName",
                             "IPAddress", "AllIPAddresses", "HostName", "URIScheme", "SerialNumber", "MACAddress",
                             "BonjourServiceName", "BonjourServiceType", "BonjourServiceDomain"};
const char* const kTexts[] = {"usb://Orvane/QX90?serial=1", "socket://[fe80::1%25en0]:9100", "USB", "IP",
                              "Rendezvous", "Bluetooth", "ippusb", "Orvane", "QX90", "", "wzt://QzKPW/v=1&connectionType=IP"};

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    // Gives zeros once the input is used up, so building a value can go on with any length of
    // input.
    std::uint8_t next() { return size ? (--size, *data++) : 0; }
};

platform::Value makeValue(Reader& in, int depth) {
    switch (in.next() % 8) {
        // Maps a byte to the range -128 to 127; with the input used up, the choice is 0 and the
        // value is -128.
        case 0: return platform::Value(static_cast<int>(in.next()) - 128);
        case 1: return platform::Value(in.next() % 2 == 0);
        case 2: return platform::Value(static_cast<double>(in.next()) / 7.0);
        // Values in braces are evaluated from left to right, so the two bytes keep their input
        // order.
        case 3: return platform::Value(platform::Data{in.next(), in.next()});
        case 4: {
            // Containers nest at depths 0 to 3; at depth 4 this text takes their place, which
            // bounds the recursion whatever the input says.
            if (depth > 3) return platform::Value("deep");
            platform::Array array;
            for (int n = in.next() % 4; n > 0; --n) array.push_back(makeValue(in, depth + 1));
            return platform::Value(std::move(array));
        }
        case 5: {
            if (depth > 3) return platform::Value("deep");
            platform::Dictionary dictionary;
            for (int n = in.next() % 5; n > 0; --n)
                dictionary.set(kKeys[in.next() % std::size(kKeys)], makeValue(in, depth + 1));
            return platform::Value(std::move(dictionary));
        }
        case 6: return platform::Value(platform::Date{static_cast<double>(in.next())});
        default: return platform::Value(kTexts[in.next() % std::size(kTexts)]);
    }
}

void exercise(const std::shared_ptr<ADMServiceInfo>& record) {
    // No record is a normal outcome, as arbitrary bytes are seldom a valid archive.
    if (!record) return;
    (void)record->uri();
    (void)record->connectionType();
    (void)record->connectionParams();
    (void)record->serviceName();
    (void)record->hash();
    (void)record->dataRepresentation();
    (void)record->universalURIWithScheme("fuzz");
    (void)record->isEqualToDeviceInfo(record->copy());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(ADMServiceInfo::serviceInfoWithData(platform::Data(data, data + size)));
    Reader in{data, size};
    platform::Dictionary spec;
    // The first byte sets the number of entries, 0 to 7: a byte of 10 gives 2.
    for (int n = in.next() % 8; n > 0; --n) spec.set(kKeys[in.next() % std::size(kKeys)], makeValue(in, 0));
    if (auto archived = platform::archive::archive(spec)) exercise(ADMServiceInfo::serviceInfoWithData(*archived));
    return 0;
}
