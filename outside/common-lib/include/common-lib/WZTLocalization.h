// The common library's resource bundle and its text look-ups.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"

// The name of the resource bundle, installed as paths::bundles() + "/WZTCommonLib.bundle".
inline constexpr std::string_view kWZTCommonLibBundleName = "WZTCommonLib.bundle";

// The library's bundle (string tables, images), or empty when it is not installed.
std::shared_ptr<platform::Bundle> com_qz_ch_commonLibBundle();

// The text of key from the first of tables that holds it (no tables: "Localizable") in
// bundle (none: the library's bundle); else value when it is not empty; else the key.
std::string com_orvane_ch_localizedStringForKey(std::string_view key, std::string_view value,
                                                const std::vector<std::string>& tables = {},
                                                const std::shared_ptr<platform::Bundle>& bundle = nullptr);
