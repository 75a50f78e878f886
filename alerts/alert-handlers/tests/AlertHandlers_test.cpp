// labels: gui
// The three alert handlers as the alerts program loads them: the program's loader, display
// policy and theme controller offscreen, over a real store under a temporary root, with the
// handler and event plug-in bundles of the build's plug-ins folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextBlock>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AlertsTestSupport.h"
#include "EventPluginTestSupport.h"
#include "alerts/QzEventAlertManager.h"
#include "alerts/QzEventManagerFactory.h"
#include "alerts/QzMacAlertThemeController.h"
#include "event-plugins/QzEventPluginContract.h"
#include "event-store/QzEventStore.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/testing/EventWait.h"

namespace fs = std::filesystem;
using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;

namespace {

constexpr const char* kLow = "com.orvane.printer.state.supply.status.lowonink";
constexpr const char* kVeryLow = "com.orvane.printer.state.supply.status.verylowonink";
constexpr const char* kOut = "com.orvane.printer.state.supply.status.outofink";
constexpr const char* kPaper = "com.orvane.printer.state.devicestatus.outofpaper";
constexpr const char* kCounterfeit = "com.orvane.printer.state.supply.installed.counterfeit";
// The table of cases expects no alert at all for this class and the next one, while the five above
// each give one.
constexpr const char* kMissing = "com.orvane.printer.state.supply.status.missing";
constexpr const char* kNonQz = "com.orvane.printer.state.supply.installed.nonqz";
// Every event made by stored() carries this serial. shownFor() queries the theme controller with
// it, the link test expects it as the looked-up device, and the snooze check searches the
// preference file for it.
constexpr const char* kSerial = "SIMQX90000001";

// The user's folders of the whole program, made before anything reads a preference.
const std::string& userFolder() {
    // The lambda runs on the first call only, so all tests of the process share one folder. A
    // failure is kept as well: the string stays empty and SetUp stops each test on it.
    static const std::string folder = [] {
        std::string tmpl = (fs::temp_directory_path() / "alert handlers user XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the template needs a writable buffer
        // and must end with them. The variables below then use the real name.
        if (!::mkdtemp(tmpl.data())) return std::string();
        ::setenv("HOME", tmpl.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (tmpl + "/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
        return tmpl;
    }();
    return folder;
}

// Gives a stored event of the class for the test device. With an edit, the event is changed, saved
// and loaded again by its identifier, so the caller gets what the store holds. A null event passes
// through unedited, so callers whose later steps need it assert on it first.
std::shared_ptr<QzEvent> stored(const std::string& classID, const std::vector<std::string>& colours,
                                const std::function<void(QzEvent&)>& edit = {}) {
    auto event = plugin_test::storedEvent(classID, "QX90", colours, kSerial);
    if (event && edit) {
        edit(*event);
        EXPECT_TRUE(QzEventStore::sharedQzEventStore().saveEvent(event.get()));
        event = std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()));
    }
    return event;
}

class AlertHandlers : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body but still run TearDown, which
    // copes with a null manager_.
    void SetUp() override {
        ASSERT_FALSE(userFolder().empty());
        plugin_test::useTemporaryStore();
        platform::Bundle::allowCodeFolder(ALERTS_PLUGINS_DIR);
        factory().setPlugInsFolder(ALERTS_PLUGINS_DIR);
        // The tests need the concrete class for setURILookup() and shownCount(). Another type
        // behind the theme ID turns into null and fails the assertion below.
        theme_ = std::dynamic_pointer_cast<QzMacAlertThemeController>(
            QzEventAlertControllerFactory::alertWindowControllerForThemeID(kQzMacAlertThemeID));
        ASSERT_TRUE(theme_);
        theme_->setURILookup([this](const std::string& serial) -> std::optional<std::vector<std::string>> {
            lookedUp_.push_back(serial);
            return std::nullopt;  // nothing is opened
        });
        settings_->displays = true;
        QzEventAlertManager::Options o;
        o.themeController = theme_;
        // Each call hands out the same object whatever the argument, so a test can change
        // settings_ after SetUp and the manager meets the new values.
        o.settingsProvider = [this](const std::string&) { return settings_; };
        // Counting instead of quitting keeps the test process running and shows how often the end
        // was asked for.
        o.terminate = [this] { ++terminations_; };
        o.observeNotifications = false;
        manager_ = std::make_unique<QzEventAlertManager>(o);
    }
    void TearDown() override {
        // hide() sends no close event, so clearing up doesn't look like a user closing the
        // windows.
        for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
        // The manager goes first because its terminate callback writes terminations_, which is
        // declared after manager_ and would otherwise be destroyed before it.
        manager_.reset();
    }
    static QzEventManagerFactory& factory() { return QzEventManagerFactory::sharedEventManager(); }

    // The controller shown for the event, if any.
    QzEventControllerRef shownFor(const std::shared_ptr<QzEvent>& event) const {
        // Class and serial alone are not enough: the cyan and black low-ink events share both. The
        // identifier decides, and it also matches when the event was loaded again as another
        // object.
        for (const auto& c : theme_->eventControllersForEventWithClassID(event->classID(), kSerial))
            if (c->representedObject() && c->representedObject()->identifier() == event->identifier()) return c;
        return nullptr;
    }
    // The visible alert window that holds the controller's view.
    static QWidget* windowOf(const QzEventControllerRef& controller) {
        if (!controller || !controller->view()) return nullptr;
        // window() gives the topmost parent, or the view itself while it has none. A hidden window
        // counts as none, so null from here is how the tests see that an alert was closed.
        QWidget* w = controller->view()->window();
        return w && w->isVisible() ? w : nullptr;
    }

    std::shared_ptr<QzMacAlertThemeController> theme_;
    std::shared_ptr<alerts_test::TestSettings> settings_ = std::make_shared<alerts_test::TestSettings>();
    std::unique_ptr<QzEventAlertManager> manager_;
    int terminations_ = 0;
    std::vector<std::string> lookedUp_;
};

struct ClassCase {
    const char* classID;
    std::vector<std::string> colours;
    // When false, the factory must return null for the class and autoDisposal is not looked at.
    bool alert;
    bool autoDisposal;
};

TEST_F(AlertHandlers, OnlyThePresentedClassesGiveAlertsWithTheirChoices) {
    const ClassCase cases[] = {
        {kLow, {"Black"}, true, true},
        {kVeryLow, {"Cyan"}, true, true},
        {kOut, {"Magenta"}, true, true},
        {kPaper, {}, true, true},
        {kCounterfeit, {"Black"}, true, false},
        {kMissing, {"Black"}, false, false},
        {kNonQz, {"Black"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classID);
        auto event = stored(c.classID, c.colours);
        ASSERT_TRUE(event);
        auto alert = factory().bezelEventFromQzEvent(event);
        ASSERT_EQ(bool(alert), c.alert);
        if (!alert) continue;
        EXPECT_EQ(alert->representedEvent(), event);
        EXPECT_EQ(alert->suportsAutoDisposal(), c.autoDisposal);
        // An engaged false differs from an empty optional: the handler does answer, and says that
        // the class is not snoozed.
        EXPECT_EQ(alert->shouldDisplayAlertForSnoozedEventClass(), std::optional<bool>(false));
        auto controller = alert->bezelControllerForThemeWithID(kQzMacAlertThemeID, theme_.get());
        ASSERT_TRUE(controller);
        // The represented object answers for the event and is the alert's event.
        EXPECT_EQ(controller->representedObject(), alert->representedEvent());
        EXPECT_EQ(controller->representedObject()->classID(), c.classID);
        EXPECT_EQ(controller->representedObject()->source()->identifier(), kSerial);
        EXPECT_FALSE(controller->eventRequiresUserIntervention());
        EXPECT_FALSE(controller->embedsAlertIcon());
        EXPECT_FALSE(controller->embedsActionButton());
        EXPECT_EQ(controller->delegate(), theme_.get());
        // No window is opened in this test, so the view and its setup are asked for by hand.
        // Severity, layout and the read mark are checked only after both calls.
        controller->view();
        controller->setupView();
        EXPECT_EQ(controller->eventSeverity(), std::optional<std::int64_t>(event->severity()));
        ASSERT_TRUE(controller->view()->layout());
        EXPECT_EQ(controller->view()->layout()->count(), 1) << "the plug-in's view is embedded";
        EXPECT_GT(controller->minFrameSize().width(), 0);
        // Shown, it is marked read in the store.
        EXPECT_TRUE(eventWithEventID(event->identifier())->isRead());
        controller->startObservingForEvents();  // no snooze watch: nothing happens
    }
    EXPECT_FALSE(factory().hasQueuedAlerts());
}

TEST_F(AlertHandlers, ControllersOfOneAlertAreEqualAndOfTwoAlertsUnequal) {
    auto low = factory().bezelEventFromQzEvent(stored(kLow, {"Black"}));
    auto paper = factory().bezelEventFromQzEvent(stored(kPaper, {}));
    ASSERT_TRUE(low && paper);
    auto first = low->bezelControllerForThemeWithID(kQzMacAlertThemeID, theme_.get());
    // The first controller is still held here, so the alert must hand out that very object and not
    // merely an equal one.
    EXPECT_EQ(low->bezelControllerForThemeWithID(kQzMacAlertThemeID, theme_.get()), first);
    // Kept for its address only and never dereferenced. Equality of two controllers means that
    // they represent the same event object.
    const QzEvent* represented = first->representedObject().get();
    // Kept weakly: once no one holds it, a new one, equal to the first.
    first.reset();
    auto again = low->bezelControllerForThemeWithID(kQzMacAlertThemeID, theme_.get());
    EXPECT_EQ(again->representedObject().get(), represented);
    auto other = paper->bezelControllerForThemeWithID(kQzMacAlertThemeID, theme_.get());
    EXPECT_NE(other->representedObject(), again->representedObject());
    // The theme controller finds an alert's window by such controllers.
    theme_->addEvent(again);
    EXPECT_TRUE(theme_->isAlertDisplayedForEvent(low->representedEvent()));
    EXPECT_FALSE(theme_->isAlertDisplayedForEvent(paper->representedEvent()));
    theme_->removeEvent(low->bezelControllerForThemeWithID(kQzMacAlertThemeID, theme_.get()));
    EXPECT_FALSE(theme_->isAlertDisplayedForEvent(low->representedEvent()));
    EXPECT_EQ(theme_->shownCount(), 0u);
}

TEST_F(AlertHandlers, OneWindowPerPlugInTheNextAfterTheCloseAndSolvedOnesSkipped) {
    // All three events of this test have the low-ink class and differ in colour, so they compete
    // for one window.
    auto cyan = stored(kLow, {"Cyan"});
    auto black = stored(kLow, {"Black"});
    manager_->showAlertForQzEvent(cyan);
    manager_->showAlertForQzEvent(black);
    // The end of the test bears on this too: after black is closed and magenta skipped, nothing
    // may be left in the queue.
    manager_->showAlertForQzEvent(black);  // queued once
    ASSERT_EQ(theme_->shownCount(), 1u);
    ASSERT_TRUE(shownFor(cyan));
    EXPECT_TRUE(factory().hasQueuedAlerts());

    // The user closes the window: the program stays and shows the black one.
    QWidget* window = windowOf(shownFor(cyan));
    ASSERT_TRUE(window);
    // close() delivers a close event, as the window's own close button does.
    window->close();
    EXPECT_EQ(terminations_, 0);
    // The next window may appear after close() has returned, so the test polls for it.
    ASSERT_TRUE(waitUntil([&] { return shownFor(black) != nullptr; }, 60));
    EXPECT_EQ(theme_->shownCount(), 1u);
    EXPECT_TRUE(windowOf(shownFor(black)));
    EXPECT_EQ(terminations_, 0);

    // A third one waits, and is solved in the store meanwhile: skipped, and the program ends.
    auto magenta = stored(kLow, {"Magenta"});
    manager_->showAlertForQzEvent(magenta);
    EXPECT_EQ(theme_->shownCount(), 1u);
    auto solved = eventWithEventID(magenta->identifier());
    // Location equal to length stands for solved: a location of 1 with a length of 4 becomes 4 and
    // 4.
    solved->setStatus({solved->status().length, solved->status().length});
    ASSERT_TRUE(QzEventStore::sharedQzEventStore().saveEvent(solved.get()));
    // Reads the store back first, so a change that was not saved fails here and not later as an
    // alert wrongly shown.
    ASSERT_EQ(eventWithEventID(magenta->identifier())->status().location, solved->status().length);
    windowOf(shownFor(black))->close();
    // The end is not asked for within close() itself. The wait below sees it come, and the count
    // must then be exactly one.
    EXPECT_EQ(terminations_, 0);
    ASSERT_TRUE(waitUntil([&] { return terminations_ > 0; }, 60))
        << "shown " << theme_->shownCount() << ", magenta shown " << bool(shownFor(magenta)) << ", queued "
        << factory().hasQueuedAlerts() << ", stored status " << eventWithEventID(magenta->identifier())->status().location
        << "/" << eventWithEventID(magenta->identifier())->status().length;
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(theme_->shownCount(), 0u);
    EXPECT_FALSE(shownFor(magenta));
    EXPECT_FALSE(factory().hasQueuedAlerts());

    // Nothing was snoozed: no record in the program's preference domain.
    const fs::path domain = fs::path(userFolder()) / "config/orvane/com.orvane.events.orvanealerts.plist";
    // A missing file passes, as nothing was written. The folder is shared by the whole process, so
    // a snooze recorded for this serial by an earlier test would show up here too.
    if (fs::exists(domain)) {
        std::ifstream in(domain);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find(kSerial), std::string::npos) << text.str();
    }
}

// The anchors of the message view of the window: href, in document order.
std::vector<QString> anchorsOf(QTextBrowser* browser) {
    std::vector<QString> hrefs;
    // Goes through the text fragments of each block. A link split by a change of format gives its
    // address once per fragment, which does no harm to a caller that only looks for a match.
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) hrefs.push_back(it.fragment().charFormat().anchorHref());
    return hrefs;
}

TEST_F(AlertHandlers, ViewSuppliesStatusReachesTheThemeControllerThroughTheWrapper) {
    auto low = stored(kLow, {"Black"});
    manager_->showAlertForQzEvent(low);
    auto controller = shownFor(low);
    ASSERT_TRUE(controller);
    QWidget* window = windowOf(controller);
    ASSERT_TRUE(window);
    QTextBrowser* message = nullptr;
    for (auto* b : window->findChildren<QTextBrowser*>())
        for (const QString& href : anchorsOf(b))
            if (href == QStringLiteral("View Supplies Status")) message = b;
    ASSERT_TRUE(message) << "no \"View Supplies Status\" link in the supply view";
    // Emitting the signal stands in for a mouse click, so the test needn't know where the link
    // lies in the text.
    Q_EMIT message->anchorClicked(QUrl(QStringLiteral("View Supplies Status")));
    // The theme controller asked for the device of the wrapper's event.
    EXPECT_EQ(lookedUp_, std::vector<std::string>{kSerial});
}

TEST_F(AlertHandlers, AFinalCartridgeAnswerClosesItsWindowAfterHalfASecond) {
    // Shown whatever the device's settings say, and not dismissed by a timer.
    settings_->displays = false;
    settings_->autodismisses = true;
    settings_->autodismissCategory = "all";
    // Shorter than the 0.5 spent waiting below, so a dismissal timer would have fired by the time
    // the window is checked.
    settings_->interval = 0.2;
    // The status starts at 2 and is stored before the alert is shown. After the click on OK the
    // store must hold 5.
    auto event = stored(kCounterfeit, {"Black"}, [](QzEvent& e) {
        e.additionalInfo().set("Event: ACf Status", platform::Value(static_cast<long long>(2)));
    });
    ASSERT_TRUE(event);
    manager_->showAlertForQzEvent(event);
    auto controller = shownFor(event);
    ASSERT_TRUE(controller);
    spinFor(0.5);
    ASSERT_TRUE(windowOf(controller)) << "dismissed by a timer";
    QPushButton* ok = nullptr;
    // Only a button that would be visible within its window counts, so an okButton on a hidden
    // part of the view is passed over.
    for (auto* b : windowOf(controller)->findChildren<QPushButton*>())
        if (b->objectName() == QStringLiteral("okButton") && b->isVisibleTo(windowOf(controller))) ok = b;
    ASSERT_TRUE(ok) << "no OK button in the negative view";
    // Taken before the click, so the measured time can't come out shorter than the real delay. The
    // steady clock ignores changes of the system time.
    const auto clicked = std::chrono::steady_clock::now();
    ok->click();
    EXPECT_TRUE(windowOf(controller)) << "closed at once";
    // The test's own reference keeps the controller alive, so it can still be asked for its window
    // after the close.
    ASSERT_TRUE(waitUntil([&] { return !windowOf(controller); }, 30));
    // The bound is 50 ms under the half second. A coarse Qt timer, for one, may fire 5 percent
    // early, which is 25 ms of 500.
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(450));
    EXPECT_EQ(theme_->shownCount(), 0u);
    EXPECT_EQ(terminations_, 1);
    // The answer was stored.
    EXPECT_EQ(eventWithEventID(event->identifier())->valueForKey("Event: ACf Status").toInt(), 5);
}

}  // namespace
