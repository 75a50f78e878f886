// A program with a product-status alert observer, for the monitor-link suites:
//   monitor-link-observer-client <user> <fake start> <serial> <alert id>...
// adds the observer (starting the agent if needed), prints "alert <serial> <id> <sequence>"
// per alert the agent reports, on its main run loop, and stays until killed.
#include <iostream>

#include "monitor-link/DMMDeviceMonitorManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace {

class PrintingObserver : public WZTProductStatusAlertsObserver {
public:
    void device(const std::string& serial, const platform::Dictionary& alerts) override {
        for (const auto& [id, record] : alerts)
            std::cout << "alert " << serial << " " << id << " " << record["sequenceNumber"].toInt() << std::endl;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    DMMDeviceMonitorManager::Options options;
    options.userName = argv[1];
    options.agentExecutable = argv[2];
    auto manager = DMMDeviceMonitorManager::createWithOptions(options);
    std::set<std::string> alerts;
    for (int i = 4; i < argc; ++i) alerts.insert(argv[i]);
    auto observer = std::make_shared<PrintingObserver>();
    manager->addRunLoop(platform::RunLoop::main(), std::string(platform::kDefaultRunLoopMode));
    manager->addObserver(observer, argv[3], alerts);
    std::cout << "added" << std::endl;
    auto keepAlive = platform::Timer::create(platform::kDistantFuture, {}, [](platform::Timer&) {});
    platform::RunLoop::main()->addTimer(keepAlive, platform::kDefaultRunLoopMode);
    platform::RunLoop::main()->run();
    return 0;
}
