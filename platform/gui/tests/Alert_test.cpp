// labels: gui
// Alerts answered from inside their modal loop or as sheets: both code forms and the keys.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "platform/foundation/RunLoop.h"
#include "platform/gui/Alert.h"
#include "platform/gui/Application.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/ModalAnswerer.h"

using namespace platform::gui;
using platform::gui::testing::ModalAnswerer;

namespace {

// Checks which code an alert reports for a button or key, run modally and as a sheet, and also its
// key equivalents, accessory view, button order and titles. Two builders make alerts in two forms
// that report different codes, and one table of cases runs through both ways of showing them.
// Since runModal() blocks, the answer is armed beforehand and delivered from a timer inside the
// loop. A sheet returns at once, so those tests wait for the handler or end the sheet through the
// window's host.
std::unique_ptr<Alert> panelForm() {
    return Alert::alertWithMessageText("Connection lost", "Reconnect", "Choose Another", "Cancel", "The printer stopped answering.");
}

std::unique_ptr<Alert> listForm() {
    auto alert = std::make_unique<Alert>();
    alert->setMessageText("Set an administrator password?");
    alert->addButton("Continue");
    alert->addButton("Cancel");
    alert->addButton("Help");
    return alert;
}

// One answer and the code it should yield. Title rows use title and Key rows use key; the other
// field is only a filler.
struct Case {
    const char* name;
    std::unique_ptr<Alert> (*make)();
    enum { Title, Key } how;
    const char* title;
    int key;
    int expected;
};

// Cancel stands third in the panel form and second in the list form, so the Escape rows show that
// the key follows that button and not a fixed position. The Return rows send Key_Return in one
// form and Key_Enter in the other.
const Case kCases[] = {
    {"panel default", panelForm, Case::Title, "Reconnect", 0, kAlertDefaultReturn},
    {"panel alternate", panelForm, Case::Title, "Choose Another", 0, kAlertAlternateReturn},
    {"panel other", panelForm, Case::Title, "Cancel", 0, kAlertOtherReturn},
    {"panel Return", panelForm, Case::Key, nullptr, Qt::Key_Return, kAlertDefaultReturn},
    {"panel Escape picks Cancel", panelForm, Case::Key, nullptr, Qt::Key_Escape, kAlertOtherReturn},
    {"list first", listForm, Case::Title, "Continue", 0, kAlertFirstButtonReturn},
    {"list second", listForm, Case::Title, "Cancel", 0, kAlertSecondButtonReturn},
    {"list third", listForm, Case::Title, "Help", 0, kAlertThirdButtonReturn},
    {"list Return", listForm, Case::Key, nullptr, Qt::Key_Enter, kAlertFirstButtonReturn},
    {"list Escape picks Cancel", listForm, Case::Key, nullptr, Qt::Key_Escape, kAlertSecondButtonReturn},
};

std::unique_ptr<ModalAnswerer> answerer(const Case& c) {
    return c.how == Case::Title ? ModalAnswerer::clickButton(c.title) : ModalAnswerer::pressKey(c.key);
}

TEST(Alert, RunModalAnswersTheChosenButtonsCode) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto alert = c.make();
        // Must be armed while the alert's panel is still hidden: a modal widget already up at this
        // point is ignored, and runModal() would then wait with nothing to answer it.
        auto answer = answerer(c);
        std::string modeInside;
        // Queued here but expected to run inside runModal()'s loop, so it records the mode that
        // holds there and not the one around the call.
        platform::RunLoop::main()->perform([&] { modeInside = Application::currentMode(); });
        EXPECT_EQ(alert->runModal(), c.expected);
        EXPECT_TRUE(answer->answered()) << answer->failure().toStdString();
        EXPECT_EQ(answer->answeredWidget(), alert->panel());
        EXPECT_EQ(modeInside, std::string(platform::kModalPanelRunLoopMode));
    }
}

TEST(Alert, AsASheetTheHandlerGetsTheChosenButtonsCode) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(500, 300);
        window.show();
        auto alert = c.make();
        // A list and not a single value, so a handler called twice would show as two codes.
        std::vector<int> codes;
        auto answer = answerer(c);
        ASSERT_TRUE(alert->beginSheetModalForWindow(&window, [&](int code) { codes.push_back(code); }));
        EXPECT_EQ(alert->panel()->windowModality(), Qt::WindowModal);
        // Beginning a sheet starts no modal loop, so the mode is still the default one while the
        // sheet is up.
        EXPECT_EQ(Application::currentMode(), std::string(platform::kDefaultRunLoopMode));
        EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return !codes.empty(); }));
        EXPECT_EQ(codes, std::vector<int>{c.expected});
        EXPECT_FALSE(SheetHost::forWindow(&window)->hasAttachedSheet());
        EXPECT_FALSE(alert->panel()->isVisible());
    }
}

TEST(Alert, EscapeWithoutACancelButtonDoesNothing) {
    auto alert = Alert::alertWithMessageText("Saved", "", "", "", "");
    ASSERT_EQ(alert->buttons().size(), 1u);
    EXPECT_EQ(alert->buttons()[0]->text(), "OK");
    auto escape = ModalAnswerer::pressKey(Qt::Key_Escape);
    // Escape is pressed first; the panel is still up afterwards and only the click ends it.
    bool upAfterEscape = false;
    // The answerer polls every 5 ms, so Escape is due long before these 300 ms are over.
    QTimer::singleShot(300, alert->panel(), [&] {
        // Requires that the key was delivered as well, since a panel that is up merely because
        // Escape has not come yet would prove nothing.
        upAfterEscape = escape->answered() && alert->panel()->isVisible();
        alert->buttons()[0]->click();
    });
    EXPECT_EQ(alert->runModal(), kAlertDefaultReturn);
    EXPECT_TRUE(upAfterEscape);
}

TEST(Alert, KeyEquivalentsMoveWhereTheyAreSet) {
    // As the probable-access-point alert: Cancel on Return, Continue on no key.
    auto alert = std::make_unique<Alert>();
    QPushButton* cont = alert->addButton("Continue");
    QPushButton* cancel = alert->addButton("Cancel");
    // As the first button, Continue would otherwise answer to Return, as the "list Return" case
    // shows.
    alert->setKeyEquivalent(cont, "");
    alert->setKeyEquivalent(cancel, kReturnKeyEquivalent);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(cont->isDefault());
    auto answer = ModalAnswerer::pressKey(Qt::Key_Return);
    // The code still follows the button's place: Cancel was added second, whichever key it answers
    // to.
    EXPECT_EQ(alert->runModal(), kAlertSecondButtonReturn);
    EXPECT_TRUE(answer->answered());
}

TEST(Alert, TheAccessoryTakesThePlaceOfTheInformativeText) {
    auto alert = panelForm();
    alert->setAlertStyle(AlertStyle::Critical);
    auto* field = new QLineEdit;
    alert->setAccessoryView(field);
    QWidget window;
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(alert->beginSheetModalForWindow(&window, {}));
    EXPECT_EQ(field->parentWidget(), alert->panel());
    EXPECT_TRUE(field->isVisible());
    QLabel* informative = nullptr;
    // The label is looked up by its text and stays among the panel's children while hidden, so the
    // same pointer can be checked again once the accessory is gone.
    for (auto* label : alert->panel()->findChildren<QLabel*>()) {
        if (label->text() == alert->informativeText()) informative = label;
    }
    ASSERT_NE(informative, nullptr);
    EXPECT_FALSE(informative->isVisible());
    // Done while the sheet is still up, because isVisible() is true only when the ancestors are
    // shown too.
    alert->setAccessoryView(nullptr);
    EXPECT_TRUE(informative->isVisible());
    SheetHost::forWindow(&window)->closeAttachedSheet();
}

TEST(Alert, ButtonsStandRightToLeftInTheOrderAdded) {
    auto alert = listForm();
    QWidget window;
    window.resize(600, 300);
    window.show();
    ASSERT_TRUE(alert->beginSheetModalForWindow(&window, {}));
    auto b = alert->buttons();
    // Positions are compared once the sheet is shown and laid out; the first button added has the
    // largest x.
    EXPECT_GT(b[0]->x(), b[1]->x());
    EXPECT_GT(b[1]->x(), b[2]->x());
    SheetHost::forWindow(&window)->closeAttachedSheet();
}

TEST(Alert, OutlivesTheWindowOfItsSheet) {
    auto alert = listForm();
    std::vector<int> codes;
    {
        // The host makes the dialog a child of this window, so the window's end at the closing
        // brace threatens the panel too. The alert has to keep a usable one, which the second run
        // below proves.
        QWidget window;
        window.show();
        ASSERT_TRUE(alert->beginSheetModalForWindow(&window, [&](int code) { codes.push_back(code); }));
    }
    // The handler hears exactly once, with the host's own code, although no button was chosen.
    EXPECT_EQ(codes, std::vector<int>{platform::gui::kSheetEndedByHost});
    ASSERT_NE(alert->panel(), nullptr);
    auto answer = ModalAnswerer::clickButton("Help");
    EXPECT_EQ(alert->runModal(), kAlertThirdButtonReturn);
}

TEST(Alert, TitlesShowAmpersandsAndMakeNoMnemonics) {
    auto alert = Alert::alertWithMessageText("Print", "Save & Print", "", "", "");
    // Qt takes a single ampersand in button text as a mnemonic marker and a doubled one as a
    // literal, so this text is displayed as "Save & Print".
    EXPECT_EQ(alert->buttons()[0]->text(), "Save && Print");
}

}  // namespace
