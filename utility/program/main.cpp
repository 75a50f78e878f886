// qx90-utility: the QX90 Utility. One instance per user: a second start hands its request to
// the running one and exits.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common-lib/WZTLaunchURL.h"
#include "platform/gui/Application.h"
#include "platform/ipc/LaunchRequest.h"
#include "utility/app/WZTApplicationController.h"
#include "utility/monitor/WZTMonitorController.h"
#include "utility/monitor/WZTWorkspaceScreenNotices.h"
#include "utility/scripting/WZTScriptCommands.h"

namespace {

void usage() {
    std::fprintf(stderr, "usage: qx90-utility [--url URL | FILE | --script NAME [ARG]]\n");
}

// "file://" + the absolute path, each byte outside the unreserved set and "/" escaped.
std::string fileURL(const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) absolute = path;
    std::string out = "file://";
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t slash = absolute.find('/', start);
        if (slash == std::string::npos) slash = absolute.size();
        out += WZTPercentEncodeQueryValue(std::string_view(absolute).substr(start, slash - start));
        if (slash < absolute.size()) out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // A scripting command goes to the utility (started by the bus when it does not run).
    if (argc >= 2 && std::string(argv[1]) == "--script")
        return WZTRunScriptCommand(std::string(kWZTUtilityBusName), std::vector<std::string>(argv + 2, argv + argc),
                                   stdout, stderr);
    std::vector<std::string> urls, files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--url") {
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            urls.push_back(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] != '-') {
            files.push_back(arg);
        }
    }
    // A running instance takes the request: URLs as they are, files as file:// URLs,
    // and a bare start as Reopen.
    std::vector<std::string> forwarded = urls;
    for (const auto& file : files) forwarded.push_back(fileURL(file));
    if (platform::LaunchRequestClient::forwardToRunningOwner(std::string(kWZTUtilityBusName), forwarded)) return 0;

    platform::gui::Application application(argc, argv);
    // The status strip above the tasks, paused while the screens sleep.
    WZTMonitorController::registerAsMonitorControllerFactory();
    WZTWorkspaceScreenNotices::startWatching();
    WZTApplicationController::Environment environment;
    environment.launchURLs = urls;
    // The scripting commands reach the shell once it exists; requests come only after start.
    WZTApplicationController* shell = nullptr;
    auto scripting = std::make_shared<WZTScriptingHost>();
    scripting->window = [&shell] { return shell ? shell->utilityWindowController() : nullptr; };
    scripting->launch = [&shell](std::shared_ptr<WZTDeviceInfo> device) {
        if (shell) shell->eventListenerQueryToLaunchUtilityForDevice(nullptr, std::move(device), {});
    };
    environment.listener.members = WZTScriptingMembers(scripting);
    WZTApplicationController controller(application, std::move(environment));
    shell = &controller;
    return controller.run(files);
}
