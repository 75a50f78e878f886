// Paths of a settings data store: domain[@name="d"]/item[@key="k"]/item[@key="k2"].
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The forms of the parts of a path.
inline constexpr std::string_view kDMDataStoreDomainFormat = "domain[@name=\"%@\"]";
inline constexpr std::string_view kDMDataStoreItemFormat = "item[@key=\"%@\"]";
inline constexpr std::string_view kDMDataStoreAppendFormat = "%@/item[@key=\"%@\"]";

std::string com_qz_kpw_stringByConvertingToDataStoreDomainName(std::string_view name);
std::string com_qz_kpw_stringByConvertingToDataStoreItemPath(std::string_view key);
std::string com_qz_kpw_stringByAppendingDataStorePathComponent(std::string_view path, std::string_view key);
// The domain name of a path that starts with a domain form; nullopt otherwise.
std::optional<std::string> com_qz_kpw_dataStoreDomainName(std::string_view path);
// The keys of the path in order; nullopt when malformed or without keys.
std::optional<std::vector<std::string>> com_qz_kpw_dataStoreKeyList(std::string_view path);
// True for 1 to 100 characters.
bool com_qz_kpw_isValidDataStoreKey(std::string_view key);

DM_EXPORT_END
