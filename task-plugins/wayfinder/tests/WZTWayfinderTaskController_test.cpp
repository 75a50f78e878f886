// labels: gui
// Wayfinder's step list against the Skyhitch stand-ins built by CMake (no, one and three
// steps), and the proxy: re-aiming at the connection the search step cached, and where every
// message of the task interface arrives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WZTWayfinderSHCTaskControllerProxy.h"
#include "WZTWayfinderTaskController.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

using Tasks = std::vector<std::shared_ptr<WZTTaskController>>;

// Makes a new connection object on each call. The proxy compares connections by identity, so two
// calls with the same host would count as two connections.
std::shared_ptr<WZTTransport> connectionTo(const std::string& host) {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("socket://" + host + ":9100/?bidi"));
}

// Makes the given stand-in the only "Skyhitch" found: an empty installation prefix and the
// stand-in's test folder. Runs in a death-test child, so the process's folders stay as they were.
void useStandIn(const std::string& steps) {
    // Each kind gets its own empty prefix, so that no installed plug-in can be found in place of
    // the wanted one.
    const auto prefix = wayfindertest::tempFolder("prefix " + steps);
    ::setenv("ORVANE_PREFIX", prefix.c_str(), 1);
    platform::Bundle::allowCodeFolder(std::string(WAYFINDER_SKYHITCH_FOLDERS) + "/" + steps);
}

// The step list for a stand-in, checked in a child: its exit code tells what it found.
int listShape(const std::string& steps) {
    // The codes from 90 up name the check that failed, and smaller ones are the length of the
    // list. 90 is a wrong or missing plug-in, 91 a list built anew on the second call, 92 a first
    // step that is not the search step, and 93 a later step that is not a proxy or has the wrong
    // name.
    useStandIn(steps);
    auto location = pluginLocationForTaskWithName("Skyhitch");
    // Checks the path and not only that something was found; otherwise a plug-in from another
    // folder could give a plausible count.
    if (!location || location->find("/skyhitch/" + steps + "/") == std::string::npos) return 90;
    WZTWayfinderTaskController wayfinder;
    auto first = wayfinder.allSubtaskControllersForAssistantWithController(nullptr);
    auto second = wayfinder.allSubtaskControllersForAssistantWithController(nullptr);
    // Compares the pointers in both lists, so the second call must hand out the same step objects
    // and not merely equal ones.
    if (first != second) return 91;
    if (first.empty()) return 0;
    if (!std::dynamic_pointer_cast<WZTDeviceDiscoverySearchAssistantTaskController>(first[0])) return 92;
    // Starts at 1 because index 0 is the search step. Everything after it has to be a proxy around
    // a wireless set-up step.
    for (std::size_t i = 1; i < first.size(); ++i) {
        auto proxy = std::dynamic_pointer_cast<WZTWayfinderSHCTaskControllerProxy>(first[i]);
        if (!proxy || proxy->wrappedTaskController()->taskName() != "Wireless set-up") return 93;
    }
    // For the folder "3" this is 3: the search step and two proxies.
    return static_cast<int>(first.size());
}

// No wireless steps give no list at all, not even the search step, while three give a full list.
TEST(WayfinderList, AllOrNothingFromTheWirelessSetupSteps) {
    // In this style the child starts the test program afresh, so it has none of the plug-ins or
    // cached locations of earlier tests. googletest puts its flags back after each test, which is
    // why each test that needs this sets it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // listShape() runs in the child, and its result becomes the exit code. The empty pattern
    // accepts whatever is written to stderr.
    EXPECT_EXIT(std::exit(listShape("0")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(listShape("3")), ::testing::ExitedWithCode(3), "");
}

// Runs in the test process itself, without useStandIn(), and so takes the plug-in that the
// ordinary search finds. With a single wireless step, no proxy is added behind the search step.
TEST(WayfinderList, OneStepGivesTheSearchStepAloneFromTheSuitesStandIn) {
    WZTWayfinderTaskController wayfinder;
    auto list = wayfinder.allSubtaskControllersForAssistantWithController(nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<WZTDeviceDiscoverySearchAssistantTaskController>(list[0]));
    // A second call gives the same step object, compared by pointer.
    EXPECT_EQ(wayfinder.allSubtaskControllersForAssistantWithController(nullptr), list);
}

TEST(WayfinderList, AGiveUpIsFinal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if each condition holds. The location is asked for last, to show
    // that the plug-in can be found by then: the list stays empty because the controller keeps its
    // first answer, not because the search fails again.
    EXPECT_EXIT(
        {
            useStandIn("none");  // no stand-in at all
            WZTWayfinderTaskController wayfinder;
            bool empty = wayfinder.allSubtaskControllersForAssistantWithController(nullptr).empty();
            // A plug-in that appears later is not looked for again.
            platform::Bundle::allowCodeFolder(std::string(WAYFINDER_SKYHITCH_FOLDERS) + "/3");
            empty = empty && wayfinder.allSubtaskControllersForAssistantWithController(nullptr).empty();
            empty = empty && wayfinder.wasAsked() && pluginLocationForTaskWithName("Skyhitch");
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The reply has to come during the call, since the count is read right after it without an event
// loop, and exactly once. Progress must not be reported at all.
TEST(WayfinderApplicability, AnsweredOnceAtOnce) {
    auto assistant = WZTAssistantController::create();
    struct Case {
        std::shared_ptr<WZTAssistantController> assistant;
        std::optional<std::string> expected;
    } cases[] = {
        {nullptr, std::string(kWZTTaskInapplicabilityReasonUnsupportedMode)},
        {assistant, std::nullopt},  // not running: mode 0
    };
    for (const auto& c : cases) {
        // Both tasks are made before the inner loop starts, and each is deleted at the end of its
        // own pass.
        for (WZTTaskController* task : std::initializer_list<WZTTaskController*>{
                 new WZTWayfinderTaskController, new WZTDeviceDiscoverySearchAssistantTaskController}) {
            int calls = 0;
            // Starts with a value that no answer uses, so a reply of nullopt can be told from no
            // reply.
            std::optional<std::string> reason = "unset";
            task->getApplicabilityForAssistantController(c.assistant, [](double) { ADD_FAILURE(); },
                                                         [&](const std::optional<std::string>& r) {
                                                             ++calls;
                                                             reason = r;
                                                         });
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(reason, c.expected);
            // Stays false even when no reason against the task was given: the two answers are
            // independent.
            EXPECT_FALSE(task->isApplicable());
            delete task;
        }
    }
}

// A step that records which instance got which message.
class RecordingStep : public WZTTaskController {
public:
    // One log for all instances, since the question is which of them got a message. It outlives
    // each test and must be cleared before use. The pointers are for comparing only, because the
    // instance behind one may already be gone.
    static std::vector<std::pair<const RecordingStep*, std::string>>& log() {
        static std::vector<std::pair<const RecordingStep*, std::string>> entries;
        return entries;
    }
    // Const, so that the const overrides such as taskName() can log as well.
    void note(const char* what) const { log().emplace_back(this, what); }

    // Logs and then lets the base class do its work, so that printerConnection() gives the
    // connection the tests look for.
    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> c) override {
        note("initWithPrinterConnection");
        return WZTTaskController::initWithPrinterConnection(std::move(c));
    }
    // The comma operator logs first and then gives the value on its right. Most overrides below
    // use this form; the values are fixed, so a test can also see that the proxy passes the result
    // back.
    bool isOfflineSupported() override { return note("isOfflineSupported"), true; }
    bool isApplicable() override { return note("isApplicable"), true; }
    bool isHidden() override { return note("isHidden"), true; }
    std::vector<std::string> supportedActions() override { return note("supportedActions"), std::vector<std::string>{"a"}; }
    std::string taskName() const override { return note("taskName"), "Recording"; }
    QImage taskIcon() override { return note("taskIcon"), QImage(); }
    long long taskGroup() override { return note("taskGroup"), 7; }
    std::vector<std::string> searchKeywords() override { return note("searchKeywords"), std::vector<std::string>{}; }
    bool isAdvanced() override { return note("isAdvanced"), true; }
    bool isShouldOpenByDefault() override { return note("isShouldOpenByDefault"), true; }
    bool isUnhideKeySequence(std::string_view) override { return note("isUnhideKeySequence"), true; }
    std::shared_ptr<WZTInfo> taskInfoConfig() override { return note("taskInfoConfig"), nullptr; }
    bool isAccessGranted() override { return note("isAccessGranted"), false; }
    bool isAssistantModeOnly() override { return note("isAssistantModeOnly"), true; }
    void taskWillBecameActive() override { note("taskWillBecameActive"); }
    // Takes the view from the base class, so each instance has one of its own. The proxy test
    // relies on this to tell the views apart.
    QWidget* taskView() override { return note("taskView"), WZTTaskController::taskView(); }
    void taskDidBecameActive() override { note("taskDidBecameActive"); }
    void validateControls() override { note("validateControls"); }
    bool isBusy() override { return note("isBusy"), true; }
    bool isChanged() override { return note("isChanged"), true; }
    // Answers at once with success. The callback may be empty, as it is in the table of messages.
    void apply(const void*, std::function<void(bool, QWidget*)> cb) override {
        note("apply");
        if (cb) cb(true, nullptr);
    }
    QWidget* attachedWindow() override { return note("attachedWindow"), nullptr; }
    void performTaskAction(const std::string&, const std::vector<std::string>&) override { note("performTaskAction"); }
    void taskWillResignActive() override { note("taskWillResignActive"); }
    std::string taskTOCTitle() const override { return note("taskTOCTitle"), "Recording TOC"; }
    bool canResize() override { return note("canResize"), true; }
    std::string applicabilityProgressTitle() override { return note("applicabilityProgressTitle"), "t"; }
    void cancelApplicabilityRequest() override { note("cancelApplicabilityRequest"); }
    // Both handlers may be null here; the reply is checked before it is called, and progress is
    // never used.
    void getApplicabilityForAssistantController(const std::shared_ptr<WZTAssistantController>&,
                                                std::function<void(double)>, ApplicabilityReplyHandler r) override {
        note("getApplicabilityForAssistantController");
        if (r) r(std::nullopt);
    }
    // The base class has to be called, or assistantController() would not give the assistant that
    // the tests compare.
    void joinAssistantWithController(const std::shared_ptr<WZTAssistantController>& a, CompletionHandler h) override {
        note("joinAssistantWithController");
        WZTTaskController::joinAssistantWithController(a, std::move(h));
    }
    // The base class drops the assistant, which is how a test can see that an instance really
    // left.
    void leaveAssistant() override {
        note("leaveAssistant");
        WZTTaskController::leaveAssistant();
    }
    void taskDidProgressSubtaskControllersInitializationWithTitle(const std::string&) override {
        note("taskDidProgressSubtaskControllersInitializationWithTitle");
    }
    void taskDidCompleteSubtaskControllersInitialization() override {
        note("taskDidCompleteSubtaskControllersInitialization");
    }
    Tasks allSubtaskControllersForAssistantWithController(const std::shared_ptr<WZTAssistantController>&) override {
        note("allSubtaskControllersForAssistantWithController");
        return {};
    }
};

}  // namespace

// Lets an instance be made from the class name alone. SetUp() does this for the wrapped step.
PLATFORM_REGISTER_CLASS(RecordingStep, "WZTTaskController");

namespace {

// Holds a proxy around one recording step that has already joined an assistant. The assistant's
// cache is the only thing tests change to make the proxy switch to another connection.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removes what earlier tests left. The second clearing, at the end, removes the messages
        // of the set-up itself, so a test sees only its own.
        RecordingStep::log().clear();
        assistant = WZTAssistantController::create();
        wrapped = WZTTaskController::taskWithClassName("RecordingStep", nullptr);
        ASSERT_TRUE(wrapped);
        // The wrapped step joins before the proxy is built around it, so the proxy starts with a
        // step that already has an assistant and its cache.
        wrapped->joinAssistantWithController(assistant, nullptr);
        proxy = WZTWayfinderSHCTaskControllerProxy::initWithSubtaskController(wrapped);
        RecordingStep::log().clear();
    }
    // Who got the last message named what.
    const RecordingStep* receiverOf(const std::string& what) const {
        // Searches from the newest entry back, so a message that was sent more than once is
        // credited to its last receiver. Null means that nobody got it.
        for (auto it = RecordingStep::log().rbegin(); it != RecordingStep::log().rend(); ++it)
            if (it->second == what) return it->first;
        return nullptr;
    }
    // Gives null for an empty pointer as well as for a step of another class.
    const RecordingStep* asRecording(const std::shared_ptr<WZTTaskController>& t) const {
        return dynamic_cast<const RecordingStep*>(t.get());
    }

    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<WZTTaskController> wrapped;
    std::shared_ptr<WZTWayfinderSHCTaskControllerProxy> proxy;
};

// Storing a connection in the cache does nothing by itself; the proxy looks there when taskView()
// is called. That call must come before the test asks for the connection's instance.
TEST_F(ProxyTest, TaskViewFollowsTheCachedConnectionByIdentity) {
    // With nothing cached, the proxy shows the wrapped step's own view and makes no second
    // instance.
    QWidget* own = proxy->taskView();
    EXPECT_EQ(own, wrapped->taskView());
    EXPECT_FALSE(proxy->connectionTaskController());

    auto c1 = connectionTo("192.0.2.11");
    ASSERT_TRUE(c1);
    assistant->setCachedObject(c1, kWZTResultPrinterConnectionCacheKey);
    QWidget* v1 = proxy->taskView();
    auto first = proxy->connectionTaskController();
    ASSERT_TRUE(first);
    // The cached connection gets a new instance of the wrapped step's class, with that connection
    // and the same assistant. The wrapped step itself is not given the connection.
    EXPECT_NE(first, wrapped);
    EXPECT_EQ(first->printerConnection(), c1);
    EXPECT_EQ(first->assistantController(), assistant);
    EXPECT_EQ(first->classRef(), wrapped->classRef());
    EXPECT_NE(v1, own);
    EXPECT_EQ(proxy->taskView(), v1);  // the same connection changes nothing
    EXPECT_EQ(proxy->connectionTaskController(), first);

    auto c2 = connectionTo("192.0.2.12");
    assistant->setCachedObject(c2, kWZTResultPrinterConnectionCacheKey);
    // Cleared just before the switch, so that a leaveAssistant found afterwards belongs to it.
    RecordingStep::log().clear();
    proxy->taskView();
    auto second = proxy->connectionTaskController();
    ASSERT_TRUE(second);
    // The shared pointer in first keeps the old instance alive, so the new one cannot have been
    // given the same address and the comparison means something.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->printerConnection(), c2);
    EXPECT_EQ(receiverOf("leaveAssistant"), asRecording(first));  // C1's instance left
    EXPECT_FALSE(first->assistantController());
    // The table of contents stays the wrapped step's.
    RecordingStep::log().clear();
    EXPECT_EQ(proxy->taskTOCTitle(), "Recording TOC");
    // The title comes from the wrapped step even while a connection's instance is in use, so it
    // does not change with the connection.
    EXPECT_EQ(receiverOf("taskTOCTitle"), asRecording(wrapped));

    // Without a cached connection, the next taskView() goes back to the wrapped step's view and
    // drops the instance.
    assistant->removeCachedObjectForKey(kWZTResultPrinterConnectionCacheKey);
    EXPECT_EQ(proxy->taskView(), own);
    EXPECT_FALSE(proxy->connectionTaskController());
}

TEST_F(ProxyTest, EveryMessageArrivesWhereItBelongs) {
    // Kept in a variable because the first row of the table needs this very object again.
    const auto connection = connectionTo("192.0.2.13");
    assistant->setCachedObject(connection, kWZTResultPrinterConnectionCacheKey);
    // Creates the connection's instance before any message is sent; without it there would be no
    // second receiver to tell from the wrapped step.
    proxy->taskView();
    const RecordingStep* conn = asRecording(proxy->connectionTaskController());
    const RecordingStep* wrap = asRecording(wrapped);
    ASSERT_TRUE(conn && wrap);
    // Calls go through the base class, the way an assistant would make them, so each one depends
    // on the proxy overriding it.
    WZTTaskController& p = *proxy;
    // Each row gives the name that note() logs, the call to make and the instance that must get
    // it. The rows run in order on one proxy, so no call may drop the instance: messages after
    // taskWillResignActive still have to reach it.
    struct Case {
        const char* name;
        std::function<void()> call;
        const RecordingStep* expected;
    } cases[] = {
        // the same connection: another one would re-aim the proxy at a new instance
        {"initWithPrinterConnection", [&] { p.initWithPrinterConnection(connection); }, conn},
        {"isOfflineSupported", [&] { EXPECT_TRUE(p.isOfflineSupported()); }, conn},
        {"isHidden", [&] { EXPECT_TRUE(p.isHidden()); }, conn},
        {"supportedActions", [&] { EXPECT_EQ(p.supportedActions().size(), 1u); }, conn},
        {"taskName", [&] { EXPECT_EQ(p.taskName(), "Recording"); }, conn},
        {"taskIcon", [&] { p.taskIcon(); }, conn},
        {"taskGroup", [&] { EXPECT_EQ(p.taskGroup(), 7); }, conn},
        {"searchKeywords", [&] { p.searchKeywords(); }, conn},
        {"isAdvanced", [&] { EXPECT_TRUE(p.isAdvanced()); }, conn},
        {"isShouldOpenByDefault", [&] { EXPECT_TRUE(p.isShouldOpenByDefault()); }, conn},
        {"isUnhideKeySequence", [&] { EXPECT_TRUE(p.isUnhideKeySequence("x")); }, conn},
        {"taskInfoConfig", [&] { p.taskInfoConfig(); }, conn},
        {"isAccessGranted", [&] { EXPECT_FALSE(p.isAccessGranted()); }, conn},
        {"isAssistantModeOnly", [&] { EXPECT_TRUE(p.isAssistantModeOnly()); }, conn},
        {"taskWillBecameActive", [&] { p.taskWillBecameActive(); }, conn},
        {"taskView", [&] { p.taskView(); }, conn},
        {"taskDidBecameActive", [&] { p.taskDidBecameActive(); }, conn},
        {"validateControls", [&] { p.validateControls(); }, conn},
        {"isBusy", [&] { EXPECT_TRUE(p.isBusy()); }, conn},
        {"isChanged", [&] { EXPECT_TRUE(p.isChanged()); }, conn},
        {"apply", [&] { p.apply(nullptr, nullptr); }, conn},
        {"attachedWindow", [&] { p.attachedWindow(); }, conn},
        {"performTaskAction", [&] { p.performTaskAction("a", {}); }, conn},
        {"taskWillResignActive", [&] { p.taskWillResignActive(); }, conn},
        {"allSubtaskControllersForAssistantWithController", [&] { p.allSubtaskControllersForAssistantWithController(assistant); }, conn},
        {"taskTOCTitle", [&] { p.taskTOCTitle(); }, wrap},
        {"canResize", [&] { EXPECT_TRUE(p.canResize()); }, wrap},
        {"applicabilityProgressTitle", [&] { p.applicabilityProgressTitle(); }, wrap},
        {"cancelApplicabilityRequest", [&] { p.cancelApplicabilityRequest(); }, wrap},
        {"getApplicabilityForAssistantController", [&] { p.getApplicabilityForAssistantController(assistant, nullptr, nullptr); }, wrap},
        {"joinAssistantWithController", [&] { p.joinAssistantWithController(assistant, nullptr); }, wrap},
        {"taskDidProgressSubtaskControllersInitializationWithTitle", [&] { p.taskDidProgressSubtaskControllersInitializationWithTitle("t"); }, wrap},
        {"taskDidCompleteSubtaskControllersInitialization", [&] { p.taskDidCompleteSubtaskControllersInitialization(); }, wrap},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so a message left by an earlier call cannot pass for this one's.
        RecordingStep::log().clear();
        c.call();
        // Other messages may be logged by the same call; only the last receiver of the named one
        // counts.
        EXPECT_EQ(receiverOf(c.name), c.expected) << c.name;
    }
    // Never the utility's task, whatever the step says.
    RecordingStep::log().clear();
    // The recording step would answer true and log the question. False with an empty log shows
    // that the proxy answers by itself and asks neither instance.
    EXPECT_FALSE(p.isApplicable());
    EXPECT_TRUE(RecordingStep::log().empty());
    // Leaving: the wrapped step, then the per-connection instance, which goes.
    RecordingStep::log().clear();
    p.leaveAssistant();
    // Exactly two entries, so each instance is told to leave once and nothing else is sent.
    ASSERT_EQ(RecordingStep::log().size(), 2u);
    EXPECT_EQ(RecordingStep::log()[0].first, wrap);
    // The instance may be gone by now, so its pointer is only compared and must not be followed.
    EXPECT_EQ(RecordingStep::log()[1].first, conn);
    EXPECT_FALSE(proxy->connectionTaskController());
}

}  // namespace
