// A test host: the real settings store and connection, with main-thread hooks that
// print one line per call ("change <n> <feature> <serial>", ...). Prints "ready" once
// the name is taken; exits 3 when the name is taken by another host. An added alert
// observer is watched ("observer died" once its client is gone) and called back at once
// with one alert per identifier asked for ("observer add <serial> <ids...>").
#include <cstdio>
#include <iostream>
#include <memory>

#include "agent/connection/QzDeviceMonitorConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/system/ProcessList.h"

namespace {

class PrintingEffects : public agent::QzFeatureSettingsEffects {
public:
    void post(std::function<void()> task) override { platform::RunLoop::main()->perform(std::move(task)); }
    void noteSettingsDidChange(int change, const std::string& feature, const std::string& serial) override {
        say("change " + std::to_string(change) + " " + feature + " " + serial);
    }
    void noteScanningToComputerDisabled(const std::string& serial) override { say("scan-disabled " + serial); }
    void stopMonitoringDevice(const std::string& serial) override { say("stop " + serial); }
    void preserveScanHostDestinations(const std::string& serial) override { say("preserve " + serial); }

    static void say(const std::string& line) { std::cout << line << std::endl; }
};

class CallingBackObservers : public agent::QzAlertObserverEffects {
public:
    void addObserver(const std::shared_ptr<agent::QzDistantAlertObserver>& observer, const std::string& serial,
                     const std::set<std::string>& alerts) override {
        std::string line = "observer add " + serial;
        platform::Dictionary report;
        std::uint64_t sequence = 0;
        for (const std::string& id : alerts) {
            line += " " + id;
            report.set(id, platform::Value(platform::Dictionary{{"localizationID", platform::Value(id)},
                                                                {"sequenceNumber", platform::Value(++sequence)}}));
        }
        PrintingEffects::say(line);
        observer->watch();
        observers_.push_back(observer);
        (void)observer->device(serial, report);
    }
    void removeAlertsObserver(const std::shared_ptr<agent::QzDistantAlertObserver>& observer,
                              const std::string& serial) override {
        PrintingEffects::say("observer remove " + serial + " " + observer->busName());
    }

private:
    std::vector<std::shared_ptr<agent::QzDistantAlertObserver>> observers_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string user = argc > 1 ? argv[1] : platform::process::userName();
    auto defaults = std::make_shared<platform::UserDefaults>(std::string(agent::kQzDeviceMonitorDefaultsDomain));
    auto store = std::make_shared<agent::QzFeatureSettingsStore>(defaults, std::make_shared<PrintingEffects>());
    store->loadSettings();
    agent::QzDeviceMonitorConnection connection(store, user);
    connection.setAlertObserverEffects(std::make_shared<CallingBackObservers>());
    auto deaths = platform::NotificationCenter::defaultCenter().addObserver(
        agent::kQzDistantObserverConnectionDidDieNotification, nullptr,
        [](const platform::Notification&) { PrintingEffects::say("observer died"); });
    platform::Error error;
    if (!connection.start(&error)) {
        std::cerr << "cannot register: " << error.localizedDescription() << std::endl;
        return 3;
    }
    PrintingEffects::say("ready");
    // A mode without sources returns at once: a timer keeps the loop waiting until killed.
    auto keepAlive = platform::Timer::create(platform::kDistantFuture, {}, [](platform::Timer&) {});
    platform::RunLoop::main()->addTimer(keepAlive, platform::kDefaultRunLoopMode);
    platform::RunLoop::main()->run();
    return 0;
}
