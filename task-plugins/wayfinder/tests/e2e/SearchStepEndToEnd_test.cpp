// labels: e2e
// The search step with Core's real discovery against the simulated QX90 on its standard
// ports, inside the namespaces search-in-namespace.sh makes: one row over Bonjour, one over
// IP, both gone after the simulator quits. Needs SIMPRINTER, SIM_SCENARIO and SIM_ADDRESS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QVBoxLayout>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "common-lib/WZTAssistantController.h"
#include "platform/foundation/Process.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::waitUntil;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool fileContains(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

std::vector<std::string> rowsAt(WZTDeviceDiscoverySearchAssistantTaskController& step, const std::string& address) {
    std::vector<std::string> out;
    for (const auto& row : step.discoveryInfos())
        if (row->details() == address) out.push_back(row->connectionName().value_or("?"));
    if (std::getenv("WAYFINDER_E2E_VERBOSE"))
        for (const auto& row : step.discoveryInfos()) std::fprintf(stderr, "row %s\n", row->description().c_str());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SearchStepEndToEnd, TheSimulatedQX90IsListedOverBonjourAndIPAndGoesWhenItQuits) {
    ASSERT_FALSE(env("SIMPRINTER").empty()) << "run through search-in-namespace.sh";
    const std::string folder = env("TMPDIR") + "/simulator";
    const std::string state = folder + "/state";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string log = folder + "/simprinter.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    platform::process::SpawnOptions options;
    options.stdoutFd = fd;
    options.stderrFd = fd;
    auto pid = platform::process::spawn(env("SIMPRINTER"),
                                        {env("SIMPRINTER"), "--scenario", env("SIM_SCENARIO"), "--state", state,
                                         "--address", env("SIM_ADDRESS"), "--ports", "9100,80,161"},
                                        options);
    ::close(fd);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitUntil([&] { return fileContains(log, "simprinter: ready"); }, 30)) << "the simulator did not start";

    auto assistant = WZTAssistantController::create();
    auto step = std::make_shared<WZTDeviceDiscoverySearchAssistantTaskController>();
    ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
    step->joinAssistantWithController(assistant, nullptr);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(step->taskView());
    window.show();
    step->taskDidBecameActive();
    ASSERT_TRUE(step->isDiscovering());

    const std::string address = env("SIM_ADDRESS");
    const std::vector<std::string> expected{"Bonjour", "Network (IP)"};
    EXPECT_TRUE(waitUntil([&] { return rowsAt(*step, address) == expected; }, 90))
        << "rows: " << ::testing::PrintToString(rowsAt(*step, address));
    // Every row is a supported QX90.
    for (const auto& row : step->discoveryInfos()) EXPECT_TRUE(step->isDiscoveryInfoSupported(row));

    const std::string ctl = std::filesystem::path(env("SIMPRINTER")).parent_path() / "simprinterctl";
    auto quit = platform::process::spawn(ctl, {ctl, "--state", state, "quit"});
    ASSERT_TRUE(quit);
    EXPECT_EQ(platform::process::wait(*quit), 0);
    (void)platform::process::wait(*pid);
    EXPECT_TRUE(waitUntil([&] { return rowsAt(*step, address).empty(); }, 90))
        << "still listed: " << ::testing::PrintToString(rowsAt(*step, address));
    step->taskWillResignActive();
    EXPECT_FALSE(step->isDiscovering());
}

}  // namespace
