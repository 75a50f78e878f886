// labels: gui
// The task ABI: a task class from a bundle loaded RTLD_LOCAL, made in two phases through the
// class registry; the base answers of every message and assistant step; the progress sheet.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "common-lib/WZTOrvaneStatusStringTaskController.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTaskController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"

using platform::ClassRegistry;

namespace {

// Gives null if the plugin is not located, the bundle does not open or its code does not load, so
// callers need a single check. Loading is the step that matters to them: the task class is not in
// the registry before it.
std::shared_ptr<platform::Bundle> loadTestTaskBundle() {
    platform::Bundle::allowCodeFolder(COMMONLIB_TEST_PLUGINS);
    const auto location = pluginLocationForTaskWithName("WZTTestTask");
    if (!location) return nullptr;
    auto bundle = platform::Bundle::open(*location);
    if (!bundle || !bundle->load()) return nullptr;
    return bundle;
}

}  // namespace

// The first expectation holds only while nothing in the process has loaded the bundle, so a test
// that loads it must not run before this one.
TEST(WZTTaskController, ABundleTaskIsMadeInTwoPhasesAndKeepsItsClass) {
    // The class is unknown until its bundle's code is loaded.
    EXPECT_FALSE(ClassRegistry::shared().classNamed("WZTTestTask"));
    const auto bundle = loadTestTaskBundle();
    ASSERT_TRUE(bundle);
    const platform::ClassRef cls = ClassRegistry::shared().classNamed("WZTTestTask");
    ASSERT_TRUE(cls);
    // The registry entry leads back to the same bundle object that was loaded, which is how a task
    // made from the class can later name its bundle.
    EXPECT_EQ(cls->bundle, bundle);
    EXPECT_TRUE(ClassRegistry::shared().isSubclass(*cls, "WZTTaskController"));

    // Phase one: the type made inside the bundle casts to the library's base class.
    const std::shared_ptr<platform::Object> object = cls->make();
    ASSERT_TRUE(object);
    // Code loaded RTLD_LOCAL keeps its symbols to itself, so this cast succeeds only if the bundle
    // and the library agree on the type information of the base class.
    EXPECT_TRUE(std::dynamic_pointer_cast<WZTTaskController>(object));

    // This is phase one alone. The name, class and bundle can already be read while isInitialized
    // is still false, so an override of taskName must not count on a connection.
    const auto task = WZTTaskController::allocWithClass(cls);
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->isInitialized());
    EXPECT_EQ(task->taskName(), "Test-\nTask");  // asked with no connection
    EXPECT_EQ(task->classRef(), cls);
    EXPECT_EQ(task->taskBundle(), bundle);

    // Phase two, then a fresh instance of the same class.
    ASSERT_TRUE(task->initWithPrinterConnection(nullptr));
    // A null connection is accepted by phase two, and the task still counts as initialized and
    // applicable.
    EXPECT_TRUE(task->isInitialized());
    EXPECT_TRUE(task->isApplicable());
    // The new instance shares the class but not the state: it comes back uninitialized although
    // its source was initialized, so the caller has to run phase two on it as well.
    const auto again = task->newInstance();
    ASSERT_TRUE(again);
    EXPECT_NE(again, task);
    EXPECT_EQ(again->classRef(), cls);
    EXPECT_FALSE(again->isInitialized());
    EXPECT_EQ(again->taskName(), "Test-\nTask");

    EXPECT_TRUE(WZTTaskController::taskWithClassName("WZTTestTask", nullptr));
}

// Every failure here ends in a null pointer, so callers test the result and need no other error
// path. The names cover an unknown class, an empty name, a path, and a class that is registered
// but does not descend from the task base.
TEST(WZTTaskController, UnknownOrForeignClassesMakeNoTask) {
    EXPECT_FALSE(WZTTaskController::taskWithClassName("NoSuchTask", nullptr));
    EXPECT_FALSE(WZTTaskController::taskWithClassName("", nullptr));
    EXPECT_FALSE(WZTTaskController::taskWithClassName("../WZTTestTask", nullptr));
    // A registered class that is not a task.
    EXPECT_FALSE(WZTTaskController::taskWithClassName("WZTBaseViewController", nullptr));
    EXPECT_FALSE(WZTTaskController::allocWithClass(nullptr));
}

// The base class is built directly here, not through the registry, so it has no bundle, and its
// null connection leaves it nothing to read a configuration from. These are the answers a subclass
// inherits when it overrides nothing.
TEST(WZTTaskController, BaseAnswersOfEveryMessage) {
    WZTTaskController task;
    ASSERT_TRUE(task.initWithPrinterConnection(nullptr));
    // The answers are taken while the table is being built, before the loop compares them. The
    // message text is there to name the failing row.
    struct Case {
        const char* message;
        bool answer;
        bool expected;
    };
    // Just two rows expect true, isApplicable and isAccessGranted: a plain task may be used, and
    // every other trait in the table has to be switched on by an override.
    const Case flags[] = {
        {"isOfflineSupported", task.isOfflineSupported(), false},
        {"isApplicable", task.isApplicable(), true},
        {"isHidden", task.isHidden(), false},
        {"isAdvanced", task.isAdvanced(), false},
        {"isShouldOpenByDefault", task.isShouldOpenByDefault(), false},
        {"isUnhideKeySequence:", task.isUnhideKeySequence("abc"), false},
        {"isAccessGranted", task.isAccessGranted(), true},
        {"isAssistantModeOnly", task.isAssistantModeOnly(), false},
        {"isBusy", task.isBusy(), false},
        {"isChanged", task.isChanged(), false},
        {"canResize", task.canResize(), false},
    };
    for (const Case& c : flags) EXPECT_EQ(c.answer, c.expected) << c.message;

    EXPECT_TRUE(task.supportedActions().empty());
    EXPECT_EQ(task.taskName(), "");
    EXPECT_TRUE(task.taskIcon().isNull());
    EXPECT_EQ(task.taskGroup(), 0);
    EXPECT_TRUE(task.searchKeywords().empty());
    EXPECT_FALSE(task.taskInfoConfig());  // no connection, no bundle
    EXPECT_FALSE(task.printerConnection());
    EXPECT_EQ(task.attachedWindow(), nullptr);
    // The view exists even though the task is in no window, so it can be fetched first and placed
    // in a window afterwards, as the sheet tests do.
    EXPECT_NE(task.taskView(), nullptr);
    EXPECT_EQ(task.taskView(), task.taskView());  // made once

    int callbacks = 0;
    bool applied = false;
    // The base calls back before apply returns, as the count is checked with no event loop turned.
    // Counting apart from the flag would also show a second call.
    task.apply(&task, [&](bool ok, QWidget*) {
        ++callbacks;
        applied = ok;
    });
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(applied);
}

TEST(WZTTaskController, BaseAnswersOfTheAssistantSteps) {
    // The task is held by a shared pointer because the list of subtasks further down has to hand
    // back this same object.
    auto task = std::make_shared<WZTTaskController>();
    ASSERT_TRUE(task->initWithPrinterConnection(nullptr));
    EXPECT_EQ(task->taskTOCTitle(), task->taskName());
    EXPECT_EQ(task->applicabilityProgressTitle(), "");
    // Cancelling is allowed when no request is under way, and the request made after it is still
    // answered.
    task->cancelApplicabilityRequest();

    int replies = 0, progress = 0;
    // The text set beforehand proves that the empty value came from the reply. An empty reason
    // means applicable, while a filled one would say why not.
    std::optional<std::string> reason = "not asked";
    task->getApplicabilityForAssistantController(
        nullptr, [&](double) { ++progress; },
        [&](const std::optional<std::string>& why) {
            ++replies;
            reason = why;
        });
    EXPECT_EQ(replies, 1);
    // The base has nothing to measure, so it replies without reporting any progress.
    EXPECT_EQ(progress, 0);
    EXPECT_FALSE(reason);  // applicable

    int joined = 0;
    // A success adds 1 and a failure adds 100, so a total of 1 can only mean one successful reply.
    // Two successes would give 2 and one failure 100.
    task->joinAssistantWithController(nullptr, [&](bool ok) { joined += ok ? 1 : 100; });
    EXPECT_EQ(joined, 1);
    task->taskDidProgressSubtaskControllersInitializationWithTitle("step");
    task->taskDidCompleteSubtaskControllersInitialization();
    const auto subtasks = task->allSubtaskControllersForAssistantWithController(nullptr);
    // A task without subtasks stands for itself, so an assistant that walks the list still finds
    // one entry.
    ASSERT_EQ(subtasks.size(), 1u);
    EXPECT_EQ(subtasks[0], task);
    task->leaveAssistant();
    EXPECT_FALSE(task->assistantController());

    // Updating the status text does not need phase two: this controller is never given to
    // initWithPrinterConnection.
    WZTOrvaneStatusStringTaskController status;
    status.updateWithOrvaneStatus("Ready");
    EXPECT_TRUE(ClassRegistry::shared().isSubclass("WZTOrvaneStatusStringTaskController", "WZTTaskController"));
}

TEST(WZTTaskController, ProgressSheetCancelEndsWithOne) {
    auto task = std::make_shared<WZTTaskController>();
    ASSERT_TRUE(task->initWithPrinterConnection(nullptr));
    QWidget window;
    window.resize(400, 300);
    QWidget* view = task->taskView();
    // The task finds the window for its sheet through its view, so the view has to be inside the
    // window before progress starts.
    view->setParent(&window);
    window.show();

    struct Case {
        bool cancel;  // press Cancel, else stop
        int expected;
    };
    // The same task and window serve both rows, so the second also shows that a new sheet can go
    // up once the first has ended. Cancel gives the cancelled code and stopping gives 0.
    for (const Case c : {Case{true, kWZTProgressCancelledReturnCode}, Case{false, 0}}) {
        std::vector<int> codes;
        task->startIndeterminateProgressWithTitle("Connecting", true, [&](int code) { codes.push_back(code); });
        ASSERT_TRUE(task->isProgressShown());
        QDialog* sheet = task->progressSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(platform::gui::SheetHost::forWindow(&window)->attachedSheet(), sheet);
        // A second start while up changes only the title.
        task->startIndeterminateProgressWithTitle("Still connecting", true, [&](int) { codes.push_back(99); });
        if (c.cancel) {
            // The button is looked up by its Qt object name, so renaming it in the sheet makes
            // this lookup fail.
            auto* cancel = sheet->findChild<QPushButton*>("button");
            ASSERT_TRUE(cancel);
            cancel->click();
        } else {
            task->stopIndeterminateProgress();
        }
        ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return !codes.empty(); }));
        EXPECT_EQ(codes, std::vector<int>{c.expected});
        EXPECT_FALSE(task->isProgressShown());
        EXPECT_FALSE(platform::gui::SheetHost::forWindow(&window)->hasAttachedSheet());
    }
    // A window deletes its child widgets when destroyed, and this one leaves scope before the task
    // does. Taking the view out first keeps it alive for the task that handed it out.
    view->setParent(nullptr);
}

// Without a window the start does nothing at all, so the handler is not kept and the later stop
// has no one to tell. A caller waiting for a code would get none.
TEST(WZTTaskController, NoProgressSheetWithoutAWindow) {
    WZTTaskController task;
    int calls = 0;
    task.startIndeterminateProgressWithTitle("x", true, [&](int) { ++calls; });
    EXPECT_FALSE(task.isProgressShown());
    task.stopIndeterminateProgress();
    EXPECT_EQ(calls, 0);
}

TEST(WZTTaskController, AlertSheetTruncatedTextsAndWindowTitle) {
    class Named final : public WZTTaskController {
    public:
        // A hyphen before a line break is a split word and is joined, while a bare break becomes a
        // space: "Print-", "head", "Cleaning" on three lines gives "Printhead Cleaning".
        std::string taskName() const override { return "Print-\nhead\nCleaning"; }
    };
    auto task = std::make_shared<Named>();
    QWidget window;
    window.resize(400, 300);
    QWidget* view = task->taskView();
    view->setParent(&window);
    window.show();

    task->updateWindowWithTitleIfNeeded();
    EXPECT_EQ(window.windowTitle(), "Printhead Cleaning");

    std::vector<int> codes;
    auto alert = platform::gui::Alert::alertWithMessageText("Cleaning failed", "OK", "Retry", "", "Try again.");
    // The alert is moved into the call, so the local must not be used afterwards. The outcome
    // comes through the handler.
    ASSERT_TRUE(task->beginAlert(std::move(alert), [&](int code) { codes.push_back(code); }));
    auto* host = platform::gui::SheetHost::forWindow(&window);
    ASSERT_TRUE(host->hasAttachedSheet());
    // A second alert while one is up is refused.
    EXPECT_FALSE(task->beginAlert(platform::gui::Alert::alertWithMessageText("x", "", "", "", ""), nullptr));
    // The sheet is ended at its host and no button is pressed, so the code passed here must reach
    // the handler unchanged.
    host->endSheet(platform::gui::kAlertAlternateReturn);
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{platform::gui::kAlertAlternateReturn});

    QLabel field(&window);
    // The field is narrow on purpose: at 80 pixels the long name cannot fit and has to be
    // shortened.
    field.resize(80, 20);
    const QString longText = "A very long printer name that cannot fit in the field";
    WZTTaskController::textField(&field, longText, true);
    // When shortened, the field shows text with an ellipsis (U+2026) and the full name moves to
    // the tooltip, so nothing is lost to the user.
    EXPECT_NE(field.text(), longText);
    EXPECT_TRUE(field.text().contains(QChar(0x2026)));
    EXPECT_EQ(field.toolTip(), longText);
    // Turning truncation off on the same field must also clear the tooltip left by the call
    // before.
    WZTTaskController::textField(&field, longText, false);
    EXPECT_EQ(field.text(), longText);
    EXPECT_TRUE(field.toolTip().isEmpty());
    // A null field is accepted and ignored. The cast gives the null the same pointer type as the
    // label used above.
    WZTTaskController::textField(static_cast<QLabel*>(nullptr), longText, true);
    view->setParent(nullptr);
}
