// labels: e2e
// The fax-archive host-name fix of the legacy import against the simulated printer's MGL
// object over SNMP, with stand-ins of Avahi and hostnamed on a private system bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "TestBus.h"
#include "agent/legacy/QzLegacySettingsImport.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMMGLAccess.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"

// Seeds a host name on a simulated device, runs the legacy fax import and checks which name the
// device holds afterwards. For each test the fixture makes a scratch directory, points the
// environment at it, puts mocks on a private bus and starts the simulator last. The simulator's
// URI serves both as the address for requests and as the key of the legacy record, which is how
// the import gets from the record to the device. Seeding and reading back use the same OID, so a
// test compares like with like.
extern char** environ;

using namespace platform;
using agent::QzLegacySettingsImport;

namespace {

// simprinter as a program on ports it picks, in a folder of its own.
class SimPrinter {
public:
    // Does not throw or assert when a step fails: uri_ just stays empty, and SetUp checks for
    // that. The URI is set only after the ready line has come and the endpoints file has been
    // read.
    explicit SimPrinter(const std::string& root) : root_(root) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        process::SpawnOptions options;
        options.stdoutFd = fds[1];
        std::vector<std::string> env;
        // The inherited bus address is left out of the copy, as two entries of one name would
        // leave it to the reader which one counts. 24 is the length of the prefix with its equals
        // sign.
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");  // never the machine's avahi
        options.environment = env;
        pid_ = process::spawn(SIMPRINTER_PROGRAM, {"simprinter", "--scenario", ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist",
                                                   "--state", root_ + "/state", "--ports", "auto"},
                              options)
                   .value_or(-1);
        ::close(fds[1]);
        std::string out;
        // The parent's write end is closed by now, so a child that dies early gives end of file
        // here instead of a full wait. The 30 seconds limit each silent wait, not the whole start.
        while (out.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; text after "ready" is allowed.
        if (out.rfind("simprinter: ready", 0) != 0) return;
        auto endpoints = PropertyList::readFile(root_ + "/state/endpoints.plist");
        if (endpoints && endpoints->dictionary())
            if (const Value* u = endpoints->dictionary()->find("DeviceURI")) uri_ = u->stringOr();
    }
    ~SimPrinter() {
        // The guard matters: kill with -1 would signal every process the user may signal. Waiting
        // afterwards means the program has ended before its folder is deleted.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            process::wait(pid_);
        }
    }
    const std::string& uri() const { return uri_; }

private:
    std::string root_;
    pid_t pid_ = -1;
    std::string uri_;
};

class NoEffects : public agent::QzFeatureSettingsEffects {
public:
    // Runs the task at once on the calling thread, so the store needs no event loop here.
    void post(std::function<void()> task) override { task(); }
    void noteSettingsDidChange(int, const std::string&, const std::string&) override {}
    void noteScanningToComputerDisabled(const std::string&) override {}
    void stopMonitoringDevice(const std::string&) override {}
    void preserveScanHostDestinations(const std::string&) override {}
};

class HostNameFix : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place and so needs a writable buffer. The spaces end up in
        // every path built on dir_.
        std::string tmpl = (std::filesystem::temp_directory_path() / "host name fix XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        ::setenv("ORVANE_ROOT", (dir_ + "/root").c_str(), 1);
        ::setenv("CUPS_SERVER", "127.0.0.1:9", 1);
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
        // The computer's local host name and its computer name.
        ASSERT_TRUE(bus_.startMock("org.freedesktop.Avahi", {"org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server"},
                                   true));
        // The mock takes interface, method, input signature, output signature and a line of
        // Python; "ret" becomes the reply.
        call("org.freedesktop.Avahi", "/", "org.freedesktop.DBus.Mock", "AddMethod", "sssss",
             "org.freedesktop.Avahi.Server", "GetHostName", "", "s", "ret = 'qx90-host'");
        ASSERT_TRUE(bus_.startMock("org.freedesktop.hostname1",
                                   {"org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.hostname1"},
                                   true));
        // The "v" in the signature takes two arguments, the inner type "s" and then the value, so
        // four strings follow a three-letter signature.
        call("org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
             "org.freedesktop.hostname1", "PrettyHostname", "s", "Anna Desk");
        sim_ = std::make_unique<SimPrinter>(dir_);
        ASSERT_FALSE(sim_->uri().empty());
    }
    // The simulator goes first, since its state folder lies inside dir_.
    void TearDown() override {
        sim_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The variadic arguments must match the signature in number and type, as the compiler cannot
    // check them. A failed ASSERT returns only from this helper, not from its caller.
    void call(const char* service, const char* path, const char* iface, const char* member, const char* signature, ...) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(bus_.bus(), &m, service, path, iface, member), 0);
        va_list ap;
        va_start(ap, signature);
        ASSERT_GE(sd_bus_message_appendv(m, signature, ap), 0);
        va_end(ap);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        // EXPECT rather than ASSERT lets the error and message be released after a failed call. A
        // timeout of 0 selects the sd-bus default.
        EXPECT_GE(sd_bus_call(bus_.bus(), m, 0, &e, nullptr), 0) << member;
        sd_bus_error_free(&e);
        sd_bus_message_unref(m);
    }

    std::shared_ptr<ADMMGLAccess> access() {
        return ADMMGLAccess::accessWithServiceInfo(ADMServiceInfo::serviceInfoWithSpec({{"URI", sim_->uri()}}));
    }
    void setDeviceHostName(const std::string& name) {
        auto a = access();
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->performRequest(ADMMGLMutableRequest(std::string(kMGLFaxArchiveHostNameOID), ADMMGLValue(name))));
    }
    // Gives nullopt when there is no access, no answer or no string value, so a comparison with a
    // name then fails instead of crashing.
    std::optional<std::string> deviceHostName() {
        auto a = access();
        auto v = a ? a->performRequest(ADMMGLRequest(std::string(kMGLFaxArchiveHostNameOID))) : std::nullopt;
        return v ? v->stringValue() : std::nullopt;
    }
    // Leaves the legacy file in place before the store and import are created, and waits for the
    // store's writes before both go out of scope.
    void importFaxRecordOfTheDevice() {
        const std::string file = paths::userPreferencesFile("com.orvane.DigitalFaxArchiveSettings");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        ASSERT_TRUE(PropertyList::writeFile(
            file, Value(Dictionary{{sim_->uri(), Value(Dictionary{{"DFASetting", 0}, {"DeviceName", "QX90"}})}}),
            PropertyList::Format::XML));
        auto defaults = std::make_shared<UserDefaults>("com.orvane.devicemonitor");
        agent::QzFeatureSettingsStore store(defaults, std::make_shared<NoEffects>());
        store.loadSettings();
        QzLegacySettingsImport import(store, defaults);
        EXPECT_TRUE(import.importLegacyDFASettings());
        ASSERT_TRUE(store.unresolvedLegacySettingsSnapshot());
        store.waitForWrites();
    }

    std::string dir_;
    testbus::PrivateBus bus_;
    std::unique_ptr<SimPrinter> sim_;
};

}  // namespace

TEST_F(HostNameFix, TheComputerNameOnTheDeviceBecomesTheLocalHostName) {
    // The seeded name equals the mocked PrettyHostname, the one case in these tests where the
    // import replaces it, here with Avahi's "qx90-host".
    setDeviceHostName("Anna Desk");
    importFaxRecordOfTheDevice();
    // The write is scheduled; the access waits for it before it goes.
    EXPECT_EQ(deviceHostName(), "qx90-host");
}

TEST_F(HostNameFix, AnotherNameOnTheDeviceIsLeftAlone) {
    // The first name matches neither mock; the second is already the local host name. The record
    // is written anew on each pass, so the second import has a source too.
    for (const char* name : {"archive.example", "qx90-host"}) {
        setDeviceHostName(name);
        importFaxRecordOfTheDevice();
        EXPECT_EQ(deviceHostName(), name);
    }
}
