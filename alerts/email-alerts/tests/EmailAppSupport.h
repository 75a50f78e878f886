// The e-mail program's delegate with events from a table, a recording sendmail stand-in and
// settings that mail every device.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "EmailTestSupport.h"
#include "email-alerts/QzEmailAlertAppDelegate.h"
#include "email-alerts/QzMailScript.h"
#include "platform/foundation/RunLoop.h"

namespace email_test {

// Runs the main run loop in slices of 0.02 s, so work posted to it gets done while the test waits.
// The condition is tested before the time limit in each round, so a result that arrives in the
// last slice still counts. False means the time ran out.
inline bool runUntil(const std::function<bool()>& done, double seconds = 30) {
    auto loop = platform::RunLoop::main();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (!done()) {
        if (platform::Clock::now() > deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, platform::secondsToDuration(0.02), true);
    }
    return true;
}

// A folder that cannot be opened counts as 0 files, since the error code form of the iterator
// reports the failure without throwing.
inline std::size_t filesEndingIn(const std::string& folder, const std::string& suffix) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        n += e.path().string().size() >= suffix.size() && e.path().string().ends_with(suffix);
    return n;
}

// The callbacks from options() capture this fixture, so it must outlive the delegates made with
// them.
class AppFixture {
public:
    // The output folder lies in the private home and disappears with it. A status left in the
    // environment by an earlier test is removed, so the fake program starts without a forced
    // result.
    AppFixture() {
        out = home.path() + "/out";
        ::mkdir(out.c_str(), 0700);
        ::setenv("FAKE_SENDMAIL_OUT", out.c_str(), 1);
        ::unsetenv("FAKE_SENDMAIL_STATUS");
    }
    QzEmailAlertAppDelegate::Options options() {
        QzEmailAlertAppDelegate::Options o;
        o.serveLaunchRequests = false;
        o.installSignals = false;
        // Counts instead of ending the process. The count runs on across delegates made from one
        // fixture.
        o.terminate = [this] { ++terminations; };
        o.eventWithEventID = [this](const std::string& id) -> std::shared_ptr<QzEvent> {
            auto it = events.find(id);
            return it == events.end() ? nullptr : it->second;
        };
        // Delegates from one fixture share this settings domain, which is how a second one sees
        // what the first has recorded.
        o.manager.defaultsDomain = "com.orvane.events.emailalerts.apptest";
        o.manager.settingsForDevice = [](const std::string&) {
            platform::Array to{platform::Dictionary{{"Name", "Ann"}, {"EmailID", "ann@example.com"}}};
            return std::optional<QzMailManager::Settings>(QzMailManager::Settings{true, to});
        };
        o.manager.alertForEvent = [](const std::shared_ptr<QzEvent>& e) {
            return std::make_unique<QzInkLevelAlert>(e, offlineAlertOptions());
        };
        o.manager.script = std::make_shared<QzMailScript>(std::string(EMAIL_TEST_DATA "/fake-sendmail"), "alerts@example.com");
        return o;
    }
    // Stores the event in the table that eventWithEventID reads and returns its ID, ready to be
    // passed to url().
    std::string add(const EventSpec& spec) {
        auto e = makeEvent(spec);
        events[e->identifier()] = e;
        return e->identifier();
    }
    static std::string url(const std::string& id) {
        return "vyevent://localhost/com.orvane.devicemonitor.action.alert.email?event-id=" + id;
    }

    PrivateHome home;
    std::string out;
    int terminations = 0;
    std::map<std::string, std::shared_ptr<QzEvent>> events;
};

}  // namespace email_test
