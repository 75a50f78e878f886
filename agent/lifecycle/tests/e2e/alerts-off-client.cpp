// alerts-off-client AGENT SERIAL...: a program on the agent's monitor link that switches the
// pop-up alerts of each device off, the way the alerts program's settings do. Prints
// "off <serial>" per committed change; exits 1 when a commit fails.
#include <iostream>

#include "monitor-link/DMMDeviceMonitorManager.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: alerts-off-client AGENT SERIAL...\n";
        return 2;
    }
    DMMDeviceMonitorManager::Options options;
    options.agentExecutable = argv[1];
    auto manager = DMMDeviceMonitorManager::createWithOptions(options);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        auto proxy = manager->settingsProxyForDevice(argv[i]);
        proxy->setDisplaysAlerts(false);
        platform::Error error;
        if (!proxy->commitAlertSettingsChangesWithError(&error)) {
            std::cout << "error " << argv[i] << " " << error.code() << " " << error.localizedDescription() << std::endl;
            status = 1;
            continue;
        }
        std::cout << "off " << argv[i] << std::endl;
    }
    // The commits are one-way: let them leave before the process ends.
    manager->applicationWillTerminate();
    return status;
}
