// Host names from stand-ins of Avahi and hostnamed on a private system bus, and without them.
// labels: dbus
#include "platform/system/HostNames.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>

#include "TestBus.h"

using namespace platform;
using namespace platform::system;

namespace {

// Checks where the two host names come from and that their changes are reported, using mocked
// Avahi and hostnamed services. The local name follows Avahi's GetHostName and the computer name
// hostnamed's PrettyHostname; with neither service both fall back to the kernel's name. The
// fixture points the system bus address at its private bus, tests start the mocks they need and
// change their answers through call, and the run loop turns until the monitor has reported.
class HostNamesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void call(const char* service, const char* path, const char* iface, const char* member, const char* signature,
              ...) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(bus_.bus(), &m, service, path, iface, member), 0);
        va_list ap;
        va_start(ap, signature);
        ASSERT_GE(sd_bus_message_appendv(m, signature, ap), 0);
        va_end(ap);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        // EXPECT rather than ASSERT, which would return at once and skip the two releases below.
        EXPECT_GE(sd_bus_call(bus_.bus(), m, 0, &e, nullptr), 0) << member << ": " << (e.message ? e.message : "");
        sd_bus_error_free(&e);
        sd_bus_message_unref(m);
    }
    // A generic dbusmock object standing in for Avahi's server, answering GetHostName.
    void startAvahi(const char* name) {
        ASSERT_TRUE(bus_.startMock("org.freedesktop.Avahi", {"org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server"},
                                   true));
        setAvahiName(name);
    }
    void setAvahiName(const std::string& name) {
        // dbusmock runs this text as Python and replies with ret, so "qx90-desk" becomes ret =
        // 'qx90-desk'. The name must hold no single quote or backslash.
        const std::string code = "ret = '" + name + "'";
        // The arguments are interface, method, input signature, output signature and code. Adding
        // the method again replaces its answer, which the rename test relies on.
        call("org.freedesktop.Avahi", "/", "org.freedesktop.DBus.Mock", "AddMethod", "sssss",
             "org.freedesktop.Avahi.Server", "GetHostName", "", "s", code.c_str());
    }
    void startHostnamed(const char* pretty) {
        ASSERT_TRUE(bus_.startMock("org.freedesktop.hostname1",
                                   {"org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.hostname1"},
                                   true));
        call("org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Mock", "AddProperty",
             "ssv", "org.freedesktop.hostname1", "PrettyHostname", "s", pretty);
    }
    // Turns the default mode in short steps until pred holds or 20 seconds have passed; the final
    // check gives the result.
    template <class Pred>
    bool runUntil(Pred pred) {
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        while (!pred() && Clock::now() < giveUp) RunLoop::current()->runMode(kDefaultRunLoopMode, 0.05);
        return pred();
    }

    testbus::PrivateBus bus_;
};

std::string kernelShortName() {
    // One byte is held back and the buffer zeroed, because gethostname may leave a cut name
    // unterminated.
    char buffer[HOST_NAME_MAX + 1] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    std::string name = buffer;
    // "desk.example.org" gives "desk"; without a dot find returns npos and the whole name is kept.
    return name.substr(0, name.find('.'));
}

}  // namespace

// The bus is there but nobody owns the service names, so both queries must fall back instead of
// failing.
TEST_F(HostNamesTest, WithoutServicesTheKernelNameServesBoth) {
    EXPECT_EQ(HostNames::localHostName(), kernelShortName());
    EXPECT_EQ(HostNames::computerName(), kernelShortName());
}

TEST_F(HostNamesTest, AvahiAndHostnamedNamesAndTheirChanges) {
    startAvahi("qx90-desk");
    startHostnamed("Büro Rechner");
    EXPECT_EQ(HostNames::localHostName(), "qx90-desk");
    EXPECT_EQ(HostNames::computerName(), "Büro Rechner");

    std::vector<std::pair<std::string, std::string>> seen;
    auto names = HostNames::create(RunLoop::current(), {std::string(kDefaultRunLoopMode)},
                                   [&](const std::string& l, const std::string& c) { seen.emplace_back(l, c); });
    ASSERT_TRUE(names);
    // Setting the property through the mock also announces the change on the bus, which is what
    // the monitor has to notice.
    call("org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Properties", "Set", "ssv",
         "org.freedesktop.hostname1", "PrettyHostname", "s", "Front Desk");
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back(), std::make_pair(std::string("qx90-desk"), std::string("Front Desk")));

    // A collision renames the Avahi host; its server state change says so.
    setAvahiName("qx90-desk-2");
    // The first 2 counts the variants, an "i" holding 2 and an empty "s". Changing the mock's
    // method announces nothing by itself, so this signal is what prompts a new look at the name.
    call("org.freedesktop.Avahi", "/", "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
         "org.freedesktop.Avahi.Server", "StateChanged", "is", 2, "i", 2, "s", "");
    ASSERT_TRUE(runUntil([&] { return seen.back().first == "qx90-desk-2"; }));
    // One report for the pretty name and one for the rename; creating the monitor must not add
    // one.
    EXPECT_EQ(seen.size(), 2u);
    names->invalidate();
}
