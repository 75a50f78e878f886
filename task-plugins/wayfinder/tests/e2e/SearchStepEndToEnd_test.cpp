// labels: e2e
// The search step with Core's real discovery against the simulated QX90 on its standard
// ports, inside the namespaces search-in-namespace.sh makes: one row over Bonjour, one over
// IP; the IP row chosen, re-resolved, validated and its connection cached; both rows gone
// after the simulator quits. Needs SIMPRINTER, SIM_SCENARIO and SIM_ADDRESS.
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
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTTransport.h"
#include "platform/gui/Alert.h"
#include "platform/foundation/Process.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::waitUntil;

namespace {

// A std::string must not be built from a null pointer, so an unset variable becomes an empty
// string. Callers therefore cannot tell unset from empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A file that cannot be opened reads as empty text, so polling may begin before the log has any
// content. The whole file is read again on each call, which also finds text that was written in
// pieces.
bool fileContains(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// Collects the connection names of the rows whose details equal the address. Sorting makes the
// result independent of the order in which rows were discovered, while duplicates stay in, so a
// printer listed twice over Bonjour does not compare equal to the expected pair.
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
    // mkdir also fails when the folder exists, so each run needs a TMPDIR that has no simulator
    // folder yet. This keeps an old log with its ready line from satisfying the wait below.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string log = folder + "/simprinter.log";
    // The simulator writes to this file through its stdout and stderr. Close-on-exec keeps the
    // extra descriptor out of the child, and the test closes its own copy after the spawn because
    // it reads the log by path.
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
    // Discovery starts only after the ready line, so the time the simulator takes to start does
    // not count against the wait for the rows.
    ASSERT_TRUE(waitUntil([&] { return fileContains(log, "simprinter: ready"); }, 30)) << "the simulator did not start";

    auto assistant = WZTAssistantController::create();
    auto step = std::make_shared<WZTDeviceDiscoverySearchAssistantTaskController>();
    ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
    step->joinAssistantWithController(assistant, nullptr);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(step->taskView());
    window.show();
    // Activation is what starts the search. The matching taskWillResignActive at the end stops it,
    // and isDiscovering is checked after both.
    step->taskDidBecameActive();
    ASSERT_TRUE(step->isDiscovering());

    const std::string address = env("SIM_ADDRESS");
    // Listed in sorted order, as rowsAt returns them.
    const std::vector<std::string> expected{"Bonjour", "Network (IP)"};
    // Equality with the whole list means both rows must be present at the same moment, with no
    // third row at that address.
    EXPECT_TRUE(waitUntil([&] { return rowsAt(*step, address) == expected; }, 90))
        << "rows: " << ::testing::PrintToString(rowsAt(*step, address));
    // Every row is a supported QX90.
    for (const auto& row : step->discoveryInfos()) EXPECT_TRUE(step->isDiscoveryInfoSupported(row));

    // Chosen over IP: re-resolved at its address, validated, its connection cached, and the
    // assistant told to move on with -1.
    int ipRow = -1;
    // Both rows show the same address, so the connection name is needed to tell them apart. The
    // index is looked up only now because rows arrive in no fixed order, and -1 remains if the IP
    // row is not there.
    for (std::size_t i = 0; i < step->discoveryInfos().size(); ++i)
        if (step->discoveryInfos()[i]->details() == address &&
            step->discoveryInfos()[i]->connectionName() == std::string("Network (IP)"))
            ipRow = static_cast<int>(i);
    ASSERT_GE(ipRow, 0);
    step->selectRow(ipRow);
    // The 0 means the step has not finished: resolving goes on in the background and its result
    // arrives while waitUntil runs events.
    EXPECT_EQ(step->continueWithSelection(), 0);
    EXPECT_EQ(step->validationKind(), WZTDeviceDiscoverySearchAssistantTaskController::ValidationKind::Resolving);
    // Both conditions are needed, since the connection must be in the cache and the validation
    // must also have ended before the continue block is examined. On a timeout the text of the
    // shown alert explains the failure.
    EXPECT_TRUE(waitUntil([&] {
        return assistant->cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey) != nullptr &&
               step->validationKind() == WZTDeviceDiscoverySearchAssistantTaskController::ValidationKind::None;
    }, 90)) << "alert: " << (step->shownAlert() ? step->shownAlert()->informativeText().toStdString() : "none");
    const auto& block = assistant->assistantWorkflowManager()->continueBlock();
    // An assertion rather than an expectation, so an empty block ends the test here instead of
    // being called on the next line.
    ASSERT_TRUE(block);
    EXPECT_EQ(block(), -1);
    auto connection = assistant->cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey);
    ASSERT_TRUE(connection);
    EXPECT_NE(connection->deviceInfo()->uri().find(address), std::string::npos) << connection->deviceInfo()->uri();
    EXPECT_EQ(connection->serialNumber(), "SIMQX90000001");

    // The control program is taken from the simulator's own folder, and the shared state path is
    // how it finds this instance.
    const std::string ctl = std::filesystem::path(env("SIMPRINTER")).parent_path() / "simprinterctl";
    auto quit = platform::process::spawn(ctl, {ctl, "--state", state, "quit"});
    ASSERT_TRUE(quit);
    // The control program is waited for first, then the simulator itself. Once both waits return
    // the printer is really gone, so rows seen after that can only be ones the step has not
    // removed yet.
    EXPECT_EQ(platform::process::wait(*quit), 0);
    (void)platform::process::wait(*pid);
    // The step has to stay active during this wait, because it is the running discovery that
    // notices the printer has left.
    EXPECT_TRUE(waitUntil([&] { return rowsAt(*step, address).empty(); }, 90))
        << "still listed: " << ::testing::PrintToString(rowsAt(*step, address));
    step->taskWillResignActive();
    EXPECT_FALSE(step->isDiscovering());
}

}  // namespace
