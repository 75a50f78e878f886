// Showing a device in the tasks pane: from selectDevice:launchOptions:printerConnection:
// modelDescription: until the grid is painted, with 40 stand-in tasks beside one (each with
// the landing page too, so both show the grid), bundles already loaded, in the same run against a
// simulated QX90 on loopback. Rounds alternate which side goes first; the result is each
// round's ratio (40 / 1) and their median, with the load average before and after.
//
// Usage: utility_select_device [rounds (default 7)] [selections per round (default 20)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Application.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::shared_ptr<platform::Bundle> sourceBundle(const QTemporaryDir& dir) {
    namespace fs = std::filesystem;
    const fs::path contents = fs::path(dir.path().toStdString()) / "Bench Utility" / "Contents";
    fs::create_directories(contents);
    std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                              "<key>CoreCompatibility</key><string>1</string></dict></plist>\n";
    fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "utility" / "resources", contents / "Resources");
    return platform::Bundle::open(contents.parent_path().string());
}

platform::Dictionary model(int plugins) {
    platform::Array list;
    for (int i = 0; i < plugins; ++i)
        list.emplace_back(platform::Dictionary{{std::string(kDeviceConfigPluginNameKey), "StandInNormal"}});
    return {{std::string(kDeviceConfigPluginsKey), platform::Value(list)}};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    int selections = argc > 2 ? std::atoi(argv[2]) : 20;
    if (rounds < 5) rounds = 5;
    if (selections < 2) selections = 2;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    platform::gui::Application app(qtArgc, argv);
    QTemporaryDir dir;
    utility::setResourceBundle(sourceBundle(dir));
    platform::Bundle::allowCodeFolder(UTILITY_TEST_BUNDLES);

    devicetest::SimulatedDevice device;
    auto record = WZTDeviceInfo::deviceInfoWithURI("simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" +
                                                   std::to_string(device.httpPort()));
    auto connection = WZTTransport::transportWithDeviceInfo(record);
    auto host = std::dynamic_pointer_cast<WZTTasksHostController>(
        WZTBaseViewController::controllerWithClassName("WZTTasksHostController", {}));
    if (!host) return 1;
    QWidget window;
    window.resize(241 + 600, 560);
    host->view()->setParent(&window);
    host->view()->setGeometry(241, 0, 600, 560);
    window.show();

    // Plus the landing page each, so both show the grid.
    const platform::Dictionary many = model(40), one = model(1);
    auto selectNs = [&](const platform::Dictionary& description, int times) {
        std::chrono::duration<double, std::nano> spent{};
        for (int i = 0; i < times; ++i) {
            auto start = Clock::now();
            host->selectDevice(record, {}, connection, description);
            QPixmap painted = host->view()->grab();
            spent += Clock::now() - start;
            (void)painted;
            // Untimed: the pass ends as in the program, releasing the replaced controllers and
            // the posted events; without it they pile up over the run and skew the 40-task side.
            QCoreApplication::processEvents();
        }
        return spent.count() / times;
    };
    // Loads the bundles and the device's status once, outside the rounds.
    selectNs(many, 2);
    selectNs(one, 2);
    std::printf("tasks shown: %zu beside %zu\n", static_cast<std::size_t>(40), static_cast<std::size_t>(1));
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::printf("%d selections per side per round (ns per selection)\n", selections);
    std::printf("round  first     40 tasks      1 task   ratio\n");
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        const bool manyFirst = r % 2 == 0;
        if (manyFirst) {
            a = selectNs(many, selections);
            b = selectNs(one, selections);
        } else {
            b = selectNs(one, selections);
            a = selectNs(many, selections);
        }
        ratios.push_back(a / b);
        std::printf("%5d  %-8s %11.0f %11.0f  %6.2f\n", r + 1, manyFirst ? "40" : "1", a, b, a / b);
    }
    const double m = median(ratios);
    std::printf("median ratio (40 / 1): %.2f  goal <= 3.00: %s\n", m, m <= 3.0 ? "met" : "NOT MET");
    std::printf("load average after: %s\n", loadAverage().c_str());
    host->willUninstall();
    return 0;
}
