// Discovery infos and best services from arbitrary records: the input is split at newlines
// into records of "uri\ttype\tmodel\tname\taddress,address\tserial\tmac\tstate".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WZTDeviceDiscoveryInfo.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"

namespace {

// Cuts at each separator and keeps empty fields, so "a,,b" gives "a", "" and "b", and an empty
// text gives one empty field. The result therefore has at least one element.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(sep, start);
        // When no separator is left, at is npos, and the huge length is cut down by substr to the
        // rest of the text.
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

std::shared_ptr<ADMServiceInfo> recordFrom(const std::string& line) {
    auto f = split(line, '\t');
    // Pads short lines with empty fields and drops extra ones, so the indexes 0 to 7 below exist
    // for any input.
    f.resize(8);
    platform::Dictionary spec;
    spec.set(std::string(kURIProp), f[0]);
    if (!f[1].empty()) spec.set(std::string(kConnectionTypeProp), f[1]);
    if (!f[2].empty()) spec.set(std::string(kModelNameProp), f[2]);
    if (!f[3].empty()) spec.set(std::string(kDeviceNameProp), f[3]);
    auto service = ADMServiceInfo::serviceInfoWithSpec(spec);
    if (auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(service)) {
        // Starts from the parameters the record already has, so the fields given in the line are
        // added to them or replace them.
        platform::Dictionary params = imp->connectionParams().value_or(platform::Dictionary{});
        if (!f[4].empty()) {
            platform::Array list;
            for (const auto& a : split(f[4], ',')) list.push_back(a);
            params.set(std::string(kAllIPAddressesParam), list);
        }
        if (!f[5].empty()) params.set(std::string(kSerialNumberParam), f[5]);
        if (!f[6].empty()) params.set(std::string(kMACAddressParam), f[6]);
        imp->setConnectionParams(params);
        // Maps an arbitrary first character to a small state number: '0', '1' and '2' have codes
        // 48, 49 and 50 and give 0, 1 and 2.
        if (!f[7].empty()) imp->setServiceState(f[7][0] % 3);
    }
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::shared_ptr<WZTDeviceDiscoveryInfo>> rows;
    for (const auto& line : split(text, '\n')) {
        // Each new info is compared with the existing rows, so the limit of 16 rows, like the
        // input size limit, keeps one run short.
        if (rows.size() >= 16) break;
        auto service = recordFrom(line);
        if (!service) continue;
        auto info = WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(service);
        if (!info) continue;
        (void)info->details();
        (void)info->description();
        (void)info->deviceURI();
        (void)WZTDeviceServicesInfo::serviceScore(service);
        bool merged = false;
        // Once merged is true the || skips the call for the remaining rows, so an info is absorbed
        // by the first matching row and by no other.
        for (const auto& row : rows) merged = merged || row->mergeInDiscoveryInfoIfMatches(info);
        if (!merged) rows.push_back(info);
    }
    for (const auto& row : rows) {
        auto best = row->bestServiceInfo();
        if (!best) __builtin_trap();  // a row always has a service until one is removed
        for (const auto& s : row->serviceInfos()) (void)row->removeServiceInfo(s);
        // The opposite check: with its services removed, a row must report no best service. The
        // trap turns a broken rule into a crash the fuzzer can record.
        if (row->bestServiceInfo()) __builtin_trap();
    }
    return 0;
}
