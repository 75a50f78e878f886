// The message-centre bridge on a real session bus: device URIs from a stand-in for the agent's
// probe answers, launch URLs received by a peer holding the utility's bus name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../AlertsTestSupport.h"
#include "BusTesting.h"
#include "alerts/QzMessageCenterBridge.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"

using namespace alerts_test;
using platform::Array;
using platform::Dictionary;
using platform::DistributedNotification;
using platform::DistributedNotificationCenter;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Answers the agent probe: USB1 has a network and a USB URI, NET1 two network URIs,
// NONE1 an empty list.
struct ProbeStub {
    DistributedNotificationCenter::Observer token;
    ProbeStub() {
        token = DistributedNotificationCenter::defaultCenter().addObserver(
            std::string(kMsg_ProbeDevice), std::nullopt, [](const DistributedNotification& n) {
                const platform::Value* v = n.userInfo.find(kDeviceUniqueIDKey);
                // A probe without a serial becomes an empty string, matches no branch and is
                // answered with an empty list.
                const std::string serial = v ? v->stringOr() : std::string();
                Array list;
                if (serial == "USB1") {
                    // The network URI comes first on purpose: a bridge that simply took the first
                    // entry would fail for USB1. The capital letters also check that the scheme is
                    // matched without regard to case.
                    list.push_back("dnssd://QX90._ipp._tcp.local./?uuid=1");
                    list.push_back("USB://Orvane/QX90?serial=USB1");
                } else if (serial == "NET1") {
                    list.push_back("ipp://10.0.0.5/ipp/print");
                    list.push_back("socket://10.0.0.5");
                }
                // The name of the reply contains the serial number, which ties the answer to the
                // device that was asked about. An empty list is posted too, so NONE1 gets an
                // answer rather than silence.
                QzDeviceMonitorNotificationCenter::postDistributedNotificationName(
                    QzDeviceIDListNotificationName(serial), "agent", Dictionary{{std::string(kDeviceIDList), list}});
            });
        runMainLoopUntil([] { return false; }, 0.1);  // the match rule is in place
    }
};

// A file that does not exist yet reads as an empty string, so callers can poll before the peer has
// written anything.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A peer serving the utility's launch requests, one log line per URL.
struct UtilityPeer {
    std::string log;
    PeerProcess peer;
    // quitAfter is the number of launches after which the peer stops by itself.
    explicit UtilityPeer(int quitAfter) {
        log = (std::filesystem::temp_directory_path() / ("bridge launches " + std::to_string(::getpid()))).string();
        // The path depends only on the process ID, so tests in one run share it. An old log would
        // still hold "started" and end the wait below too early.
        std::filesystem::remove(log);
        peer = PeerProcess::start({platform::ipc_testing::peerProgram(), "launch",
                                   std::string(platform::system::kUtilityProgram), log, std::to_string(quitAfter)});
        // No test may send a URL before the peer has reported that it is running.
        EXPECT_TRUE(runMainLoopUntil([&] { return readAll(log).find("started") != std::string::npos; }, 20));
    }
    ~UtilityPeer() {
        peer.kill(SIGTERM);
        // Waits for the peer to end before the log is removed, so it cannot write to the file
        // afterwards.
        peer.wait();
        std::filesystem::remove(log);
    }
    // Searches the whole log for a piece of text, so a URL given without its line end also matches
    // a longer one.
    bool got(const std::string& text) {
        return runMainLoopUntil([&] { return readAll(log).find(text) != std::string::npos; }, 20);
    }
};

struct Events {
    std::map<std::string, std::shared_ptr<QzEvent>> byID;
    Events() {
        byID["E-USB"] = makeEvent("E-USB", "com.orvane.printer.state.supply.status.lowonink", 1, "USB1");
        byID["E-NET"] = makeEvent("E-NET", "com.orvane.printer.state.supply.status.lowonink", 1, "NET1");
        byID["E-NONE"] = makeEvent("E-NONE", "com.orvane.printer.state.supply.status.lowonink", 1, "NONE1");
        // The lookup is shared by the whole bridge and captures this, so the destructor has to
        // take it out again. An unknown ID gives null.
        QzMessageCenterBridge::setEventLookupForTesting([this](const std::string& id) -> std::shared_ptr<QzEvent> {
            auto it = byID.find(id);
            return it == byID.end() ? nullptr : it->second;
        });
    }
    ~Events() { QzMessageCenterBridge::setEventLookupForTesting({}); }
};

TEST(MessageCenterBridge, FiltersUSBUrisIgnoringCaseAndDiacritics) {
    const std::vector<std::string> uris = {"usb://a", "USB://b", "Üsb://c", "u\xCC\x88sb://d", "ipp://e",
                                           "us", "usbx", "\xEF\xBD\x95sb://f", "sub://g", ""};
    EXPECT_EQ(QzMessageCenterBridge::filterUSBUris(uris),
              (std::vector<std::string>{"usb://a", "USB://b", "Üsb://c", "u\xCC\x88sb://d", "usbx", "\xEF\xBD\x95sb://f"}));
}

TEST(MessageCenterBridge, PrefersTheUSBUriElseTheFirst) {
    ProbeStub stub;
    EXPECT_EQ(QzMessageCenterBridge::uriForSerialNumber("USB1"), std::optional<std::string>("USB://Orvane/QX90?serial=USB1"));
    EXPECT_EQ(QzMessageCenterBridge::uriForSerialNumber("NET1"), std::optional<std::string>("ipp://10.0.0.5/ipp/print"));
    EXPECT_FALSE(QzMessageCenterBridge::uriForSerialNumber("NONE1"));
    // An event with an empty serial number has no URI.
    EXPECT_FALSE(QzMessageCenterBridge::uriForEvent(*makeEvent("X", "c", 1, "")));
}

TEST(MessageCenterBridge, SelectsTheEventInTheUtility) {
    ProbeStub stub;
    Events events;
    UtilityPeer utility(2);
    platform::Error error;
    ASSERT_TRUE(QzMessageCenterBridge::showEventInMessageCenter("E-USB", &error));
    // The device URI is percent-encoded, with ":" as %3A, "/" as %2F, "?" as %3F and "=" as %3D.
    // Otherwise its own query, serial=USB1, would mix with the parameters of the launch URL.
    EXPECT_TRUE(utility.got("url qx90utility://launch?uri=USB%3A%2F%2FOrvane%2FQX90%3Fserial%3DUSB1&serialNumber=USB1"
                            "&action=com.orvane.messagecenter.launcher.action.selectEvent&params=E-USB"));
    ASSERT_TRUE(QzMessageCenterBridge::showEventInMessageCenter("E-NET", &error));
    EXPECT_TRUE(utility.got("url qx90utility://launch?uri=ipp%3A%2F%2F10.0.0.5%2Fipp%2Fprint&serialNumber=NET1"
                            "&action=com.orvane.messagecenter.launcher.action.selectEvent&params=E-NET"));
}

TEST(MessageCenterBridge, FailuresCarryTheirCodes) {
    ProbeStub stub;
    Events events;
    // The cases fail one step later each time: the event is not found, then it is found but has no
    // URI, then it has a URI that cannot be opened. The empty ID is not in the map and counts as
    // not found.
    struct Case {
        const char* eventID;
        int code;
    } cases[] = {
        {"E-UNKNOWN", kQzMessageCenterEventNotFound},
        {"", kQzMessageCenterEventNotFound},
        {"E-NONE", kQzMessageCenterNoDeviceURI},
        // Nobody serves the utility's name on this bus: the URL cannot be opened.
        {"E-USB", kQzMessageCenterCannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eventID);
        platform::Error error;
        EXPECT_FALSE(QzMessageCenterBridge::showEventInMessageCenter(c.eventID, &error));
        EXPECT_EQ(error.domain(), kQzMessageCenterLauncherErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_TRUE(error.userInfo().empty());
        // The error argument may be left out; the result is the same.
        EXPECT_FALSE(QzMessageCenterBridge::showEventInMessageCenter(c.eventID));
    }
}

TEST(MessageCenterBridge, PreferencesAnswerYesAlsoWithoutAUri) {
    ProbeStub stub;
    UtilityPeer utility(1);
    // Answers true although no URI exists and nothing is launched.
    EXPECT_TRUE(QzMessageCenterBridge::showMessageCenterPrefrence("NONE1"));
    EXPECT_TRUE(QzMessageCenterBridge::showMessageCenterPrefrence("NET1"));
    // The line end in the text proves that nothing follows the action, so this URL carries no
    // params.
    EXPECT_TRUE(utility.got("url qx90utility://launch?uri=ipp%3A%2F%2F10.0.0.5%2Fipp%2Fprint&serialNumber=NET1"
                            "&action=com.orvane.messagecenter.launcher.action.showprefrence\n"));
    // The first request (for NONE1) never came: the one URL is NET1's.
    ASSERT_TRUE(utility.got("stopped"));
    // The peer has logged that it stopped, so the log is complete and its lines can be counted.
    std::string log = readAll(utility.log);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') , 3) << log;  // started, url, stopped
}

}  // namespace
