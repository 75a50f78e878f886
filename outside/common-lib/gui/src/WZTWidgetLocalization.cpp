/*
 * Replaces the texts of a widget tree from a bundle's string tables and returns the number
 * replaced. localizeWithBundle uses the default table alone, while the longer function reads a
 * list of tables from its options and falls back to the common library's bundle.
 */
#include "common-lib/WZTWidgetLocalization.h"

#include <string>
#include <vector>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Localization.h"

int localizeWithBundle(QWidget* view, const platform::Bundle& bundle) {
    return view ? platform::gui::localizeWithBundle(view, bundle, kKVRLocalizableStringTableName) : 0;
}

int com_orvane_ch_autolocalizeWithBundle(QWidget* view, const std::shared_ptr<platform::Bundle>& bundle,
                                         const platform::Dictionary& options) {
    const std::shared_ptr<platform::Bundle> used = bundle ? bundle : com_qz_ch_commonLibBundle();
    if (!view || !used) return 0;
    // Entries that are empty or not strings are skipped, so a list of "" and "Panel" uses just
    // "Panel". If no usable name is left, the default table is used.
    std::vector<std::string> tables;
    if (const platform::Value* listed = options.find(kKVRAutolocalizationOptionStringTablesKey); listed && listed->array())
        for (const platform::Value& table : *listed->array())
            if (table.string() && !table.string()->empty()) tables.push_back(*table.string());
    if (tables.empty()) tables.emplace_back(kKVRLocalizableStringTableName);
    // The first table that holds a key wins: later tables only see texts still untranslated.
    int replaced = 0;
    // The list order is therefore the priority order, and the counts can be added without counting
    // a text twice.
    for (const std::string& table : tables) replaced += platform::gui::localizeWithBundle(view, *used, table);
    return replaced;
}
