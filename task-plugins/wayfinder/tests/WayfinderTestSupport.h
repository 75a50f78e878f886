// Shared helpers of the Wayfinder tests: service records as discovery reports them, and PPD
// fixtures written into a private folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"

namespace wayfindertest {

// Describes one discovered printer for record(). A member left empty, or a state left at 0, is not
// written to the service at all, so a test can also describe a printer that lacks that property.
// The URI is the exception: it is passed on even when empty.
struct Record {
    Record(std::string u, std::string t, std::string m, std::string n, std::vector<std::string> a = {},
           std::string s = {}, std::string mc = {}, int st = 0)
        : uri(std::move(u)), type(std::move(t)), model(std::move(m)), name(std::move(n)), addresses(std::move(a)),
          serial(std::move(s)), mac(std::move(mc)), state(st) {}
    std::string uri;
    std::string type;
    std::string model;
    std::string name;
    std::vector<std::string> addresses;
    std::string serial;
    std::string mac;
    int state = 0;
};

// Builds the service from the spec first, so that the URI fills in its own connection parameters,
// and then edits a copy of those and sets it back. A service that is not an ADMServiceInfoImp is
// returned as the factory made it, without addresses, serial, MAC or state.
inline std::shared_ptr<ADMServiceInfo> record(const Record& r) {
    platform::Dictionary spec;
    spec.set(std::string(kURIProp), r.uri);
    if (!r.type.empty()) spec.set(std::string(kConnectionTypeProp), r.type);
    if (!r.model.empty()) spec.set(std::string(kModelNameProp), r.model);
    if (!r.name.empty()) spec.set(std::string(kDeviceNameProp), r.name);
    auto service = ADMServiceInfo::serviceInfoWithSpec(spec);
    auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(service);
    if (!imp) return service;
    // The parameters as discovery reports them, over what the URI gave.
    platform::Dictionary params = imp->connectionParams().value_or(platform::Dictionary{});
    // Addresses that came from the URI are dropped, so the record has exactly the listed ones, or
    // no such parameter when the list is empty.
    params.erase(kAllIPAddressesParam);
    if (!r.addresses.empty()) {
        platform::Array list;
        for (const auto& a : r.addresses) list.push_back(a);
        params.set(std::string(kAllIPAddressesParam), list);
    }
    if (!r.serial.empty()) params.set(std::string(kSerialNumberParam), r.serial);
    if (!r.mac.empty()) params.set(std::string(kMACAddressParam), r.mac);
    imp->setConnectionParams(params);
    if (!r.name.empty()) imp->setDeviceName(r.name);
    if (r.state) imp->setServiceState(r.state);
    return service;
}

inline std::string tempFolder(const std::string& name) {
    // The process id keeps test programs that run side by side apart. Within one process a second
    // call with the same name deletes what the first call's folder held.
    auto dir = std::filesystem::temp_directory_path() /
               ("wayfinder test " + name + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A complete small PPD; extra holds the lines that make the case.
inline void writePPD(const std::string& path, const std::string& product, const std::string& nick,
                     const std::string& extra) {
    // The text in extra lands between *PSVersion and the *PageSize group, so it must end with a
    // newline or its last line would run into *OpenUI. The stream closes on return, which flushes
    // the file before the caller reads it.
    std::ofstream out(path);
    out << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n"
        << "*Product: \"" << product << "\"\n*ModelName: \"" << nick << "\"\n*ShortNickName: \"" << nick << "\"\n"
        << "*NickName: \"" << nick << "\"\n*PSVersion: \"(3010.000) 0\"\n" << extra
        << "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n*PageSize Letter: \"\"\n*CloseUI: *PageSize\n"
           "*DefaultPageRegion: Letter\n*DefaultImageableArea: Letter\n*ImageableArea Letter: \"0 0 612 792\"\n"
           "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n";
}

}  // namespace wayfindertest
