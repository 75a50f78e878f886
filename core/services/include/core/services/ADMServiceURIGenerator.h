// ADMServiceURIGenerator: turns a record into a plain or a universal service URI.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ADMServiceInfo;

// No state; any thread. Generators log at "debug" why they gave no URI.
class ADMServiceURIGenerator {
public:
    // The plain URI of record's connection type; nullopt for "IPP", "LPD" and other types.
    std::optional<std::string> generateURIForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
    // "<scheme>://QzKPW/v=1&..." for record; nullopt without a generator or pairs.
    std::optional<std::string> generateUniversalURIForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                  std::string_view scheme);

    // With universal false the plain URI, with true the run of "&key=value" pairs.
    std::optional<std::string> generateUSBURIforServiceInfo(ADMServiceInfo& record, bool universal);
    std::optional<std::string> generateIPPUSBURIforServiceInfo(ADMServiceInfo& record, bool universal);
    std::optional<std::string> generateMDNSURIforServiceInfo(ADMServiceInfo& record, bool universal);
    std::optional<std::string> generateSocketURIforServiceInfo(ADMServiceInfo& record, bool universal);
    std::optional<std::string> generateBluetoothURIforServiceInfo(ADMServiceInfo& record, bool universal);

private:
    std::optional<std::string> generate(ADMServiceInfo& record, bool universal);
};

DM_EXPORT_END
