// The device-status layer: the shipped state table, source choice, the scripted
// scenario and the IPP source against a small IPP responder on loopback.
#include "outside/driver-core/ATLCSDeviceStatus.h"

#include <arpa/inet.h>
#include <cups/ipp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "outside/driver-core/TLCSNames.h"

namespace {

// Builds a device status from a URI and a parameter dictionary, then checks the state, values and
// errors it gives. Scenario plists play the device in some tests, and a socket thread on loopback
// answers IPP in others. The responder is listening before its constructor returns, so a test can
// read the port at once and put it into a URI. Its stop flag and request counter are atomic
// because the test thread and the server thread share them.
const std::string kTable = std::string(ORVANE_SOURCE_DIR) + "/data/device-status/states.plist";
const std::string kData = std::string(TEST_DATA_DIR) + "/device-status/";

// Starts from the shipped state table and adds the caller's entries, so a test spells out only the
// keys it varies.
platform::Dictionary params(std::initializer_list<platform::Dictionary::Entry> extra = {}) {
    platform::Dictionary d{{std::string(kTLCSStateTablePathKey), kTable}};
    for (const auto& e : extra) d.set(e.first, e.second);
    return d;
}

TEST(DeviceStatusTable, NamesEveryStateTheFilterReportsWithKeywordReasons) {
    auto status = ATLCSDeviceStatus::deviceStatusWithURI("usb://Orvane/QX90", params());
    ASSERT_TRUE(status);
    for (std::string_view name :
         {kTLCSDeviceStateIdleName, kTLCSDeviceStatePrintingName, kTLCSDeviceStateOpeningConnectionName,
          kTLCSDeviceStateCancelingName, kTLCSDeviceStateCustomSizesFailedName, kTLCSDeviceStateCustomSizeFailedName,
          kTLCSDeviceStateConnectionFailedName, kTLCSDeviceStateOpenConnectionFailedName,
          kTLCSDeviceStateSoftwareCorruptedFailedName, kTLCSDeviceStateSoftwareCorruptedInformativeName}) {
        auto state = status->deviceStateWithName(name);
        ASSERT_TRUE(state) << name;
        // Idle and printing may lack a filter state key; the other eight names must carry one in
        // their creation parameters.
        if (name != kTLCSDeviceStateIdleName && name != kTLCSDeviceStatePrintingName) {
            EXPECT_TRUE(state->creationParameters().contains(kTLCSDeviceStateFilterStateKey)) << name;
        }
    }
    // The empty string is in the set, so a state may have no job state at all, while a misspelt
    // keyword in the table fails.
    std::set<std::string> jobStates{"", "running", "blocked", "canceled", "aborted", "completed"};
    for (const auto& state : status->supportedDeviceStates()) {
        EXPECT_TRUE(jobStates.count(state->printJobState())) << state->name();
        // The rule runs one way: an aborted job needs severity 3, but a state of severity 3 may
        // have another job state.
        if (state->printJobState() == kTLCSJobStateAborted) {
            EXPECT_EQ(state->severityLevel(), 3u) << state->name();
        }
    }
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(status->supportedIPPReasons().empty());
    for (const auto& reason : status->supportedIPPReasons()) {
        EXPECT_TRUE(TLCSIsReasonKeyword(reason.codeName)) << reason.codeName;
        // Flag and suffix must agree in both directions: "media-empty-error" has to be flagged as
        // an error and "marker-supply-low-warning" must not be.
        EXPECT_EQ(reason.isError, reason.codeName.ends_with("-error")) << reason.codeName;
    }
}

TEST(DeviceStatusTable, MalformedTablesAndScenariosAreRefusedWithAReason) {
    struct Case {
        const char* what;
        // The first four cases write the dictionary by hand because the table path itself is what
        // they vary. The last three go through params, so the shipped table is in place and the
        // scenario or the source is what gets refused.
        platform::Dictionary parameters;
    } cases[] = {
        {"missing table", {{std::string(kTLCSStateTablePathKey), kData + "nothing-here.plist"}}},
        {"reason that is not a keyword", {{std::string(kTLCSStateTablePathKey), kData + "bad-reason-table.plist"}}},
        {"state named twice", {{std::string(kTLCSStateTablePathKey), kData + "duplicate-table.plist"}}},
        {"truncated binary table", {{std::string(kTLCSStateTablePathKey), kData + "truncated.plist"}}},
        {"scenario with an unknown state", params({{std::string(kTLCSStatusScenarioPathKey), kData + "unknown-state.plist"}})},
        {"missing scenario", params({{std::string(kTLCSStatusSourceKey), "scripted"},
                                     {std::string(kTLCSStatusScenarioPathKey), kData + "nothing-here.plist"}})},
        {"unknown source", params({{std::string(kTLCSStatusSourceKey), "telepathy"}})},
    };
    for (const Case& c : cases) {
        // A new error for each case, so the domain and text left by one refusal cannot satisfy the
        // checks of the next.
        platform::Error error;
        EXPECT_FALSE(ATLCSDeviceStatus::deviceStatusWithURI("usb://x", c.parameters, &error)) << c.what;
        EXPECT_EQ(error.domain(), kTLCSDeviceStatusErrorDomain) << c.what;
        EXPECT_FALSE(error.localizedDescription().empty()) << c.what;
    }
}

// The URI scheme decides only when no parameter does: an ipp URI with the source set to
// "unsupported" is unsupported, and a usb URI with a scenario path is scripted even though no
// source key is given.
TEST(DeviceStatusSource, ChosenBySettingScenarioOrDeviceURI) {
    struct Case {
        const char* uri;
        platform::Dictionary parameters;
        const char* kind;
        bool supported;
    } cases[] = {
        {"usb://Orvane/QX90", params(), "unsupported", false},
        {"socket://10.0.0.9:9100", params(), "unsupported", false},
        {"ipp://printer.local/ipp/print", params(), "ipp", true},
        {"ipps://printer.local/ipp/print", params(), "ipp", true},
        {"ipp://printer.local/ipp/print", params({{std::string(kTLCSStatusSourceKey), "unsupported"}}), "unsupported",
         false},
        {"usb://Orvane/QX90", params({{std::string(kTLCSStatusScenarioPathKey), kData + "sequence.plist"}}), "scripted",
         true},
    };
    for (const Case& c : cases) {
        // No state is asked for here, so the test does not depend on a printer answering at the
        // address in the URI.
        auto status = ATLCSDeviceStatus::deviceStatusWithURI(c.uri, c.parameters);
        ASSERT_TRUE(status) << c.uri;
        EXPECT_STREQ(status->sourceKind(), c.kind) << c.uri;
        EXPECT_EQ(status->isStatusSupported(), c.supported) << c.uri;
    }
}

TEST(DeviceStatusSource, ScriptedScenarioStepsByPollsAndAnswersValues) {
    auto status = ATLCSDeviceStatus::deviceStatusWithURI(
        "usb://x", params({{std::string(kTLCSStatusScenarioPathKey), kData + "sequence.plist"}}));
    ASSERT_TRUE(status);
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
        // Each call is one poll and moves the scenario on, so the number of calls is part of the
        // expected result.
        auto state = status->primaryDeviceState();
        // A poll without a state is recorded as "-", which keeps the gap at the fourth poll
        // visible in the list.
        seen.push_back(state ? state->name() : "-");
        // The level has to be read between the third and the fourth poll, while the media-empty
        // step is current. After the sixth poll the same key must fail.
        if (i == 2) {
            EXPECT_EQ(status->statusValueForKey("QzInkLevel").value_or(0).toInt(), 40);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"idle", "idle", "media-empty", "-", "printing", "printing"}));
    // The model is still answered after the last step, unlike the ink level, which goes away with
    // its step.
    EXPECT_EQ(status->statusValueForKey("QzModel").value_or("").stringOr(), "QX90");
    platform::Error error;
    EXPECT_FALSE(status->statusValueForKey("QzInkLevel", &error)) << "step values end with their step";
    EXPECT_TRUE(error);
}

// A one-shot IPP responder: answers every request with the given printer attributes.
class IPPResponder {
public:
    // The zeroed address asks for port 0, so the kernel picks a free one and parallel test runs do
    // not collide. getsockname then reads the chosen port back, in network byte order.
    explicit IPPResponder(bool silent = false) : silent_(silent) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve uses the listening socket straight away.
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread blocked in accept. The socket is closed only after the join, so
    // its number cannot be reused while the thread still holds it. A connection still being read
    // delays the join until the client closes it.
    ~IPPResponder() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }

private:
    // Handles one connection at a time: headers, then body, then a fixed reply. The request is not
    // decoded, so the answer is the same for each operation asked.
    void serve() {
        while (!stop_) {
            int c = ::accept(listener_, nullptr, nullptr);
            // This is the way out once the destructor has shut the listener down, since the flag
            // is tested only between connections.
            if (c < 0) return;
            std::string in;
            char buf[4096];
            std::size_t headerEnd = std::string::npos;
            // Headers may arrive in several reads, so the blank line is searched for in all the
            // bytes gathered so far. If the client hangs up first, headerEnd stays npos and the
            // body loop is skipped.
            while (headerEnd == std::string::npos) {
                ssize_t r = ::read(c, buf, sizeof buf);
                if (r <= 0) break;
                in.append(buf, static_cast<std::size_t>(r));
                headerEnd = in.find("\r\n\r\n");
            }
            // Counts accepted connections, including silent ones. The replies close their
            // connection, so a second request would need a new one and raise the count.
            ++requests_;
            if (silent_) {
                // Holds the connection without answering until the client gives up.
                while (::read(c, buf, sizeof buf) > 0) {
                }
                ::close(c);
                continue;
            }
            // A client that sent this expectation may hold its body back until the interim reply
            // arrives, while the loop below waits for that body.
            if (in.find("100-continue") != std::string::npos) {
                const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
                (void)!::write(c, cont, std::strlen(cont));
            }
            std::size_t cl = in.find("Content-Length: ");
            // The 16 skips "Content-Length: " itself, and stoul stops at the carriage return after
            // the digits. Without the header no body is awaited.
            std::size_t want = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
            // The body starts 4 bytes after headerEnd, past the blank line. With headerEnd at 200
            // and a length of 150, reading goes on until 354 bytes are in, counting body bytes
            // that came along with the headers.
            while (headerEnd != std::string::npos && in.size() < headerEnd + 4 + want) {
                ssize_t r = ::read(c, buf, sizeof buf);
                if (r <= 0) break;
                in.append(buf, static_cast<std::size_t>(r));
            }
            std::string body = response();
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
            (void)!::write(c, head.data(), head.size());
            (void)!::write(c, body.data(), body.size());
            ::close(c);
        }
    }
    // Write callback for ippWriteIO, which gets the output string as its context. It returns the
    // full count because a smaller one would look like a failed write.
    static ssize_t append(void* ctx, ipp_uchar_t* bytes, size_t n) {
        static_cast<std::string*>(ctx)->append(reinterpret_cast<char*>(bytes), n);
        return static_cast<ssize_t>(n);
    }
    static std::string response() {
        ipp_t* ipp = ippNew();
        ippSetVersion(ipp, 2, 0);
        ippSetStatusCode(ipp, IPP_STATUS_OK);
        ippSetRequestId(ipp, 1);
        ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
        ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
        ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_STOPPED);
        // The warning stands first on purpose of the severity test: taking the first reason
        // instead of the most severe would give the wrong state.
        const char* reasons[] = {"marker-supply-low-warning", "media-empty-error"};
        ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", 2, nullptr, reasons);
        ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "marker-levels", 42);
        std::string out;
        // The idle state makes ippWriteIO begin with the message header.
        ippSetState(ipp, IPP_STATE_IDLE);
        ippWriteIO(&out, append, 1, nullptr, ipp);
        ippDelete(ipp);
        return out;
    }

    // Fixed before the thread starts, so serve can read it without synchronisation.
    const bool silent_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    // Must be joined before it is destroyed, since destroying a joinable std::thread ends the
    // program.
    std::thread thread_;
};

TEST(DeviceStatusSource, IPPDeviceStateIsTheMostSevereReasonItReports) {
    IPPResponder responder;
    // The credentials are there to show that host and port are still found behind the "@".
    std::string uri = "ipp://user:pw@127.0.0.1:" + std::to_string(responder.port()) + "/ipp/print";
    auto status = ATLCSDeviceStatus::deviceStatusWithURI(uri, params());
    ASSERT_TRUE(status);
    auto state = status->primaryDeviceState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name(), "media-empty");
    EXPECT_EQ(status->statusValueForKey("marker-levels").value_or(0).toInt(), 42);
    EXPECT_FALSE(status->statusValueForKey("kTLCSInstalledPensConfigurationKey"));
    // The state, the level and the missing key must all be settled by one reply. The count relies
    // on the three calls finishing within that second.
    EXPECT_EQ(responder.requests(), 1) << "answers within a second come from one request";
}

TEST(DeviceStatusSource, IPPDeviceThatDoesNotAnswerGivesNoState) {
    int closedPort;
    {
        // Lives only in this block, so its listener is closed again before the port is used and
        // the connection is refused.
        IPPResponder gone;
        closedPort = gone.port();
    }
    auto refused = ATLCSDeviceStatus::deviceStatusWithURI(
        "ipp://127.0.0.1:" + std::to_string(closedPort) + "/ipp/print", params());
    // Creating the status succeeds with nobody listening; the failure shows only when a state is
    // asked for.
    ASSERT_TRUE(refused);
    platform::Error error;
    EXPECT_FALSE(refused->primaryDeviceState(&error));
    EXPECT_TRUE(error);

    // Declared before the status that connects to it, so the status is destroyed first and cannot
    // keep a connection open while this destructor joins its thread.
    IPPResponder silent(true);
    auto mute = ATLCSDeviceStatus::deviceStatusWithURI(
        "ipp://127.0.0.1:" + std::to_string(silent.port()) + "/ipp/print", params());
    ASSERT_TRUE(mute);
    EXPECT_FALSE(mute->primaryDeviceState()) << "gives up after its time-out";
}

}  // namespace
