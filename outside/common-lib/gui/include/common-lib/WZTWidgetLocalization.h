// Widget trees translated from string tables: the library's forms over the GUI host's.
#pragma once

#include <memory>
#include <string_view>

#include "platform/foundation/Value.h"

class QWidget;
namespace platform {
class Bundle;
}

// Every text of view and its descendants that is a key of bundle's "Localizable" table
// becomes its text (platform::gui::localizeWithBundle). Returns how many were replaced.
int localizeWithBundle(QWidget* view, const platform::Bundle& bundle);
// The same with the tables options names under kKVRAutolocalizationOptionStringTablesKey
// (an array of table names; default "Localizable"), tried in order, in bundle or, when
// bundle is empty, the library's own bundle. Nothing happens without a bundle.
int com_orvane_ch_autolocalizeWithBundle(QWidget* view, const std::shared_ptr<platform::Bundle>& bundle,
                                         const platform::Dictionary& options = {});
