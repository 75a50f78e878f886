// labels: gui
// A widget tree translated from a test bundle's string table in two languages.
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/foundation/Bundle.h"
#include "platform/gui/Localization.h"

using namespace platform;
using namespace platform::gui;

namespace {

// A window whose texts are the table's keys, plus one text that is not a key.
struct Window {
    // Owns the widgets and actions below through Qt's parent links, so the raw pointers are valid
    // only as long as this member lives.
    QWidget window;
    QLabel* label;
    QLabel* plain;
    QPushButton* connect;
    QPushButton* save;
    QLineEdit* search;
    QGroupBox* group;
    QMenu* menu;
    QAction* remove;
    // Hangs on the window itself and not in a menu, which checks that such actions are reached
    // too. It shares its key with the connect button, so one key must serve two places.
    QAction* widgetAction;

    Window() {
        window.setWindowTitle("WindowTitle");
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new QMenuBar(&window);
        layout->setMenuBar(bar);
        menu = bar->addMenu("DevicesMenu");
        remove = menu->addAction("RemoveAction");
        remove->setToolTip("RemoveTooltip");
        label = new QLabel("DeviceLabel");
        plain = new QLabel("QX90 on the desk");
        connect = new QPushButton("ConnectButton");
        connect->setToolTip("ConnectTooltip");
        save = new QPushButton("SaveAndPrint");
        search = new QLineEdit;
        search->setPlaceholderText("SearchPlaceholder");
        group = new QGroupBox("OptionsGroup");
        // The casts give the braced list one element type, which the loop needs to deduce it.
        // Adding a widget to the layout also makes the window its parent, and that puts it in the
        // tree that is translated.
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(plain), static_cast<QWidget*>(connect),
                           static_cast<QWidget*>(save), static_cast<QWidget*>(search), static_cast<QWidget*>(group)}) {
            layout->addWidget(w);
        }
        widgetAction = new QAction("ConnectButton", &window);
        window.addAction(widgetAction);
    }

    // The order here must match the texts of each row in kCases, because the two lists are
    // compared element by element.
    std::vector<QString> texts() const {
        return {window.windowTitle(), label->text(), plain->text(), connect->text(), connect->toolTip(),
                save->text(), search->placeholderText(), group->title(), menu->title(), remove->text(),
                remove->toolTip(), widgetAction->text()};
    }
};

struct Case {
    const char* label;
    const char* table;
    // Languages asked for. An empty list gives the English texts here, and so does an unknown
    // language.
    std::vector<std::string> languages;
    // Counts texts and not widgets: the connect button adds two, its label and its tooltip. Of the
    // 12 texts that texts() returns, only the plain one is no key, which leaves 11.
    int replaced;
    std::vector<QString> texts;
};

// A doubled ampersand is how Qt writes a literal one in a button's text, since a single one marks
// a shortcut letter. In the German row "Options" is the English fallback, and it still counts as
// replaced, so the number stays 11.
const Case kCases[] = {
    {"English", "Window", {}, 11,
     {"Printer Utility", "Device:", "QX90 on the desk", "Connect", "Connects to the printer", "Save && Print",
      "Search tasks", "Options", "Devices", "Remove Device", "Removes the selected device", "Connect"}},
    // A key missing in German comes from English.
    {"German", "Window", {"de"}, 11,
     {"Druckerdienstprogramm", "Gerät:", "QX90 on the desk", "Verbinden", "Verbindet mit dem Drucker",
      "Sichern && Drucken", "Aufgaben suchen", "Options", "Geräte", "Gerät entfernen", "Entfernt das gewählte Gerät",
      "Verbinden"}},
    {"unknown language falls back", "Window", {"xx"}, 11,
     {"Printer Utility", "Device:", "QX90 on the desk", "Connect", "Connects to the printer", "Save && Print",
      "Search tasks", "Options", "Devices", "Remove Device", "Removes the selected device", "Connect"}},
    {"missing table keeps the keys", "NoSuchTable", {"de"}, 0,
     {"WindowTitle", "DeviceLabel", "QX90 on the desk", "ConnectButton", "ConnectTooltip", "SaveAndPrint",
      "SearchPlaceholder", "OptionsGroup", "DevicesMenu", "RemoveAction", "RemoveTooltip", "ConnectButton"}},
    {"a table name that is a path is no table", "../de.lproj/Window", {"de"}, 0,
     {"WindowTitle", "DeviceLabel", "QX90 on the desk", "ConnectButton", "ConnectTooltip", "SaveAndPrint",
      "SearchPlaceholder", "OptionsGroup", "DevicesMenu", "RemoveAction", "RemoveTooltip", "ConnectButton"}},
};

TEST(Localization, KeysAreReplacedAndOtherTextsStay) {
    // TEST_DATA_DIR has to be a string literal from the build, as it is joined to the path at
    // compile time.
    auto bundle = Bundle::open(TEST_DATA_DIR "/Localized.bundle");
    ASSERT_TRUE(bundle);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Translating overwrites the keys, so each row needs a new window.
        Window w;
        EXPECT_EQ(localizeWithBundle(&w.window, *bundle, c.table, c.languages), c.replaced);
        EXPECT_EQ(w.texts(), c.texts);
    }
}

TEST(Localization, TranslatedTextsAreNotLookedUpAgain) {
    auto bundle = Bundle::open(TEST_DATA_DIR "/Localized.bundle");
    ASSERT_TRUE(bundle);
    Window w;
    // Turns the keys into German texts. The second pass then has to return 0, which shows that a
    // window can be localized twice without harm to its texts.
    localizeWithBundle(&w.window, *bundle, "Window", {"de"});
    // A second pass finds no keys left.
    EXPECT_EQ(localizeWithBundle(&w.window, *bundle, "Window", {"de"}), 0);
    // A null root is accepted and counts as nothing replaced.
    EXPECT_EQ(localizeWithBundle(nullptr, *bundle, "Window"), 0);
}

}  // namespace
