// labels: dbus
// Bluetooth discovery against dbusmock's bluez5 template on a private bus used as the
// system bus: adapters, devices, profiles, removal, stop, and a bluetoothd that comes late.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "../../common/tests/DiscoveryRecorder.h"
#include "TestBus.h"
#include "core/plugins/bluetooth/BlueZObjects.h"
#include "core/plugins/bluetooth/DMBluetoothDiscovery.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"

namespace {

using Recorder = DiscoveryRecorder;

const std::string kPrinter = "AA:BB:CC:DD:EE:FF";
const std::string kPrinterURI = "bluetooth://" + kPrinter;

// Each test drives the mock through bus_ and sees the session through recorder_ and the mock's own
// call log. The mock has to be running before an adapter is added, and the adapter has to exist
// before a device; the session may start before or after them, and the tests use both orders.
class BluetoothDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp before the address is exported, and GoogleTest then
        // skips the test body, so no session runs against the machine's real system bus.
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void TearDown() override {
        // TearDown runs after a failed SetUp too, when no session was made yet. In the stop test
        // this is a second stop() on the same session.
        if (session_) session_->stop();
    }
    void startBlueZ() { ASSERT_TRUE(bus_.startMock("org.bluez", {"--template", "bluez5"}, true)); }
    void startSession() {
        session_ = std::make_shared<DMBluetoothServiceDiscovery>();
        ASSERT_TRUE(session_->initWithServiceName("Print", std::string(kBluetoothConnectionType), {}));
        // The delegate is set before discovery starts, so a device reported right at the start is
        // recorded too.
        session_->setDelegate(recorder_);
        ASSERT_TRUE(session_->startServiceDiscovery());
    }

    // The name becomes the last part of the object path: "hci0" gives /org/bluez/hci0. The device
    // and call-count helpers below are tied to hci0, so an adapter of another name can be added
    // but not used by them.
    void addAdapter(const std::string& name = "hci0") {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", "/", "org.bluez.Mock", "AddAdapter", &e, nullptr, "ss",
                                     name.c_str(), "test host"),
                  0)
            << (e.message ? e.message : "");
        // Freeing also resets e to its null state, which lets the next call use it again.
        sd_bus_error_free(&e);
        // The template's StartDiscovery reads a DiscoveryFilter its AddAdapter leaves out.
        sd_bus_message* m = nullptr;
        const std::string path = "/org/bluez/" + name;
        sd_bus_message_new_method_call(bus_.bus(), &m, "org.bluez", path.c_str(), "org.freedesktop.DBus.Mock",
                                       "AddProperty");
        // In the argument list a variant is its content's signature followed by the content. For
        // "a{sv}" that is the entry count, so 0 sends an empty dictionary.
        sd_bus_message_append(m, "ssv", kBlueZAdapterInterface, "DiscoveryFilter", "a{sv}", 0);
        ASSERT_GE(sd_bus_call(bus_.bus(), m, 0, &e, nullptr), 0) << (e.message ? e.message : "");
        sd_bus_message_unref(m);
        sd_bus_error_free(&e);
    }
    // Adds a device and then gives it UUIDs and a class, as bluetoothd does once it knows them.
    std::string addDevice(const std::string& address, const std::string& alias, const std::vector<std::string>& uuids,
                          std::uint32_t deviceClass = 0) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string path;
        if (sd_bus_call_method(bus_.bus(), "org.bluez", "/", "org.bluez.Mock", "AddDevice", &e, &reply, "sss", "hci0",
                               address.c_str(), alias.c_str()) >= 0) {
            const char* p = nullptr;
            // p points into reply's memory, so the text is copied into path before the reply is
            // released.
            if (sd_bus_message_read(reply, "s", &p) >= 0) path = p;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        // AddDevice failed or gave no path; there is no object whose properties could be updated.
        if (path.empty()) return path;
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(bus_.bus(), &m, "org.bluez", path.c_str(), "org.freedesktop.DBus.Mock",
                                       "UpdateProperties");
        sd_bus_message_append(m, "s", kBlueZDeviceInterface);
        // The property dictionary is built by hand because the number of UUIDs is known only at
        // run time. The nesting is array, entry, variant, string array: {"UUIDs": <["0000...",
        // ...]>}. With no uuids the property is still sent, as an empty array.
        sd_bus_message_open_container(m, 'a', "{sv}");
        sd_bus_message_open_container(m, 'e', "sv");
        sd_bus_message_append(m, "s", "UUIDs");
        sd_bus_message_open_container(m, 'v', "as");
        sd_bus_message_open_container(m, 'a', "s");
        for (const auto& u : uuids) sd_bus_message_append(m, "s", u.c_str());
        // The three closes end the string array, the variant and the entry. The outer array stays
        // open so that a class entry can follow.
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
        // A class of 0 means the property is not sent at all, so such a device can be judged by
        // its UUIDs only.
        if (deviceClass) sd_bus_message_append(m, "{sv}", "Class", "u", deviceClass);
        sd_bus_message_close_container(m);
        // The result is kept so that message and error are freed on both outcomes. A failed update
        // gives the same empty string as a failed AddDevice, so callers have one thing to check.
        const int r = sd_bus_call(bus_.bus(), m, 0, &e, nullptr);
        sd_bus_message_unref(m);
        sd_bus_error_free(&e);
        return r >= 0 ? path : std::string();
    }
    // Takes the object path that addDevice returned, not the Bluetooth address. The call goes to
    // the adapter's ordinary BlueZ interface rather than a mock one.
    void removeDevice(const std::string& path) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", "/org/bluez/hci0", kBlueZAdapterInterface, "RemoveDevice",
                                     &e, nullptr, "o", path.c_str()),
                  0);
        sd_bus_error_free(&e);
    }
    // How often the mock adapter was asked method.
    std::size_t callsOf(const char* method) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // Stays 0 when the call fails, so an unreachable mock looks the same as a method never
        // called.
        std::size_t n = 0;
        if (sd_bus_call_method(bus_.bus(), "org.bluez", "/org/bluez/hci0", "org.freedesktop.DBus.Mock", "GetMethodCalls",
                               &e, &reply, "s", method) >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(tav)") >= 0) {
            while (sd_bus_message_skip(reply, "(tav)") > 0) ++n;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        return n;
    }
    // Asks the mock every 20 ms for up to 20 s. n is a lower bound: a test that wants an exact
    // count has to check callsOf as well.
    bool waitForCalls(const char* method, std::size_t n) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (callsOf(method) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the session first, then
    // the recorder, and the bus goes last.
    testbus::PrivateBus bus_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<DMBluetoothServiceDiscovery> session_;
};

TEST_F(BluetoothDiscovery, SerialPortPrinterIsFoundOnceAndDiscoveryStarted) {
    startBlueZ();
    addAdapter();
    startSession();
    const auto path = addDevice(kPrinter, "QX90 office", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(recorder_->waitFor("find", kPrinterURI));
    // The find does not prove that StartDiscovery has reached the mock already, so the call is
    // waited for instead of counted at once.
    EXPECT_TRUE(waitForCalls("StartDiscovery", 1));

    auto record = recorder_->first(kPrinterURI);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->connectionType(), kBluetoothConnectionType);
    EXPECT_EQ(record->deviceName(), "QX90 office");
    const auto params = record->connectionParams();
    ASSERT_TRUE(params);
    // mac points into the parameters, which the local params keeps alive for the comparison below.
    // A missing key gives null and fails the assertion instead of being dereferenced.
    const std::string* mac = params->find(kMACAddressParam) ? params->find(kMACAddressParam)->string() : nullptr;
    ASSERT_TRUE(mac);
    EXPECT_EQ(*mac, kPrinter);

    // A later change of the same device is no second find.
    addDevice("11:22:33:44:55:66", "sentinel", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    ASSERT_TRUE(recorder_->waitFor("find", "bluetooth://11:22:33:44:55:66"));
    // The second device was announced after the first, so an extra find of the first would have
    // been recorded by now.
    EXPECT_EQ(recorder_->countOf("find", kPrinterURI), 1u);
    // The earlier wait accepts one call or more; this rules out a second one, for example one per
    // device.
    EXPECT_EQ(callsOf("StartDiscovery"), 1u);

    removeDevice(path);
    ASSERT_TRUE(recorder_->waitFor("remove", kPrinterURI));
    EXPECT_EQ(recorder_->countOf("remove", kPrinterURI), 1u);
}

TEST_F(BluetoothDiscovery, OnlyPrintersAreAnnounced) {
    // The two class-only rows differ in one detail: 0x000640 and 0x040680 both give 0x0600 under
    // the major class mask 0x1f00, and only the bits 0x40 and 0x80 tell scanner from printer. A
    // check of the major class alone would announce both. The last row needs a UUID comparison
    // that ignores case.
    struct Case {
        const char* what;
        std::string address;
        std::vector<std::string> uuids;
        std::uint32_t deviceClass;
        bool found;
    } cases[] = {
        {"headset", "00:11:22:33:44:01", {BlueZUUIDFor(0x110b), BlueZUUIDFor(0x111e)}, 0x240404, false},
        {"phone", "00:11:22:33:44:02", {BlueZUUIDFor(0x1105), BlueZUUIDFor(0x112f)}, 0x5a020c, false},
        {"scanner class", "00:11:22:33:44:03", {}, 0x000640, false},
        {"printer class, no UUIDs", "00:11:22:33:44:04", {}, 0x040680, true},
        {"serial-port UUID in capitals", "00:11:22:33:44:05", {"00001101-0000-1000-8000-00805F9B34FB"}, 0, true},
    };
    startBlueZ();
    addAdapter();
    startSession();
    // The alias is the case's label, so a device is easy to recognise in a failure. A device that
    // could not be added ends the test, since its absence would otherwise pass for a correct
    // rejection.
    for (const auto& c : cases) ASSERT_FALSE(addDevice(c.address, c.what, c.uuids, c.deviceClass).empty()) << c.what;
    // Signals come in order: once the last one is seen, every case was judged.
    addDevice("00:11:22:33:44:FF", "sentinel", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    ASSERT_TRUE(recorder_->waitFor("find", "bluetooth://00:11:22:33:44:FF"));
    // One snapshot serves all rows, and EXPECT lets the loop go on, so one run reports each row
    // that is judged wrongly.
    const auto found = recorder_->found();
    for (const auto& c : cases) EXPECT_EQ(found.contains("bluetooth://" + c.address), c.found) << c.what;
}

TEST_F(BluetoothDiscovery, KnownDevicesAreReadAtStart) {
    startBlueZ();
    addAdapter();
    // No session exists yet to hear this device's signals, so the find can only come from reading
    // the objects already present.
    addDevice(kPrinter, "paired before", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    startSession();
    ASSERT_TRUE(recorder_->waitFor("find", kPrinterURI));
    EXPECT_TRUE(waitForCalls("StartDiscovery", 1));
}

TEST_F(BluetoothDiscovery, StopEndsDiscoveryAndReportsNothingMore) {
    startBlueZ();
    addAdapter();
    startSession();
    addDevice(kPrinter, "QX90", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    ASSERT_TRUE(recorder_->waitFor("find", kPrinterURI));
    // Stopping before StartDiscovery has arrived could leave nothing to stop, and the wait for
    // StopDiscovery below would then prove nothing.
    ASSERT_TRUE(waitForCalls("StartDiscovery", 1));
    // Taken before stop(), so a "remove" reported for the known printer while stopping would also
    // change the size and fail the test.
    const std::size_t before = recorder_->size();
    session_->stop();
    EXPECT_TRUE(waitForCalls("StopDiscovery", 1));
    addDevice("11:22:33:44:55:66", "after stop", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    // The mock answered our own call after the signal went out; nothing reached the session.
    EXPECT_EQ(callsOf("StopDiscovery"), 1u);
    EXPECT_EQ(recorder_->size(), before);
}

TEST_F(BluetoothDiscovery, BluetoothdStartedLateIsFound) {
    // Starting has to succeed although nobody owns org.bluez on the bus yet.
    startSession();
    startBlueZ();
    addAdapter();
    addDevice(kPrinter, "QX90", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    ASSERT_TRUE(recorder_->waitFor("find", kPrinterURI));
    // The device may be met in the first read of the new service or in a signal close to it; both
    // together must still give one find.
    EXPECT_EQ(recorder_->countOf("find", kPrinterURI), 1u);
}

TEST_F(BluetoothDiscovery, BluetoothdGoingAwayTakesItsPrintersAlong) {
    // A bluetoothd of the test's own, so it can be stopped while the session runs.
    std::vector<std::string> env;
    // The copy includes the DBUS_SYSTEM_BUS_ADDRESS that SetUp exported, which is what puts a mock
    // started with --system on the private bus.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    platform::process::SpawnOptions options;
    options.environment = env;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdoutFd = devnull;
    auto pid = testbus::spawnTied({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"}, options);
    ::close(devnull);
    ASSERT_TRUE(pid);
    // The spawn returns before the mock has claimed its name, and adding an adapter before that
    // would fail.
    ASSERT_TRUE(bus_.waitForName("org.bluez"));
    addAdapter();
    startSession();
    addDevice(kPrinter, "QX90", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    ASSERT_TRUE(recorder_->waitFor("find", kPrinterURI));
    ::kill(*pid, SIGTERM);
    ::waitpid(*pid, nullptr, 0);
    // No RemoveDevice was called, so this removal can only follow from the service leaving the
    // bus.
    ASSERT_TRUE(recorder_->waitFor("remove", kPrinterURI));
    // A new one is read afresh: the printer comes back once.
    startBlueZ();
    addAdapter();
    addDevice(kPrinter, "QX90", {BlueZUUIDFor(kBluetoothSerialPortProfile)});
    // The count covers the whole test: the first find came from the old service, the second from
    // the new one.
    ASSERT_TRUE(recorder_->waitFor("find", kPrinterURI, 2));
    EXPECT_EQ(recorder_->countOf("remove", kPrinterURI), 1u);
}

}  // namespace
