// The finishing steps' device-side rules: closing a network backend's input and the
// time stamp of a cancel at the device.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "outside/driver-core/ATLCSDeviceInfoStorage.h"
#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDFilterOperation.h"
#include "raster-filter/process/ARDJobSteps.h"
#include "outside/driver-core/ComOrvaneVUZSystemInfo.h"
#include "outside/driver-core/TLCSNames.h"
#include "raster-filter/process/ARDPrinterInfo.h"
#include "raster-filter/process/ARDStatusEvent.h"
#include "raster-filter/process/ATLCSDeviceInfoStorageRDFilterContextExtension.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
// Checks what job steps do at the device: which URIs count as network backends, what closing one
// does to standard output, what a cancel stores and how long a silent device may hold up the
// start. contextForURI builds a context for a given device URI. The cancel tests put a storage
// from a temporary folder into the context and read the time stamp back from it. The start test
// hands a page to a step, serves the step's queue and reports events through the job operation.
const std::string kPPD = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";

std::shared_ptr<ARDFilterContext> contextForURI(const std::string& uri) {
    ComOrvaneATLCUPSEnvironment::Environment variables{{"PPD", kPPD}, {"DEVICE_URI", uri}, {"PRINTER", "QX90-steps"}};
    auto environment = ComOrvaneATLCUPSEnvironment::environmentWithArguments(
        {"Rastrel", "1", "user", "title", "1", "PageSize=4x6"}, variables);
    return ARDFilterContext::contextWithEnvironment(environment);
}

TEST(ARDFinishSessionOperation, NetworkBackendsAreKnownBySchemeOrServiceType) {
    // ipps and socket don't count here, so the rule goes by exact scheme names and not by whether
    // a network is used; for dnssd the service type, _ipp or _printer, decides.
    struct Case {
        const char* uri;
        bool network;
    } cases[] = {
        {"ipp://printer.local/ipp/print", true},
        {"lpd://10.0.0.2/queue", true},
        {"dnssd://QX90._ipp._tcp.local/", true},
        {"dnssd://QX90._printer._tcp.local/", true},
        {"ipps://printer.local/ipp/print", false},
        {"usb://Orvane/QX90?serial=1", false},
        {"socket://127.0.0.1:9100", false},
        {"file:///tmp/out.prn", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ARDFinishSessionOperation::isNetworkBackendURI(c.uri), c.network) << c.uri;
}

// In a child, so the test's own standard output stays as it is.
TEST(ARDFinishSessionOperation, ClosingANetworkBackendEndsItsInputAndLeavesNullOnOne) {
    struct Case {
        const char* uri;
        bool closed;
    } cases[] = {{"ipp://printer.local/ipp/print", true}, {"usb://Orvane/QX90?serial=1", false}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // Standard output becomes the pipe, as it is for a filter that feeds a backend. The
            // two original ends are then closed so that descriptor 1 is the child's last write
            // end, and closing it ends the data.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            auto step = ARDFinishSessionOperation::operationWithContext(contextForURI(c.uri), nullptr);
            step->closeBackend();
            struct stat one {}, null {};
            fstat(1, &one);
            stat("/dev/null", &null);
            const bool isNull = S_ISCHR(one.st_mode) && one.st_rdev == null.st_rdev;
            // Tell the parent through the exit status; the pipe stays open when not closed.
            if (!c.closed) sleep(1);
            // _exit leaves without running the test program's exit handlers or flushing buffers
            // copied by fork, which could otherwise print twice.
            _exit(isNull ? 10 : 20);
        }
        // As long as the parent holds a write end, its read can't report the end of the data.
        close(fds[1]);
        // The backend's end sees the end of the data at once only when it was closed.
        pollfd p{fds[0], POLLIN, 0};
        // The open case gets no event in 300 ms, because the child sleeps for a second before its
        // exit drops the write end. A closed pipe ends the poll early, on Linux with POLLHUP even
        // though just POLLIN was asked for.
        const int ready = poll(&p, 1, 300);
        char byte;
        const bool ended = ready == 1 && read(fds[0], &byte, 1) == 0;
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        EXPECT_EQ(ended, c.closed) << c.uri;
        EXPECT_EQ(WEXITSTATUS(status), c.closed ? 10 : 20) << c.uri;
    }
}

TEST(ARDFilterOperation, ACancelAtTheDeviceSavesItsTimeStamp) {
    const fs::path dir = fs::temp_directory_path() / ("steps-storage-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto context = contextForURI("usb://Orvane/QX90?serial=1");
    auto storage = ATLCSDeviceInfoStorage::storageWithQueueName("QX90-steps", dir.string());
    ASSERT_TRUE(storage);
    context->setDeviceInfoStorage(storage);
    auto job = ARDFilterOperation::operationWithContext(context);
    EXPECT_EQ(timeStampForLastCanceledJob(*storage), 0.0);
    // The stored time counts from another epoch than time(), so the constant is subtracted. The
    // bounds below leave one second before and five after, since time() gives whole seconds and
    // the cancel takes a moment.
    const double before = static_cast<double>(time(nullptr)) - kRDAbsoluteTimeIntervalSince1970;
    job->handleHWCancel();
    EXPECT_EQ(job->jobState(), RDJobStateHWCancel);
    EXPECT_TRUE(job->isCanceling());
    const double saved = timeStampForLastCanceledJob(*storage);
    EXPECT_GE(saved, before - 1);
    EXPECT_LE(saved, before + 5);
    job->cleanup();
    fs::remove_all(dir);
}

TEST(ARDFilterOperation, ASoftwareCancelSavesNoTimeStampWithoutPrinterInformation) {
    const fs::path dir = fs::temp_directory_path() / ("steps-storage-sw-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // An installation without printer information (the build tree holds the QX90's).
    setenv("ORVANE_PREFIX", dir.c_str(), 1);
    auto context = contextForURI("usb://Orvane/QX90?serial=1");
    auto storage = ATLCSDeviceInfoStorage::storageWithQueueName("QX90-steps", dir.string());
    context->setDeviceInfoStorage(storage);
    auto job = ARDFilterOperation::operationWithContext(context);
    job->handleSWCancel();
    EXPECT_EQ(job->jobState(), RDJobStateSWCancel);
    // A device cancel stored a time in the test above; here the value stays 0.0, which means that
    // none was saved.
    EXPECT_EQ(timeStampForLastCanceledJob(*storage), 0.0);
    job->cleanup();
    unsetenv("ORVANE_PREFIX");
    fs::remove_all(dir);
}

// A printer that wants errors resolved before a job starts, and a device that
// answers with no state at all.
TEST(ARDStartJobOperation, ASilentDeviceHoldsTheJobStartOnlyForABoundedTime) {
    const fs::path dir = fs::temp_directory_path() / ("steps-resolve-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/data/printer-info/QX90.xml");
    std::stringstream xml;
    xml << in.rdbuf();
    // The copied description differs in one flag: the expression turns the false after the
    // attribute name into true. The check after loading would fail if the text had not been found.
    std::ofstream(dir / "QX90.xml") << std::regex_replace(
        xml.str(), std::regex(R"(needs-resolve-error-before-job-start">false)"),
        "needs-resolve-error-before-job-start\">true");
    auto info = ARDPrinterInfo::printerInfoWithRepositoryURL((dir / "QX90.xml").string(), std::string("QX90"),
                                                             ComOrvaneVUZSystemInfo::platform());
    ASSERT_TRUE(info && info->isErrorResolvingNeededForStartingJob());
    platform::Dictionary parameters;
    parameters.set(std::string(kTLCSStatusScenarioPathKey), std::string(TEST_DATA_DIR) + "/e2e/silent-device.plist");
    parameters.set(std::string(kTLCSStateTablePathKey),
                   std::string(ORVANE_SOURCE_DIR) + "/data/device-status/states.plist");
    auto status = ATLCSDeviceStatus::deviceStatusWithURI("usb://Orvane/QX90?serial=1", parameters);
    ASSERT_TRUE(status && status->isStatusSupported());
    // The wait is shortened to 0.2 seconds, well within the two-second deadline below. The setting
    // is static and outlives this test, so it has to be put back at the end.
    ARDStartJobOperation::setFirstStatusWaitInterval(0.2);

    struct Case {
        const char* event;  // reported before the wait ends; null: none
        bool startsAfterTheWait;
    } cases[] = {{nullptr, true}, {"blocked", false}};
    for (const Case& c : cases) {
        auto context = contextForURI("usb://Orvane/QX90?serial=1");
        context->setPrinterInfo(info);
        context->setDeviceStatus(status);
        auto job = ARDFilterOperation::operationWithContext(context);
        auto page = std::make_shared<ARDRasterPage>();
        page->pageNumber = 1;
        auto step = ARDStartJobOperation::operationWithPage(page, context, job);
        auto queue = ARDOperationQueue::queue();
        // An idle queue starts the step within this call, so the step is already waiting when the
        // event is set below.
        ASSERT_TRUE(queue->enqueueOperation(step, ARDOperation::CompletionCall{
                                                      [](const std::shared_ptr<ARDOperation>&,
                                                         const ARDOperation::Results&) {},
                                                      0, "test"}));
        if (c.event) {
            platform::Dictionary attributes;
            attributes.set(std::string(kRDEventJobStateKey), std::string(c.event));
            job->setLastEvent(ARDStatusEvent::eventWithAttributes(attributes));
        }
        // With no event the step completes after about 0.2 seconds; with "blocked" the loop runs
        // to the deadline and the step must still be open.
        const auto deadline = platform::Clock::now() + std::chrono::seconds(2);
        while (!step->isCompleted() && platform::Clock::now() < deadline) queue->runLoop()->runMode(queue->runMode(), 0.05);
        EXPECT_EQ(step->isCompleted(), c.startsAfterTheWait) << (c.event ? c.event : "silent");
        if (!c.startsAfterTheWait) {
            // The blocking state clears: the job starts.
            platform::Dictionary attributes;
            attributes.set(std::string(kRDEventJobStateKey), std::string("running"));
            // The event goes to the job operation as if the status reporter had sent it, and the
            // step must complete within this call, with no further pass of the loop.
            job->statusReporterDidReportEvent(*context->statusReporter(), ARDStatusEvent::eventWithAttributes(attributes));
            EXPECT_TRUE(step->isCompleted());
        }
        queue->cancelOperations();
        job->cleanup();
    }
    ARDStartJobOperation::setFirstStatusWaitInterval(kRDFirstStatusWaitInterval);
    fs::remove_all(dir);
}

}  // namespace
