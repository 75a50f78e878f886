// platform::gui localisation: widget trees translated from a bundle's string tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>

class QWidget;

namespace platform {
class Bundle;
}

namespace platform::gui {

// Replaces every text of widget and its descendants that is a key of the bundle's table
// <table>.strings (languages tried in order, then "en", then "Base") with its text:
// labels, buttons, group boxes, tooltips, placeholders, window titles, menus and their
// actions, and the widgets' own actions. A text that is not a key stays; a missing table
// leaves every text. Texts set on buttons, menus and actions get no mnemonics.
// Main thread only. Returns how many texts were replaced.
int localizeWithBundle(QWidget* widget, const Bundle& bundle, std::string_view table,
                       const std::vector<std::string>& languages = {});

// text with every '&' doubled, so Qt shows it as written and makes no mnemonic of it.
QString withoutMnemonics(const QString& text);

}  // namespace platform::gui
