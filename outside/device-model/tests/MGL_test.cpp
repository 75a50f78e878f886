// labels: e2e
// MGL objects over real SNMP: the simulator run as a program on free loopback ports.
#include "device-model/ADMMGLAccess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "SimulatedDevice.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// simprinter as a program, on ports it picks itself, in a folder of its own.
class SimPrinterProcess {
public:
    // Each early return leaves endpoints_ empty, and ready() reports that as a failed start. The
    // folder name has spaces in it, so the paths handed to the program do too. mkdtemp writes the
    // final name over the X's in place, which is why the pattern is a writable string.
    SimPrinterProcess() {
        std::string pattern = (std::filesystem::temp_directory_path() / "device model sim XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) ? pattern : "";
        int fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of started programs; the simulator
        // gets the write end as its standard output only.
        if (root_.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = fds[1];
        std::vector<std::string> env;
        // The inherited entry is dropped, because with two entries of the same name it would be up
        // to the reader which one counts. The 24 characters compared include the equals sign, so a
        // longer variable name does not match.
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");  // never the machine's avahi
        options.environment = env;
        pid_ = platform::process::spawn(SIMPRINTER_PROGRAM,
                                        {"simprinter", "--scenario", ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist", "--state",
                                         root_ + "/state", "--ports", "auto"},
                                        options)
                   .value_or(-1);
        ::close(fds[1]);
        // The parent's write end is closed by now, so if the program dies early the read returns 0
        // and the loop ends instead of waiting for a line that cannot come.
        std::string out;
        while (out.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            // The 30 seconds apply to each wait for more output, not to the loop as a whole, since
            // the line may arrive in pieces.
            if (::poll(&p, 1, 30000) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // A search from position 0 tests for a prefix, so any other first line counts as a failed
        // start. The endpoints are read only after the ready line has been seen.
        if (out.rfind("simprinter: ready", 0) != 0) return;
        auto endpoints = platform::PropertyList::readFile(root_ + "/state/endpoints.plist");
        if (endpoints && endpoints->dictionary()) endpoints_ = *endpoints->dictionary();
    }
    ~SimPrinterProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // The child is waited for before its folder is deleted, so it is not still writing
            // there, and it does not stay behind as a zombie.
            platform::process::wait(pid_);
        }
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool ready() const { return !endpoints_.empty(); }
    // The ports are the ones the program chose and wrote to its endpoints, so this is of use only
    // after ready() has returned true.
    std::shared_ptr<ADMServiceInfo> record() const {
        platform::Dictionary params{{"IPAddress", "127.0.0.1"}, {"SNMPPort", xdm::at(endpoints_, "SNMPPort")},
                                    {"HTTPPort", xdm::at(endpoints_, "HTTPPort")}};
        return ADMServiceInfo::serviceInfoWithSpec({{"URI", xdm::at(endpoints_, "DeviceURI")}, {"connectionType", "IP"}, {"params", params}});
    }
    // The file is read afresh at each call; if it cannot be opened, the result is an empty string.
    std::string actionLog() const {
        std::ifstream in(root_ + "/state/actions.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string root_;
    pid_t pid_ = -1;
    platform::Dictionary endpoints_;
};

TEST(MGLTest, FaxArchiveHostNameIsReadAndSet) {
    SimPrinterProcess sim;
    ASSERT_TRUE(sim.ready());
    auto access = ADMMGLServiceFactory().MGLAccessProviderWithServiceInfo(sim.record());
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->isAvailable());
    platform::Error error;
    auto firmware = access->performRequest(ADMMGLRequest(std::string(kMGLFirmwareRevisionOID)), &error);
    ASSERT_TRUE(firmware) << error.localizedDescription();
    EXPECT_EQ(firmware->stringValue(), "QX90.2026.11");

    // The new name is set through the blocking call and then read back through the scheduled one,
    // so both routes have to agree on the value.
    auto set = access->performRequest(
        ADMMGLMutableRequest(std::string(kMGLFaxArchiveHostNameOID), ADMMGLValue(std::string("archive.example"))), &error);
    ASSERT_TRUE(set) << error.localizedDescription();
    auto loop = platform::RunLoop::current();
    std::optional<ADMMGLValue> read;
    // Kept apart from the value, because a failed request calls back without one and the loop must
    // end then as well. The callback holds both variables by reference, so the loop has to run
    // before they go out of scope.
    bool answered = false;
    access->scheduleRequest(std::make_shared<ADMMGLRequest>(std::string(kMGLFaxArchiveHostNameOID)), loop,
                            platform::kDefaultRunLoopMode, [&](const std::optional<ADMMGLValue>& v, const platform::Error&) {
                                read = v;
                                answered = true;
                            });
    ASSERT_TRUE(devicetest::runLoopUntil(loop, [&] { return answered; }));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stringValue(), "archive.example");
}

TEST(MGLTest, RefusalsAreErrors) {
    SimPrinterProcess sim;
    ASSERT_TRUE(sim.ready());
    auto access = ADMMGLServiceFactory().MGLAccessProviderWithServiceInfo(sim.record());
    ASSERT_TRUE(access);
    // The first three are sets the device turns down: a read-only object, the integer 7 where text
    // belongs, and 300 characters. The last two are reads: a well-formed identifier the device
    // does not know is a bad answer, while "1.x" is not an identifier and counts as a bad
    // argument.
    const struct {
        const char* what;
        std::shared_ptr<ADMMGLRequest> request;
        long long code;
    } cases[] = {
        {"read-only object", std::make_shared<ADMMGLMutableRequest>(std::string(kMGLFirmwareRevisionOID), ADMMGLValue(std::string("x"))),
         kDMErrorDeviceRefused},
        {"wrong type", std::make_shared<ADMMGLMutableRequest>(std::string(kMGLFaxArchiveHostNameOID), ADMMGLValue(std::int64_t{7})),
         kDMErrorDeviceRefused},
        {"too long", std::make_shared<ADMMGLMutableRequest>(std::string(kMGLFaxArchiveHostNameOID), ADMMGLValue(std::string(300, 'h'))),
         kDMErrorDeviceRefused},
        {"unknown object", std::make_shared<ADMMGLRequest>("9.9.9.0"), kDMErrorBadAnswer},
        {"not an object identifier", std::make_shared<ADMMGLRequest>("1.x"), kDMErrorBadArgument},
    };
    for (const auto& c : cases) {
        // A new error for each case, so that a code left by the one before cannot pass for this
        // one's.
        platform::Error error;
        EXPECT_FALSE(access->performRequest(*c.request, &error)) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what << ": " << error.localizedDescription();
    }
    // A wrong community is answered by silence: a time-out.
    auto wrong = ADMMGLAccess::accessWithServiceInfo(sim.record(), {{"ReadCommunity", "guess"}, {std::string(kDMParameterOperationTimeoutKey), 0.4}});
    ASSERT_TRUE(wrong);
    platform::Error error;
    // The same read succeeds in the first test with the record's own settings, so the object and
    // the device are known to answer.
    EXPECT_FALSE(wrong->performRequest(ADMMGLRequest(std::string(kMGLFirmwareRevisionOID)), &error));
    EXPECT_EQ(error.code(), kDMErrorTimedOut);
}

}  // namespace
