// A test host: the real settings store and connection, with main-thread hooks that
// print one line per call ("change <n> <feature> <serial>", ...). Prints "ready" once
// the name is taken; exits 3 when the name is taken by another host.
#include <cstdio>
#include <iostream>
#include <memory>

#include "agent/QzDeviceMonitorConnection.h"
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

}  // namespace

int main(int argc, char** argv) {
    const std::string user = argc > 1 ? argv[1] : platform::process::userName();
    auto defaults = std::make_shared<platform::UserDefaults>(std::string(agent::kQzDeviceMonitorDefaultsDomain));
    auto store = std::make_shared<agent::QzFeatureSettingsStore>(defaults, std::make_shared<PrintingEffects>());
    store->loadSettings();
    agent::QzDeviceMonitorConnection connection(store, user);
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
