// labels: gui
// The alert window offscreen: its sizing at load and on minFrameSize changes, closing with and
// without the user, the intervention lock, the severity images and the action menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <filesystem>
#include <fstream>

#include "AlertsTestSupport.h"
#include "alerts-common/QzUtilities.h"
#include "alerts/QzActionButton.h"
#include "alerts/QzMacAlertThemeController.h"
#include "alerts/QzMacAlertWindowController.h"
#include "common-lib/WZTConstants.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using namespace alerts_test;
using platform::gui::testing::waitUntil;

namespace {

// A controller with a minimum size set by the test, so fonts play no part.
class SizedController final : public QzEventManagementViewController {
public:
    explicit SizedController(std::shared_ptr<QzEvent> event, QSize min) : event_(std::move(event)), min_(min) {}
    // The window gives the view back without a parent, so the controller has to delete it.
    // Deleting null is harmless if view() was never called.
    ~SizedController() override { delete view_; }
    std::shared_ptr<QzEvent> representedObject() const override { return event_; }
    // Built on the first call and the same widget afterwards, so the window and the test look at
    // one view.
    QWidget* view() override {
        if (!view_) {
            auto* label = new QLabel(QStringLiteral("Black ink is low.\nOrder a cartridge now to have one at hand."));
            label->setWordWrap(true);
            view_ = label;
        }
        return view_;
    }
    QSize minFrameSize() const override { return min_; }
    // The delegate is neither kept nor returned, so this controller never calls back into a theme.
    QzEventManagementViewControllerDelegate* delegate() const override { return nullptr; }
    void setDelegate(QzEventManagementViewControllerDelegate*) override {}
    bool eventRequiresUserIntervention() const override { return intervention; }
    bool embedsAlertIcon() const override { return embedsIcon; }
    bool embedsActionButton() const override { return embedsButton; }
    void setupView() override { ++setups; }
    // The new size is stored before the notice goes out, so a window that asks for minFrameSize()
    // during the notice gets the new value.
    void setMinFrameSize(QSize size) {
        min_ = size;
        minFrameSizeDidChange();
    }

    bool intervention = false, embedsIcon = false, embedsButton = false;
    // Counts setupView calls, so a test can check that loading a window prepares the view exactly
    // once.
    int setups = 0;

private:
    std::shared_ptr<QzEvent> event_;
    QSize min_;
    QWidget* view_ = nullptr;
};

// Counts the closes a window reports, which should be the user's and not the program's.
struct Closes final : QzAlertWindowControllerDelegate {
    int count = 0;
    void windowWillCloseForEvent(const QzEventControllerRef&) override { ++count; }
};

std::shared_ptr<SizedController> sized(QSize min, const std::string& id = "E-1") {
    return std::make_shared<SizedController>(
        makeEvent(id, "com.orvane.printer.state.supply.status.lowonink", 1, "SN1", "QX90", {"K"}), min);
}

std::shared_ptr<QzMacAlertWindowController> windowFor(const QzEventControllerRef& c) {
    // With notifications off, nothing posted elsewhere in the process can change the window; the
    // menu test calls the handler itself.
    return QzMacAlertWindowController::initWithEventManagementController(c, {.observeNotifications = false});
}

TEST(QzMacAlertWindowController, SizesItselfToTheViewOnLoad) {
    // The window's own parts add 91 to the width and 22 to the height: 300 by 200 gives 391 by
    // 222. A height of 100 is first raised to 133, which gives 155. With both icon and button
    // embedded, neither the additions nor the minimum apply, so 280 by 90 stays as it is.
    // Embedding only the icon keeps the normal frame.
    struct Case {
        const char* name;
        QSize min;
        bool embedsIcon, embedsButton;
        QSize window, message;
    } cases[] = {
        // Below 133 the height stays as laid out; the width follows the difference.
        {"height 100", {250, 100}, false, false, {341, 155}, {250, 133}},
        {"height 200", {300, 200}, false, false, {391, 222}, {300, 200}},
        {"height 133", {420, 133}, false, false, {511, 155}, {420, 133}},
        {"only the icon embedded", {300, 200}, true, false, {391, 222}, {300, 200}},
        {"both embedded", {280, 90}, true, true, {280, 90}, {280, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = sized(c.min);
        // Must be set before the window is made, because the window chooses its layout while
        // loading.
        controller->embedsIcon = c.embedsIcon;
        controller->embedsButton = c.embedsButton;
        auto window = windowFor(controller);
        ASSERT_TRUE(window->window());
        EXPECT_EQ(window->window()->size(), c.window);
        EXPECT_EQ(window->eventMessageView()->size(), c.message);
        // An embedded part has no widget in the window, so these getters return null and callers
        // have to expect that.
        EXPECT_EQ(window->alertIconView() == nullptr, c.embedsIcon);
        EXPECT_EQ(window->actionButton() == nullptr, c.embedsButton);
        if (c.embedsIcon && c.embedsButton) {
            // With no icon or button beside it, the message view starts at the window's corner.
            EXPECT_EQ(window->eventMessageView()->pos(), QPoint(0, 0));
        }
        EXPECT_EQ(controller->view()->parentWidget(), window->eventMessageView());
        EXPECT_EQ(controller->setups, 1);
    }
}

TEST(QzMacAlertWindowController, FollowsMinFrameSizeWithItsTopEdgeKept) {
    auto controller = sized({300, 100});
    auto window = windowFor(controller);
    window->showWindow();
    // Away from the origin, so an edge that was kept cannot be confused with one reset to 0.
    window->window()->move(120, 90);
    const int top = window->window()->geometry().top();
    const int left = window->window()->geometry().left();
    // The window both grows and shrinks. A minimum of 200 by 40 gives 200 + 91 = 291 wide, and 40
    // is raised to 133, so 155 high. The first step repeats the current size and must change
    // nothing.
    struct Step {
        QSize min, window;
    } steps[] = {{{300, 100}, {391, 155}}, {{300, 200}, {391, 222}}, {{200, 40}, {291, 155}}, {{300, 133}, {391, 155}}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.min.height());
        // The size is checked straight after this call with no event loop in between, so the
        // window has to resize within the notice.
        controller->setMinFrameSize(s.min);
        EXPECT_EQ(window->window()->size(), s.window);
        EXPECT_EQ(window->window()->geometry().top(), top);
        EXPECT_EQ(window->window()->geometry().left(), left);
    }
    // Gone windows are no longer followed.
    window.reset();
    // The controller outlives the window here, so its notice must no longer reach the destroyed
    // object.
    controller->setMinFrameSize({10, 10});
}

TEST(QzMacAlertWindowController, AnAlertNeedingTheUserCannotBeClosedByIt) {
    Closes closes;
    auto controller = sized({300, 100});
    // Set before the window is made, since the window's buttons are checked as soon as it is
    // shown.
    controller->intervention = true;
    auto window = windowFor(controller);
    window->setDelegate(&closes);
    window->showWindow();
    const Qt::WindowFlags flags = window->window()->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Qt's close() returns false when the window refuses the close event, so the window stays
    // visible and nothing is reported.
    EXPECT_FALSE(window->window()->close());
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(closes.count, 0);
    // The program still can.
    window->closeWindow();
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_EQ(closes.count, 0);

    // The counterpart: an alert that does not need the user keeps its close button.
    auto free = windowFor(sized({300, 100}, "E-2"));
    EXPECT_TRUE(free->window()->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(QzMacAlertWindowController, OnlyTheUsersCloseIsReportedAndOnce) {
    Closes closes;
    auto controller = sized({300, 100});
    auto window = windowFor(controller);
    window->setDelegate(&closes);
    window->showWindow();
    // The title is the model followed by the serial number in brackets.
    EXPECT_EQ(window->window()->windowTitle(), "QX90 (SN1)");
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window->window(), "docs/images/alert-window.png"));
    window->closeWindow();
    // The window is already closed by the program, so this second close must not be taken for the
    // user's.
    window->window()->close();
    EXPECT_EQ(closes.count, 0);
    EXPECT_TRUE(window->closedWindow());

    // A snoozed window shown again: the theme clears the mark, a later user close counts.
    window->showWindow();
    // Showing the window again does not by itself clear the mark. If it stayed set, the user's
    // close below would pass for the program's and go unreported.
    window->setClosedByProgram(false);
    EXPECT_TRUE(window->window()->close());
    // The user closes the window a second time after it is shown again, yet the count stays at 1.
    window->showWindow();
    window->window()->close();
    EXPECT_EQ(closes.count, 1);

    // The view is the controller's: it outlives the window.
    QPointer<QWidget> view = controller->view();
    window.reset();
    EXPECT_TRUE(view);
    // Without a parent the view belongs to the controller alone, whose destructor deletes it.
    EXPECT_EQ(view->parent(), nullptr);
}

TEST(QzMacAlertWindowController, TheThemeShowsItsWindowsAndHearsTheirCloses) {
    struct Manager final : QzAlertControllerDelegate {
        double autodismissalTimeIntervalForEvent(QzBezelEvent&) override { return 0; }
        void showAlertForQzEvent(const std::shared_ptr<QzEvent>&) override {}
        void closeEvent(const QzEventControllerRef& c) override { closed.push_back(c->representedObject()->identifier()); }
        bool supportsDisplayOfAlert(QzBezelEvent&) override { return true; }
        bool suportsAutoDisposalOfAlert(QzBezelEvent&) override { return false; }
        std::vector<std::string> closed;
    } manager;
    // Uses the real window factory, so the whole path is covered: Qt's close event, the window,
    // the theme and then the manager. The manager is declared first and so outlives the theme that
    // points to it.
    QzMacAlertThemeController theme(QzMacAlertWindowControllerFactory({.observeNotifications = false}));
    theme.setDelegate(&manager);
    auto controller = sized({300, 100}, "T-1");
    theme.addEvent(controller);
    ASSERT_EQ(theme.shownCount(), 1u);
    // The theme does not hand out its windows, so the test reaches this one through the view,
    // whose window() climbs to the top-level widget.
    QWidget* shown = controller->view()->window();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    // The theme must find the button in the window that belongs to this controller.
    EXPECT_EQ(theme.actionButtonForDeviceAlertViewController(*controller)->window(), shown);
    // Closing through Qt, not through closeWindow(), is what makes this count as the user's close.
    shown->close();
    EXPECT_EQ(manager.closed, std::vector<std::string>{"T-1"});
    EXPECT_EQ(theme.shownCount(), 0u);
}

TEST(QzMacAlertWindowController, SeverityImagesClampToTheTable) {
    // Severity 0 is information, 1 and 2 are minor warnings, 3 and 4 are critical. Values outside
    // are pulled to the nearer end: -1 is treated as 0 and 5 as 4.
    const std::pair<std::int64_t, std::string_view> table[] = {
        {-1, kWZTInformationIconName},   {0, kWZTInformationIconName},   {1, kWZTMinorWarningIconName},
        {2, kWZTMinorWarningIconName},   {3, kWZTCriticalErrorIconName}, {4, kWZTCriticalErrorIconName},
        {5, kWZTCriticalErrorIconName},
    };
    for (const auto& [severity, name] : table) {
        SCOPED_TRACE(severity);
        EXPECT_EQ(QzMacAlertWindowController::imageNameForSeverity(severity), name);
        // Checks that the image itself can be loaded, not only that its name is right.
        EXPECT_FALSE(QzMacAlertWindowController::imageForSeverity(severity).isNull());
    }
    // The controller's answer wins over the event's severity.
    auto controller = std::make_shared<TestController>(makeEvent("S", "c", 0));
    controller->severity = 4;
    auto window = windowFor(controller);
    ASSERT_TRUE(window->window());
    EXPECT_FALSE(window->severityImageView()->pixmap().isNull());
    EXPECT_FALSE(window->sourceImageView()->pixmap().isNull());
}

// A bundle of its own with a German table: the menu's titles are translated once.
TEST(QzMacAlertWindowController, MenuIsTranslatedAndFollowsTheAssistant) {
    std::string root = (std::filesystem::temp_directory_path() / "alert window XXXXXX").string();
    root = ::mkdtemp(root.data());
    const std::string bundle = root + "/Orvane Alerts.app";
    std::filesystem::create_directories(bundle + "/Contents/Resources/de.lproj");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the bundle is read.
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.orvane.events.orvanealerts</string></dict></plist>\n";
    std::ofstream(bundle + "/Contents/Resources/de.lproj/Localizable.strings")
        << "\"Show in Message Center\" = \"Zeigen & mehr\";\n";
    // The bundle and the language must both be in place before the window is made, because its
    // menu is translated while loading.
    QzUtilities::setMainBundlePath(bundle);
    const char* oldLanguage = std::getenv("LANGUAGE");
    // Copied because setenv may invalidate the text getenv returned. Afterwards the old pointer is
    // only tested for null, to tell an unset variable from an empty one.
    std::string saved = oldLanguage ? oldLanguage : "";
    ::setenv("LANGUAGE", "de", 1);

    auto window = windowFor(sized({300, 100}));
    ASSERT_TRUE(window->actionMenuButton());
    QMenu* menu = window->actionMenuButton()->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    // A single "&" in a Qt menu title marks a shortcut letter, so the one in the translation is
    // doubled to be displayed as itself.
    EXPECT_EQ(menu->actions()[0]->text(), "Zeigen && mehr");
    // The German table has no entry for this title, so it stays in English.
    EXPECT_EQ(menu->actions()[1]->text(), "Message Center Preferences");
    // Translating a second time must start from the original title; working on the shown text
    // would double the "&&" again.
    window->localizeWindowContent();
    EXPECT_EQ(menu->actions()[0]->text(), "Zeigen && mehr");

    // While the setup assistant runs, the entire menu is disabled, and the matching notice of its
    // end enables it again.
    window->utilityModeDidChange(kWZTSetupAssistantDidLaunchNotification);
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->isEnabled());
    window->utilityModeDidChange(kWZTSetupAssistantDidTerminateNotification);
    for (QAction* a : menu->actions()) EXPECT_TRUE(a->isEnabled());

    // The language is put back as it was, unset if it had been unset, so tests that run later in
    // this process are not affected.
    if (oldLanguage) ::setenv("LANGUAGE", saved.c_str(), 1);
    else ::unsetenv("LANGUAGE");
    // The bundle path is cleared before its folder is deleted, so nothing is left pointing at a
    // missing bundle.
    QzUtilities::setMainBundlePath({});
    std::filesystem::remove_all(root);
}

// The menu pops up on a press and on the keyboard, never while disabled, and there is no
// context menu.
TEST(QzActionButton, PopsItsMenuOnPressAndKeyboardOnly) {
    QWidget parent;
    // With this policy the parent emits a signal for a context menu event that reaches it, which
    // reveals whether the button let one through.
    parent.setContextMenuPolicy(Qt::CustomContextMenu);
    int parentMenus = 0;
    QObject::connect(&parent, &QWidget::customContextMenuRequested, [&] { ++parentMenus; });
    auto* button = new QzActionButton(&parent);
    button->setGeometry(10, 10, 40, 26);
    auto* menu = new QMenu(button);
    menu->addAction("One");
    button->setMenu(menu);
    parent.resize(200, 100);
    parent.show();

    int shown = 0;
    QObject::connect(menu, &QMenu::aboutToShow, [&] {
        ++shown;
        // aboutToShow fires before the menu is visible, so the close is put off to the event loop.
        // This also ends a menu that runs its own loop, which would otherwise keep the test
        // waiting.
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    struct Case {
        const char* name;
        bool enabled;
        std::function<void()> act;
        int pops;
    };
    const Case cases[] = {
        {"click", true, [&] {
             // Only the press is sent, with no release, so the menu has to open on the press.
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(button, &press);
         }, 1},
        {"space", true, [&] {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
             QApplication::sendEvent(button, &key);
         }, 1},
        {"perform click", true, [&] { button->performClick(); }, 1},
        {"disabled click", false, [&] {
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(button, &press);
         }, 0},
        {"disabled perform click", false, [&] { button->performClick(); }, 0},
        {"context menu", true, [&] {
             // The button must use up this event itself: no menu pops up here, and the parent must
             // not be asked for one either.
             QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
             QApplication::sendEvent(button, &context);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The aboutToShow handler adds to this counter, so it starts again from 0 for each case.
        shown = 0;
        button->setEnabled(c.enabled);
        c.act();
        // Gives the event loop time to run the delayed close before the menu's visibility is
        // checked.
        platform::gui::testing::spinFor(0.05);
        EXPECT_EQ(shown, c.pops);
        EXPECT_FALSE(menu->isVisible());
        // No release ever arrives, so the button must come back up by itself once the menu has
        // closed.
        EXPECT_FALSE(button->isDown());
    }
    EXPECT_EQ(parentMenus, 0);
}

}  // namespace
