// The services around device handles: scanner module facts on fixture modules, the mock
// device URI, reachability flags, host names, the resolve delegate's flags and the clock change.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/devices/DMDeviceDateHelper.h"
#include "agent/devices/ICDeviceWZTExtensions.h"
#include "agent/connection/QzAgentSupport.h"
#include "agent/devices/SystemConfigurationUtils.h"
#include "core/services/ADMServiceInfo.h"
#include "monitoring-common/DeviceServiceDelegate.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

using platform::Dictionary;

namespace {

// Each test drives one function or small class and compares its answers with a table of expected
// values or with text in the activity log. The log is a single temporary file that a global test
// environment opens before the first test, so the reachability, resolve and date tests search what
// has been written to it so far. Two tests change process-wide state, the flags reader and the bus
// address variable, and clear it again once their calls are made. The scanner module fixtures are
// looked up below the folder named here.
const std::string kModules = std::string(HANDLES_TEST_DATA) + "/modules";

// One log file for the whole program (the logger keeps its first descriptor).
class LogFile : public ::testing::Environment {
public:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "handle services XXXXXX").string();
        // mkdtemp replaces the X characters in place, so tmpl holds the real folder name only
        // after this call. The template contains spaces, so the log path does too.
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        folder = tmpl;
        path = folder + "/activity.log";
        std::ofstream(path).close();
        ASSERT_GE(QzDeviceMonitor_ActivityLogger::initLogFileAtPath(path), 0);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Reads the whole file afresh at each call. It also holds lines from tests that ran earlier,
    // so callers search for a text and do not rely on its position.
    static std::string contents() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Static, so that contents() and the tests can reach them without the environment object. Both
    // are empty until SetUp has run.
    static inline std::string folder, path;
};
// googletest takes ownership of the environment and deletes it. The constant exists to make the
// registration run during static initialisation, before the tests are started.
const auto* const kLog = ::testing::AddGlobalTestEnvironment(new LogFile);

}  // namespace

TEST(ScannerModule, TypesAndButtonFactsOnFixtures) {
    struct Case {
        std::optional<std::string> module;  // folder under tests/handles/data/modules
        std::int64_t type;
        bool monitors;
        bool hasInfo;
    } cases[] = {
        {std::nullopt, 0, false, false},
        {"Missing.bundle", 1, false, false},       // no such module
        {"Malformed.bundle", 1, false, false},     // Info.plist is not a property list
        {"ButtonYesString.bundle", 5, true, true},  // "YES"
        {"ButtonNoString.bundle", 4, false, true},  // "NO"
        {"ButtonNumberOne.bundle", 5, true, true},  // 1
        {"ButtonNumberZero.bundle", 4, false, true},
        {"ButtonDate.bundle", 2, false, true},      // neither number nor string: as if absent
        {"Module3.bundle", 3, false, true},         // no key, "com.orvane.scanModule3"
        {"OtherModule.bundle", 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module.value_or("(no module path)"));
        // nullopt stands for a device without a module path, which must give type 0. A path that
        // leads to no usable module gives 1 instead.
        ICDevice device{c.module ? std::optional<std::string>(kModules + "/" + *c.module) : std::nullopt};
        // The three facts go together in the table: monitoring is expected with type 5 alone, and
        // Info.plist content from type 2 upwards.
        EXPECT_EQ(com_qz_ch_moduleType(device), c.type);
        EXPECT_EQ(com_qz_ch_moduleMonitorsButtonPress(device), c.monitors);
        EXPECT_EQ(com_qz_ch_moduleInfoPlistContent(device).has_value(), c.hasInfo);
    }
}

TEST(MockFramework, DeviceURIsEscapeValues) {
    struct Case {
        const char* type;
        const char* model;
        Dictionary parameters;
        const char* expected;
    } cases[] = {
        {"USB", "A B", Dictionary{{"k", "v"}}, "wzttest://QzKPW/v=1&connectionType=USB&modelName=A%20B&k=v/"},
        {"IP", "QX90", Dictionary{}, "wzttest://QzKPW/v=1&connectionType=IP&modelName=QX90/"},
        // "&", "=" and "/" in values add no parameters and do not end the URI.
        {"IP", "Q&X=9/0", Dictionary{{"IPAddress", "10.0.0.1"}, {"note", "a&b=c/d"}},
         "wzttest://QzKPW/v=1&connectionType=IP&modelName=Q%26X%3D9%2F0&IPAddress=10.0.0.1&note=a%26b%3Dc%2Fd/"},
        {"USB", "Caf\xc3\xa9~-._", Dictionary{{"n", 7}}, "wzttest://QzKPW/v=1&connectionType=USB&modelName=Caf%C3%A9~-._&n=7/"},
    };
    // Escaping goes byte by byte: the UTF-8 bytes c3 a9 become %C3%A9, while "~", "-", "." and "_"
    // stay as they are. The number 7 is written as plain text.
    for (const auto& c : cases) EXPECT_EQ(mockDeviceURIWithConnectionType(c.type, c.model, c.parameters), c.expected);
}

TEST(Reachability, OnlyPlainReachableCounts) {
    std::optional<std::uint32_t> flags;
    std::vector<std::string> asked;
    // The reader captures both locals by reference, so a row of the table sets the next answer
    // simply by assigning flags.
    SystemConfigurationUtils::setReachabilityFlagsReader([&](const std::string& host) {
        asked.push_back(host);
        return flags;
    });
    struct Case {
        std::optional<std::uint32_t> flags;
        bool connected;
    } cases[] = {
        {kQzReachabilityFlagReachable, true},
        {kQzReachabilityFlagReachable | kQzReachabilityFlagConnectionRequired, false},
        {kQzReachabilityFlagReachable | kQzReachabilityFlagTransientConnection, false},
        {kQzReachabilityFlagReachable | kQzReachabilityFlagIsLocalAddress, false},
        {kQzReachabilityFlagConnectionRequired, false},
        {0u, false},
        {std::nullopt, false},  // flags could not be read
    };
    for (const auto& c : cases) {
        flags = c.flags;
        // The 99 in the failure message marks the row whose flags are nullopt.
        EXPECT_EQ(SystemConfigurationUtils::isUserConnectedToNetWithHost("printer.example"), c.connected)
            << (c.flags ? *c.flags : 99u);
    }
    EXPECT_FALSE(SystemConfigurationUtils::isUserConnectedToNetWithHost(std::nullopt));
    EXPECT_FALSE(SystemConfigurationUtils::isUserConnectedToNetWithHost(""));
    EXPECT_EQ(asked.size(), std::size(cases));  // a missing name asks nothing
    // Takes the reader away before its captured locals go out of scope; the loopback test needs
    // the platform's own answer.
    SystemConfigurationUtils::setReachabilityFlagsReader({});
    // The table yields both outcomes, so the log must hold a line for each.
    EXPECT_NE(LogFile::contents().find("Is User Connected to Internet??[1]"), std::string::npos);
    EXPECT_NE(LogFile::contents().find("Is User Connected to Internet??[0]"), std::string::npos);
}

TEST(Reachability, PlatformFlagsForTheLoopbackAddress) {
    // The kernel routes the loopback address locally (a numeric name: no lookup leaves the host).
    EXPECT_EQ(SystemConfigurationUtils::reachabilityFlagsForHost("127.0.0.1"), kQzReachabilityFlagReachable);
    EXPECT_TRUE(SystemConfigurationUtils::isUserConnectedToNetWithHost("127.0.0.1"));
    EXPECT_EQ(SystemConfigurationUtils::reachabilityFlagsForHost(""), std::nullopt);
}

TEST(HostNames, WithoutTheBusServicesBothAreTheHostName) {
    // A system bus that is not there: no name service answers, the kernel's host name stands in.
    const std::string missing = "unix:path=" + LogFile::folder + "/no-bus";
    // Set just before the calls and removed right after them, ahead of the expectations, so that
    // later tests do not inherit the missing bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", missing.c_str(), 1);
    // The buffer is zeroed and its last byte is held back from gethostname, so the name ends in a
    // zero even when it fills the space.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string shortName(host);
    // Keeps the first label: "build.example" gives "build". Without a dot, find returns npos and
    // substr keeps the whole name.
    shortName = shortName.substr(0, shortName.find('.'));
    auto local = SystemConfigurationUtils::localHostName();
    auto computer = SystemConfigurationUtils::computerName();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // With nothing before the first dot no local name is expected, and computer is left unchecked.
    if (shortName.empty()) {
        EXPECT_EQ(local, std::nullopt);
    } else {
        EXPECT_EQ(local, shortName);
        EXPECT_EQ(computer, shortName);
    }
}

TEST(ResolveDelegate, FlagsFollowTheCallbacks) {
    // The record only has to exist: the test calls the callbacks by hand, in the order of a
    // resolve attempt.
    auto record = ADMServiceInfo::serviceInfoWithURI("socket://10.0.0.1:9100");
    ASSERT_TRUE(record);
    DeviceServiceDelegate delegate;
    EXPECT_FALSE(delegate.isResolving());
    EXPECT_FALSE(delegate.serviceResolved());
    delegate.serviceInfoWillResolve(record);
    EXPECT_TRUE(delegate.isResolving());
    EXPECT_FALSE(delegate.serviceResolved());
    delegate.serviceInfoDidResolve(record);
    EXPECT_FALSE(delegate.isResolving());
    EXPECT_TRUE(delegate.serviceResolved());
    delegate.serviceInfoWillResolve(record);  // a new attempt clears the old outcome
    EXPECT_FALSE(delegate.serviceResolved());
    // A failure must end the attempt without marking it resolved, so both flags are back to their
    // values from before the first attempt.
    delegate.serviceInfo(record, Dictionary{{"code", 1}});
    EXPECT_FALSE(delegate.isResolving());
    EXPECT_FALSE(delegate.serviceResolved());
    const std::string log = LogFile::contents();
    for (const char* line : {"serviceInfoWillResolve", "serviceInfoDidResolve", "serviceInfo:didNotResolve"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(DeviceDate, OutcomeGoesToTheLogOnly) {
    // No device behind the record: the change fails and says so.
    DMDeviceDateHelper::changeDateForDevice(ADMServiceInfo::serviceInfoWithURI("socket://10.0.0.1:9100"));
    // The null record has no expectation of its own; the call just has to return normally.
    DMDeviceDateHelper::changeDateForDevice(nullptr);
    // Calls the completion directly with the Unix epoch and a default-made error, which the log
    // must show as 1970-01-01T00:00:00Z and (null).
    DMDeviceDateHelper::deviceConfiguration(nullptr, platform::Date::fromUnix(0), platform::Error());
    const std::string log = LogFile::contents();
    EXPECT_NE(log.find("? 0 (0: NO, 1:YES); Error generated ["), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully Changed device date and time to: [1970-01-01T00:00:00Z]. Error : [(null)]"),
              std::string::npos);
}
