// labels: gui
// The shell's start table, launch requests, opened files, quitting and the about box, with a
// recording stand-in window, offscreen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "StudyStandIn.h"
#include "UtilityTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/app/WZTApplicationController.h"
#include "utility/app/WZTPreferencesController.h"

using utility_test::StandInWindow;
using utility_test::TemporaryHome;

namespace {

// Must equal the CFBundleIdentifier that SetUp writes, since the tests read and change the shell's
// stored settings through this domain.
constexpr const char* kDomain = "com.orvane.print.QX90.utility";

// The executable is the same for each companion; FirstAndSecondStart relies on it when it checks
// that the desktop entry's command ends with "/orvane-alerts".
std::string companionPlist(const std::string& identifier, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
           "<key>CFBundleExecutable</key><string>orvane-alerts</string>"
           "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

// The name goes into both the identifier and the executable: "QXNetwork" gives the identifier
// "test.QXNetwork".
std::string plugInPlist(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>test." + name + "</string>"
           "<key>CFBundleExecutable</key><string>" + name + "</string>"
           "<key>DMPlugInProtocol2ImplementorMap</key><dict>"
           "<key>IDMDevice</key><string>D</string><key>IDMServiceDiscovery</key><string>S</string>"
           "</dict></dict></plist>\n";
}

// Lays out a complete bundle, companions, a plug-in and a study program in a temporary home, and
// replaces the shell's outside effects with recorders. A test may call start() several times: what
// one start stored is still there for the next, which is how the tests tell a first start from a
// later one.
class ShellTest : public ::testing::Test {
protected:
    // The member home_ is constructed before this runs, so HOME and the XDG folders already point
    // into the temporary home when the application object is first made.
    void SetUp() override {
        utility_test::qtApplication();
        contents_ = home_.path() / "QX90 Utility" / "Contents";
        TemporaryHome::write(contents_ / "Info.plist",
                             "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                             "<string>com.orvane.print.QX90.utility</string><key>CFBundleShortVersionString</key>"
                             "<string>1.0.0</string><key>NSHumanReadableCopyright</key><string>Copyright 2026 Orvane"
                             "</string></dict></plist>\n");
        TemporaryHome::write(contents_ / "Resources/en.lproj/Localizable.strings",
                             "\"NotEnoughSpaceTitle\" = \"Not enough space\";\n\"NoComponentsTitle\" = \"Missing\";\n"
                             "\"AboutVersionField\" = \"Version\";\n");
        // All three companions begin at version 1.0, the value the first start is expected to
        // store as authorized.
        setCompanion("Orvane Alerts", "com.test.alerts", "1.0");
        setCompanion("Orvane Email Alerts", "com.test.emailalerts", "1.0");
        setCompanion("Orvane Event Status", "com.test.eventstatus", "1.0");
        plugIns_ = home_.path() / "PlugIns";
        TemporaryHome::write(plugIns_ / "QXNetwork.bundle/Contents/Info.plist", plugInPlist("QXNetwork"));
        study_ = home_.path() / "study";
        // The script appends its first argument as a line to a file beside it, named after the
        // script with ".ran" added. studyRuns() reads that file, and the chmod makes the script
        // executable.
        TemporaryHome::write(study_, "#!/bin/sh\necho \"$1\" >> \"$0.ran\"\n");
        ::chmod(study_.c_str(), 0755);
    }

    // Writing again under the same name replaces the plist, so a test changes a companion's
    // version by calling this between two starts.
    void setCompanion(const std::string& name, const std::string& id, const std::string& version) {
        TemporaryHome::write(contents_ / "Applications" / (name + ".app") / "Contents/Info.plist",
                             companionPlist(id, version));
    }

    // The callbacks capture the fixture, so a controller must not outlive it. They read freeSpace_
    // and version_ when called, so changing those members affects even an environment made
    // earlier.
    WZTApplicationController::Environment environment() {
        WZTApplicationController::Environment env;
        env.bundleContents = contents_.string();
        env.freeSpace = [this] { return std::optional<std::uint64_t>(freeSpace_); };
        env.activateAgent = [this] { ++activations_; };
        env.wake = [this](const std::string& id, const std::string& url) {
            woken_.push_back(id + " " + url);
            return true;
        };
        // Only the title is kept; the tests tell the alerts apart by it.
        env.alert = [this](const std::string& title, const std::string&, const std::string&) { alerts_.push_back(title); };
        env.systemVersion = [this] { return version_; };
        env.plugInsFolder = plugIns_.string();
        env.studyProgram = study_.string();
        // The listener object exists even so, and the tests hand URLs to its handlers directly.
        env.listen = false;
        // The controller takes ownership and window_ is only a borrowed pointer to look inside. It
        // is valid while that controller lives, and stays null when a start ends before making its
        // window.
        env.windowFactory = [this] {
            auto w = std::make_unique<StandInWindow>();
            window_ = w.get();
            return std::unique_ptr<WZTWindowControllerProtocol>(std::move(w));
        };
        return env;
    }

    // One start, to its end (didFinishLaunching included).
    std::unique_ptr<WZTApplicationController> start() {
        // Clears the records so that a test's expectations count this start alone. Stored defaults
        // and files are left as they are on purpose of comparing one start with the next.
        woken_.clear();
        alerts_.clear();
        activations_ = 0;
        window_ = nullptr;
        auto controller = std::make_unique<WZTApplicationController>(utility_test::qtApplication(), environment());
        controller->finishLaunching();
        return controller;
    }

    // Counts only lines that are exactly "start". If the program has not run, the file is absent,
    // the first read fails and the result is 0.
    int studyRuns() {
        std::ifstream in(study_.string() + ".ran");
        int n = 0;
        std::string line;
        while (std::getline(in, line)) n += line == "start";
        return n;
    }

    TemporaryHome home_;
    std::filesystem::path contents_, plugIns_, study_;
    // Far above the 5,000,000 limit that StartUpChecks probes, so other tests pass the space
    // check.
    std::uint64_t freeSpace_ = 10'000'000'000ULL;
    // Major and minor number; the shell stores this pair as "12.4".
    std::pair<long, long> version_{12, 4};
    int activations_ = 0;
    std::vector<std::string> woken_, alerts_;
    StandInWindow* window_ = nullptr;
};

TEST_F(ShellTest, TheCoreFactoryIsRegistered) {
    // The program links the umbrella as a shared library, so its registration is there.
    EXPECT_NE(platform::ClassRegistry::shared().classNamed("ADMCoreFactory"), nullptr);
}

// With nothing stored, the first start activates the agent once and wakes all three companions.
// The second finds the same versions stored and does neither.
TEST_F(ShellTest, FirstAndSecondStart) {
    {
        auto c = start();
        EXPECT_EQ(activations_, 1);
        // The vectors are compared element by element, so the order of waking is checked too:
        // event status comes first.
        EXPECT_EQ(woken_, (std::vector<std::string>{"com.test.eventstatus vyeventstatus://", "com.test.alerts vyevent://",
                                                    "com.test.emailalerts vyevent://"}));
        EXPECT_TRUE(alerts_.empty());
        ASSERT_NE(c->listener(), nullptr);
        EXPECT_TRUE(c->hasLaunchTimer());
        ASSERT_NE(window_, nullptr);
        // Registration: a desktop entry for the scheme.
        std::ifstream entry(home_.path() / "XDG_DATA_HOME/applications/com.test.alerts.desktop");
        std::string text((std::istreambuf_iterator<char>(entry)), {});
        EXPECT_NE(text.find("MimeType=x-scheme-handler/vyevent;"), std::string::npos) << text;
        // Exec holds the program as one argument (quoted where its path has blanks) and %u.
        const auto at = text.find("\nExec=");
        ASSERT_NE(at, std::string::npos) << text;
        // The match begins at the line break before "Exec=", six characters in all, so the value
        // starts at at + 6. The search for its end starts at at + 1 to step over that first line
        // break.
        std::string exec = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
        ASSERT_GE(exec.size(), 3u) << exec;
        EXPECT_EQ(exec.substr(exec.size() - 3), " %u") << exec;
        exec.resize(exec.size() - 3);
        // A path with blanks must be in quotes, which are taken off before the name is checked;
        // without quotes no blank may occur, or the path would split into several arguments.
        if (exec.size() >= 2 && exec.front() == '"' && exec.back() == '"') exec = exec.substr(1, exec.size() - 2);
        else EXPECT_EQ(exec.find(' '), std::string::npos) << exec;
        EXPECT_TRUE(exec.ends_with("/orvane-alerts")) << exec;
    }
    // Gives the study program time to be launched and to write its line. The count is taken before
    // the second start, so it belongs to the first alone.
    platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.3);
    EXPECT_EQ(studyRuns(), 1);
    {
        auto c = start();
        EXPECT_EQ(activations_, 0);
        EXPECT_TRUE(woken_.empty());
    }
    platform::UserDefaults defaults(kDomain);
    EXPECT_EQ(defaults.stringForKey("WZTLastKnownOSVersion"), "12.4");
    EXPECT_EQ(defaults.stringForKey("WZTAuthorizedAlertsVersion"), "1.0");
    EXPECT_EQ(defaults.stringForKey("WZTAuthorizedEventStatusVersion"), "1.0");
}

// The folder is removed before any start, so an absent companion is passed over and the other two
// still wake.
TEST_F(ShellTest, WithoutEventStatusTwoCompanionsWake) {
    std::filesystem::remove_all(contents_ / "Applications/Orvane Event Status.app");
    auto c = start();
    EXPECT_EQ(woken_.size(), 2u);
}

TEST_F(ShellTest, CompanionVersionsCompareNumerically) {
    // The first start uses up the wakes that come from having nothing stored. Later ones then show
    // only the effect of the changed versions.
    start();
    platform::UserDefaults(kDomain).setObject("WZTAuthorizedAlertsVersion", "1.10");
    // As numbers 1.9 is below the stored 1.10, so nothing wakes, though as text it would rank
    // higher. The later 1.11 is above 1.10 and wakes this one companion.
    setCompanion("Orvane Alerts", "com.test.alerts", "1.9");
    start();
    EXPECT_TRUE(woken_.empty());
    setCompanion("Orvane Alerts", "com.test.alerts", "1.11");
    start();
    EXPECT_EQ(woken_, (std::vector<std::string>{"com.test.alerts vyevent://"}));
    EXPECT_EQ(platform::UserDefaults(kDomain).stringForKey("WZTAuthorizedAlertsVersion"), "1.11");
    // A newer system version forces every companion.
    version_ = {12, 10};
    // 12.10 counts as newer than the stored 12.4 because 10 is above 4; all three companions wake
    // though two of their versions never changed, and the agent is activated again.
    start();
    EXPECT_EQ(woken_.size(), 3u);
    EXPECT_EQ(activations_, 1);
}

// The ordinary start stores 1.0. Version 2.0 then calls for a wake, which fails, and the stored
// entry must be gone rather than hold either version.
TEST_F(ShellTest, AFailedWakeForgetsTheVersion) {
    auto env = environment();
    start();
    setCompanion("Orvane Alerts", "com.test.alerts", "2.0");
    env.wake = [](const std::string&, const std::string&) { return false; };
    WZTApplicationController c(utility_test::qtApplication(), env);
    c.finishLaunching();
    EXPECT_TRUE(platform::UserDefaults(kDomain).objectForKey("WZTAuthorizedAlertsVersion").isNull());
}

TEST_F(ShellTest, LegacySettingsActivateTheAgentOnlyWhenNewer) {
    // A first start activates the agent anyway, so it is done beforehand to leave later
    // activations to the legacy files alone.
    start();
    std::filesystem::path folder = platform::paths::systemApplicationSupport() + "/Velstrand/Device Setup";
    TemporaryHome::write(folder / "Devices.plist", "x");
    // This file keeps its present modification time, far later than the one given to
    // Devices.plist. The next start still activates nothing, so its time must not count.
    TemporaryHome::write(folder / "notes.txt", "x");
    struct utimbuf times{1'700'000'000, 1'700'000'000};
    ::utime((folder / "Devices.plist").c_str(), &times);
    // Stored times are the file's Unix time less 978307200, here 721692800. That equals the time
    // of Devices.plist, and an equal time must not count as newer.
    platform::UserDefaults(kDomain).setObject("WZTLastLegacySettingsImportTime", 1'700'000'000.0 - 978307200.0);
    start();
    EXPECT_EQ(activations_, 0);
    times = {1'700'000'100, 1'700'000'100};
    ::utime((folder / "Devices.plist").c_str(), &times);
    // The file is now 100 seconds newer, so the agent runs once and the stored time moves to
    // 721692900. The start after that finds them equal and stays quiet.
    start();
    EXPECT_EQ(activations_, 1);
    EXPECT_DOUBLE_EQ(platform::UserDefaults(kDomain).doubleForKey("WZTLastLegacySettingsImportTime"),
                     1'700'000'100.0 - 978307200.0);
    start();
    EXPECT_EQ(activations_, 0);
    // An older product's preferences file asks for the import too.
    TemporaryHome::write(platform::paths::userPreferencesFile("com.orvane.workflow.deviceDetails"), "x");
    start();
    EXPECT_EQ(activations_, 1);
}

// Walks the start-up checks through both sides of the space limit and a missing plug-in folder. A
// row with an alert must end terminated, with neither listener nor window; a row without one must
// have both.
TEST_F(ShellTest, StartUpChecks) {
    struct Case {
        std::uint64_t free;
        bool plugIns;
        const char* alert;  // "" none
    };
    // 4,999,999 is refused and 5,000,000 accepted, so the limit itself is enough. The row without
    // plug-ins comes last because the folder is not put back for rows after it.
    const Case cases[] = {
        {4'999'999, true, "Not enough space"},
        {5'000'000, true, ""},
        {10'000'000, false, "Missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        freeSpace_ = c.free;
        if (!c.plugIns) std::filesystem::remove_all(plugIns_);
        auto controller = start();
        // The titles are the texts of the Localizable.strings file written in SetUp, so this also
        // checks that they are looked up there.
        EXPECT_EQ(alerts_, *c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{});
        EXPECT_EQ(controller->listener() != nullptr, !*c.alert);
        EXPECT_EQ(controller->hasTerminated(), *c.alert != '\0');
        EXPECT_EQ(window_ == nullptr, *c.alert != '\0');
    }
}

TEST_F(ShellTest, ALaunchCancelsTheRestoreAndAPlainStartRestores) {
    // Shortens the launch timer's wait so that a brief run of the loop is enough for it to fire.
    platform::TestClock::setScale(0.01);
    {
        auto c = start();
        ASSERT_TRUE(c->hasLaunchTimer());
        // A request with neither device nor options still counts as a launch and must cancel the
        // timer.
        c->launchUtilityForDevice(nullptr, {});
        EXPECT_FALSE(c->hasLaunchTimer());
        // The second block runs the loop for the same time and does see a restore, so a count of 0
        // here means cancelled, not merely late.
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.2);
        EXPECT_EQ(window_->list->restores, 0);
    }
    {
        auto c = start();
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.2);
        EXPECT_FALSE(c->hasLaunchTimer());
        EXPECT_EQ(window_->list->restores, 1);
        EXPECT_GE(window_->activations, 1);
    }
    // The scale is a process-wide setting, so it is put back for the tests that follow.
    platform::TestClock::setScale(1.0);
}

TEST_F(ShellTest, LaunchRequests) {
    auto c = start();
    auto device = WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.7");
    c->launchUtilityForDevice(device, {{"Action", "PrintQuality"}});
    ASSERT_EQ(window_->selections.size(), 1u);
    EXPECT_EQ(window_->selections[0].uri, "socket://10.0.0.7");
    EXPECT_EQ(window_->selections[0].options.find("Action")->stringOr(), "PrintQuality");
    // The global mode drops requests.
    c->setMode(kWZTGlobalMode);
    // The count stays at 1 afterwards: the request is dropped, not queued until the mode changes
    // back.
    c->launchUtilityForDevice(device, {});
    EXPECT_EQ(window_->selections.size(), 1u);
    c->setMode(kWZTUtilityMode);
    // Without parameters there is no task to run, so the mode is unavailable and switchToMode
    // leaves the current one in place.
    EXPECT_FALSE(c->isModeAvailable(kWZTGlobalMode, nullptr));
    c->switchToMode(kWZTGlobalMode, nullptr);
    EXPECT_EQ(c->mode(), kWZTUtilityMode);
    // A get-URL event of the listener ends in the same call.
    c->listener()->handleGetURLEvent("qx90utility://launch?uri=socket%3A%2F%2F10.0.0.8&action=Message%20Center");
    ASSERT_EQ(window_->selections.size(), 2u);
    EXPECT_EQ(window_->selections[1].uri, "socket://10.0.0.8");
}

#ifdef UTILITY_TEST_BUNDLES
// Mode 4 through the shell: the stand-in study runs over the listed devices, launch requests
// wait, and the study's end brings the shell back to mode 1 with the utility window current.
TEST_F(ShellTest, TheGlobalModeRunsAndEndsInModeOne) {
    // The folder is allowed before the bundle is opened, because the test goes on to call code
    // from it.
    platform::Bundle::allowCodeFolder(UTILITY_TEST_BUNDLES);
    auto study = platform::Bundle::open(std::string(UTILITY_TEST_BUNDLES) + "/ProductImprovementStudy.vytask");
    ASSERT_TRUE(study);
    // The exported function returns the script object inside the loaded bundle. Through it the
    // test steers the study: how long it takes, when it ends and which error it gives.
    auto* script = reinterpret_cast<StudyStandInScriptFunction>(study->functionPointerForName("KVRStudyStandInScript"))();
    script->reset();
    script->delay = 0.05;
    auto c = start();
    window_->widget.show();
    const std::vector<std::shared_ptr<WZTDeviceInfo>> devices{WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.1")};
    const platform::Dictionary parameters{
        {std::string(kWZTModeTaskNameKey), std::string(kWZTProductImprovementStudyTaskName)},
        {std::string(kWZTModeDevicesKey), WZTGlobalModeController::modeDevicesValue(devices)}};
    // The same parameters make the global mode available and the utility mode unavailable, so
    // availability depends on what is passed along with the mode.
    EXPECT_TRUE(c->isModeAvailable(kWZTGlobalMode, &parameters));
    EXPECT_FALSE(c->isModeAvailable(kWZTUtilityMode, &parameters));
    EXPECT_EQ(c->currentWindowController(), window_);
    c->switchToMode(kWZTGlobalMode, &parameters);
    EXPECT_EQ(c->mode(), kWZTGlobalMode);
    // The mode changes within the call, but the current window controller follows only later, so
    // the test has to run events until it does.
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return c->currentWindowController() == &c->globalModeController(); }));
    EXPECT_EQ(script->validatedURIs.back(), (std::vector<std::string>{"socket://10.0.0.1"}));
    c->launchUtilityForDevice(devices[0], {});
    EXPECT_TRUE(window_->selections.empty());
    // Ends the study from outside; the return to the utility mode is not immediate either and is
    // waited for.
    script->end(1, {}, {});
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return c->mode() == kWZTUtilityMode; }));
    EXPECT_EQ(c->currentWindowController(), window_);

    // A refusal: the alert's OK, then the old mode again.
    script->errorCode = 4;
    const platform::Dictionary other{
        {std::string(kWZTModeTaskNameKey), std::string(kWZTProductImprovementStudyTaskName)},
        {std::string(kWZTModeDevicesKey),
         WZTGlobalModeController::modeDevicesValue({WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.2")})}};
    // Uses a different device from the first run. With the error code set, the study refuses and
    // an alert appears, and the mode returns only after its first button is clicked.
    c->switchToMode(kWZTGlobalMode, &other);
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return c->globalModeController().alert() != nullptr; }));
    c->globalModeController().alert()->buttons()[0]->click();
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return c->mode() == kWZTUtilityMode; }));
}
#endif

// Only the event store at its shared location opens, and only when the list offers a device. A
// successful open becomes a selection with the "Message Center" action.
TEST_F(ShellTest, OpeningFiles) {
    auto c = start();
    std::string store = platform::paths::usersShared() + "/Orvane/Orvane Event Store/" + std::string(kQzEventStoreFile);
    TemporaryHome::write(store, "");
    EXPECT_FALSE(c->applicationOpenFile(store));  // no device in the list
    window_->list->recent = WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.9");
    // A device is set by now, so this refusal comes from the path alone.
    EXPECT_FALSE(c->applicationOpenFile((home_.path() / "other.vystore").string()));
    // Names the same file by way of "..", so the shell must compare resolved locations and not the
    // raw text.
    std::string indirect = platform::paths::usersShared() + "/Orvane/Orvane Event Store/../Orvane Event Store/" +
                           std::string(kQzEventStoreFile);
    EXPECT_TRUE(c->applicationOpenFile(indirect));
    ASSERT_EQ(window_->selections.size(), 1u);
    EXPECT_EQ(window_->selections[0].options.find("Action")->stringOr(), "Message Center");
    // A file:// request of a second process reaches the same place.
    c->listener()->handleOpenURLRequest("file://" + store);
    EXPECT_EQ(window_->selections.size(), 2u);
}

// An answer of 2 holds the quit open until the allow notice makes the shell ask again. Then 1
// drops the quit and 0 completes it.
TEST_F(ShellTest, QuittingWaitsForTheTasksDecision) {
    struct Case {
        int reAsk;          // the answer after the allow notice
        bool terminates;
    };
    for (const Case& k : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(k.reAsk);
        auto c = start();
        // Without a change the shell would quit at once and never ask the list.
        window_->changed = true;
        window_->list->answer = 2;
        c->terminate();
        EXPECT_TRUE(c->isTerminationPending());
        // Must be set before the post: the notice is handled within that call, as the checks right
        // after it require. The controller's own notification object is passed as the sender.
        window_->list->answer = k.reAsk;
        platform::NotificationCenter::defaultCenter().post(kWZTControllerDoAllowChangesNotification,
                                                           c->controllerNotificationObject());
        EXPECT_FALSE(c->isTerminationPending());
        EXPECT_EQ(c->hasTerminated(), k.terminates);
    }
    // Busy cancels; nothing changed quits at once.
    auto c = start();
    // The new window reports no changes, so being busy is the only reason for the first refusal,
    // and the same call succeeds once it is cleared.
    window_->busy = true;
    c->terminate();
    EXPECT_FALSE(c->hasTerminated());
    window_->busy = false;
    c->terminate();
    EXPECT_TRUE(c->hasTerminated());
}

TEST_F(ShellTest, ACriticalTaskEndingByAMainLoopPerformLetsTheQuitFinish) {
    auto c = start();
    c->criticalTasksGroup().enter();
    // The leave is only queued here. It can run only if terminate() turns the main loop while the
    // group is occupied; a plain blocking wait would never return.
    platform::RunLoop::main()->perform([&c] { c->criticalTasksGroup().leave(); });
    c->terminate();
    EXPECT_TRUE(c->hasTerminated());
    EXPECT_TRUE(c->criticalTasksGroup().isEmpty());
    // The window's settings were stored.
    auto stored = platform::UserDefaults(kDomain).dictionaryForKey("lastWindowSettings");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("isToolbarVisible"));
}

TEST_F(ShellTest, TheExitHandlerRunsAfterTheControllerIsGone) {
    { auto c = start(); }
    // The function is static, as an exit handler can run when no controller exists any more. The
    // test passes if the call returns without a crash.
    WZTApplicationController::waitForUSBChannelsToClose();
    SUCCEED();
}

TEST_F(ShellTest, AboutBoxScreenshot) {
    auto c = start();
    c->showAboutBox();
    WZTPreferencesController* about = c->preferencesController();
    ASSERT_NE(about, nullptr);
    // Joins the localized word with the bundle's short version, "Version" and "1.0.0", with one
    // blank between.
    EXPECT_EQ(about->versionField()->text().toStdString(), "Version 1.0.0");
    EXPECT_EQ(about->copyrightField()->text().toStdString(), "Copyright 2026 Orvane");
    // Set after the dialog has sized itself to its texts, so the picture does not vary with font
    // widths.
    about->aboutWindow()->resize(360, 160);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(about->aboutWindow(), "docs/images/utility-about.png"));
}

// Parts between dots compare as whole numbers, so 9 is below 10 and 04 equals 4. When one version
// runs out of parts first, it is the lower: 12.4 is below 12.4.1, and an empty version is below
// "0".
TEST(VersionCompare, Numerically) {
    EXPECT_LT(WZTCompareVersionsNumerically("1.9", "1.10"), 0);
    EXPECT_GT(WZTCompareVersionsNumerically("1.11", "1.10"), 0);
    EXPECT_EQ(WZTCompareVersionsNumerically("12.04", "12.4"), 0);
    EXPECT_GT(WZTCompareVersionsNumerically("12.4.1", "12.4"), 0);
    EXPECT_LT(WZTCompareVersionsNumerically("", "0"), 0);
}

}  // namespace
