// The library's resource bundle and text look-ups.
#include "common-lib/WZTLocalization.h"

#include "common-lib/WZTConstants.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringTable.h"

// Finds the library's resource bundle and looks up texts in string tables. A look-up given no
// bundle uses the library's, and one given no table names uses the default table.
std::shared_ptr<platform::Bundle> com_qz_ch_commonLibBundle() {
    return platform::Bundle::open(platform::paths::bundles() + "/" + std::string(kWZTCommonLibBundleName));
}

// Tables are searched in the order given and the first with the key wins. Otherwise the result is
// value, or the key when value is empty, which lets a caller detect a missing text by comparing
// the result with the key.
std::string com_orvane_ch_localizedStringForKey(std::string_view key, std::string_view value,
                                                const std::vector<std::string>& tables,
                                                const std::shared_ptr<platform::Bundle>& bundle) {
    const std::shared_ptr<platform::Bundle> source = bundle ? bundle : com_qz_ch_commonLibBundle();
    if (source) {
        const std::vector<std::string> names =
            tables.empty() ? std::vector<std::string>{std::string(kKVRLocalizableStringTableName)} : tables;
        for (const std::string& table : names) {
            if (!platform::paths::isPlainName(table)) continue;
            const platform::StringTable strings = platform::StringTable::load(source->resourcesPath(), table);
            if (strings.contains(key)) return strings.text(key);
        }
    }
    return std::string(value.empty() ? key : value);
}
