// Front-panel action handlers against a test device: which event each takes, what it starts,
// and the launcher's argument, which must reach the program exactly as the device URI is.
#include "agent/actions/DMActionEventHandler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "agent/actions/NetworkVolumeManager.h"
#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Binary mode and the iterator pair keep NUL bytes, which the launcher test relies on. A file that
// cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A device whose answers come from public fields, so a test can change one property, or clear it,
// before the handler is made. The defaults describe a reachable network device of model QX90.
class TestDevice : public QzDevice {
public:
    std::optional<std::string> uri = "socket://10.0.0.1:9100";
    std::optional<std::string> model = "QX90";
    std::optional<std::string> ip = "10.0.0.1";
    std::int64_t connectivity = kQzConnectivityIP;

    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return nullptr; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return uri; }
    std::optional<std::string> deviceName() override { return "QX90 office"; }
    std::optional<std::string> modelName() override { return model; }
    std::optional<std::string> vendorName() override { return "Orvane"; }
    bool isReachable() override { return true; }
    std::int64_t connectivityType() override { return connectivity; }
    std::optional<std::string> serialNumber() override { return "SN0001"; }
    std::optional<std::string> deviceIPAddress() override { return ip; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return ip; }
    std::optional<std::string> userFriendlyName() override { return "QX90"; }
    bool resolveQzDevice() override { return true; }
    std::optional<platform::Dictionary> connectionParameters() override { return std::nullopt; }
    std::optional<std::string> connectionType() override {
        // Follows the connectivity field, so switching that one field to USB keeps both answers
        // consistent.
        return connectivity == kQzConnectivityUSB ? "USB" : "Rendezvous";
    }
};

// What the handlers asked the desktop for.
struct Requests {
    std::mutex lock;
    std::vector<std::string> launches;  // "path|identifier"
    std::vector<std::string> urls;
    // A path listed here is still recorded in launches; just the reported result changes. That is
    // how a test sees a failed attempt followed by its fallback.
    std::set<std::string> failing;      // paths whose launch fails
};
Requests gRequests;

// A private home, model settings with one model that names its own unload application and
// help table, and recording desktop services; set up once for the process.
class ActionEnvironment : public testing::Environment {
public:
    std::string root;
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable string, and templ then holds
        // the real path. The blanks in the name make every path below it a test of correct
        // quoting.
        std::string templ = testing::TempDir() + "action handlers XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
        // The home and XDG folders are moved below the private root, so that preferences and
        // mounts of the person running the tests are neither read nor changed. XDG_RUNTIME_DIR
        // also fixes the mount root that the volume name test expects.
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string dir = root + "/" + var;
            ::mkdir(dir.c_str(), 0700);
            ::setenv(var, dir.c_str(), 1);
        }
        // QX90 has an unload application and a help table, one entry of it with an upper-case
        // scheme. QX80 is known but has an empty record, which the fallback cases need.
        const Dictionary settings{
            {"QX90", Dictionary{{std::string(kQzModelUnloadAppIdentifierKey), "com.orvane.CardUnload"},
                                {std::string(kQzModelUnloadAppPathKey), "/opt/orvane/Card Unload"},
                                {std::string(kQzModelHelpPathKey),
                                 Dictionary{{"front panel", "file:///Library/Documentation/Help/x.html"},
                                            {"upper", "FILE:///Library/Help/y.html"}}}}},
            {"QX80", Dictionary{}},
        };
        const std::string resources = root + "/Resources";
        fs::create_directories(resources);
        auto plain = platform::PropertyList::write(Value(settings), platform::PropertyList::Format::XML);
        // The settings are written as an XML property list first and then enciphered, because the
        // file is stored as an .eplist.
        const platform::Data file = QzEncipherEPListData(*plain);
        std::ofstream(resources + "/ModelSettings.eplist", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        platform::PropertyList::writeFile(resources + "/Event Details.plist", Value(Dictionary{}),
                                          platform::PropertyList::Format::XML);
        // Comes after both files are written, so whoever reads from this folder finds them
        // complete.
        setModelSettingsResourceFolder(resources);
        // Replaces the desktop services with two recorders, so no test starts a real application
        // or opens a real page. The launch is noted before its result is decided.
        DMSetActionServices({[](const std::string& path, const std::string& identifier) {
                                 std::lock_guard l(gRequests.lock);
                                 gRequests.launches.push_back(path + "|" + identifier);
                                 return gRequests.failing.count(path) == 0;
                             },
                             [](const std::string& url) {
                                 std::lock_guard l(gRequests.lock);
                                 gRequests.urls.push_back(url);
                                 // Opening a URL never fails here; there is no counterpart to the
                                 // failing set.
                                 return true;
                             }});
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};
// googletest takes ownership of the environment and deletes it, so gEnv must not be deleted here.
// Registration happens during static initialisation, before the tests run. The pointer is kept
// because tests build their paths from root.
ActionEnvironment* gEnv = static_cast<ActionEnvironment*>(testing::AddGlobalTestEnvironment(new ActionEnvironment));

class ActionHandlerTest : public testing::Test {
protected:
    // The table-driven tests also call this by hand between rows, so it has to stay repeatable,
    // the class registration included.
    void SetUp() override {
        std::lock_guard l(gRequests.lock);
        gRequests.launches.clear();
        gRequests.urls.clear();
        gRequests.failing.clear();
        DMRegisterActionEventHandlerClasses();
    }
    static std::shared_ptr<DMActionEventHandler> make(const std::string& cls, const std::shared_ptr<QzDevice>& device,
                                                      const Dictionary& details) {
        // The handler is created by its class name through the registry, not with its constructor,
        // so each test also depends on the registration.
        auto h = platform::ClassRegistry::shared().make<DMActionEventHandler>(cls, kDMActionEventHandlerInterface);
        // An unknown class and a refused init both give null, so one ASSERT_TRUE in the caller
        // covers the two.
        if (!h || !h->initWithDevice(device, "com.orvane.event.frontpanel", details, Dictionary{})) return nullptr;
        return h;
    }
    static std::vector<std::string> launches() {
        std::lock_guard l(gRequests.lock);
        // Copied under the lock, so the caller compares a fixed list and not one that may still
        // grow.
        return gRequests.launches;
    }
    static std::vector<std::string> urls() {
        std::lock_guard l(gRequests.lock);
        return gRequests.urls;
    }
};

}  // namespace

TEST_F(ActionHandlerTest, EveryHandlerIsFoundByItsClassName) {
    for (const char* cls : {"DMActionEventHandler", "DMImageUnloadEventHandler", "DMHelpEventHandler",
                            "DMToolBoxEventHandler", "DMKioskEventHandler", "DMSendoraEventHandler",
                            "DMPhotoDeleteEventHandler", "DMCopyAndPTPEventHandler", "DMScanEventHandler"}) {
        auto h = platform::ClassRegistry::shared().make<DMActionEventHandler>(cls, kDMActionEventHandlerInterface);
        EXPECT_TRUE(h) << cls;
        // The list contains DMActionEventHandler itself, so isSubclass has to accept a class as
        // its own subclass.
        EXPECT_TRUE(platform::ClassRegistry::shared().isSubclass(cls, "DMActionEventHandler")) << cls;
    }
}

TEST_F(ActionHandlerTest, InitNeedsDeviceAndDetails) {
    DMHelpEventHandler h;
    // The details are valid in this call, so the missing device alone causes the refusal. The next
    // call turns this round, with a valid device and empty details.
    EXPECT_FALSE(h.initWithDevice(nullptr, "e", Dictionary{{"kDMDeviceEventNameKey", "Help"}}, Dictionary{}));
    EXPECT_FALSE(h.initWithDevice(std::make_shared<TestDevice>(), "e", Dictionary{}, Dictionary{}));
    // Angle brackets of the device's properties are gone in the kept details.
    ASSERT_TRUE(h.initWithDevice(std::make_shared<TestDevice>(), "e",
                                 Dictionary{{"kDMDeviceEventNameKey", "<Help>"}, {"applicationID", "<front panel>"}},
                                 Dictionary{}));
    EXPECT_EQ(Value(h.parsedEventDetails())["kDMDeviceEventNameKey"].stringOr(), "Help");
    EXPECT_EQ(Value(h.parsedEventDetails())["applicationID"].stringOr(), "front panel");
}

// Each handler takes its own names only: anything else starts nothing.
TEST_F(ActionHandlerTest, HandlersActOnTheirOwnEventNamesOnly) {
    // Launches are written as "path|identifier", so the Kiosk row ending in a bare bar expects an
    // empty identifier. Some rows use a handler's own name and still expect empty lists, for
    // example Sendora and Scan: with this device and these details neither service is asked for
    // anything.
    const struct {
        const char* cls;
        const char* name;
        std::vector<std::string> launches;
        std::vector<std::string> urls;
    } cases[] = {
        {"DMHelpEventHandler", "Help", {}, {"help:///Library/Documentation/Help/x.html"}},
        {"DMHelpEventHandler", "Kiosk", {}, {}},
        {"DMKioskEventHandler", "Kiosk", {std::string(kDMDefaultPhotoApplication) + "|"}, {}},
        {"DMKioskEventHandler", "Help", {}, {}},
        {"DMImageUnloadEventHandler", "Kiosk", {}, {}},
        {"DMToolBoxEventHandler", "Kiosk", {}, {}},
        {"DMSendoraEventHandler", "Sendora", {}, {}},
        {"DMPhotoDeleteEventHandler", "PhotoDelete", {}, {}},
        {"DMCopyAndPTPEventHandler", "Copy", {}, {}},
        {"DMCopyAndPTPEventHandler", "CardDisconnect", {}, {}},
        {"DMScanEventHandler", "Scan", {}, {}},
        {"DMScanEventHandler", "FilmScan", {}, {}},
        {"DMActionEventHandler", "Help", {}, {}},
    };
    for (const auto& c : cases) {
        // Clears the records of the row before. Without it the URL from the first Help row would
        // show up in the next one and fail it.
        SetUp();
        auto h = make(c.cls, std::make_shared<TestDevice>(),
                      Dictionary{{"kDMDeviceEventNameKey", c.name}, {"applicationID", "front panel"}});
        ASSERT_TRUE(h) << c.cls;
        h->handleEvent();
        // Whole lists are compared, so an extra or repeated launch fails as well as a missing one.
        EXPECT_EQ(launches(), c.launches) << c.cls << " " << c.name;
        EXPECT_EQ(urls(), c.urls) << c.cls << " " << c.name;
    }
}

TEST_F(ActionHandlerTest, HelpEntriesOpenAsHelpURLs) {
    const struct {
        const char* entry;
        const char* url;
    } cases[] = {
        {"file:///Library/Documentation/Help/x.html", "help:///Library/Documentation/Help/x.html"},
        {"FILE:///Library/Help/y.html", "help:///Library/Help/y.html"},
        {"File:///a file:///b", "help:///a help:///b"},
        {"http://example.invalid/file:///", "http://example.invalid/help:///"},
        {"file://host/x", "file://host/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DMHelpEventHandler::helpURLForEntry(c.entry), c.url) << c.entry;

    // Missing identifier, a model without a table, an identifier without an entry: nothing opens.
    const struct {
        // These rows go through the whole handler, from the model's table to the URL opener. The
        // "upper" row shows that the entry is rewritten on that path too, not just when
        // helpURLForEntry is called directly.
        const char* model;
        std::optional<std::string> app;
        std::vector<std::string> urls;
    } runs[] = {
        {"QX90", "upper", {"help:///Library/Help/y.html"}},
        {"QX90", std::nullopt, {}},
        {"QX90", "unknown", {}},
        {"QX80", "front panel", {}},
    };
    for (const auto& r : runs) {
        SetUp();
        auto device = std::make_shared<TestDevice>();
        device->model = r.model;
        Dictionary details{{"kDMDeviceEventNameKey", "Help"}};
        // With no value the key is left out altogether, which is a different case from "unknown",
        // where the key is there but the table has no such entry.
        if (r.app) details.set("applicationID", *r.app);
        auto h = make("DMHelpEventHandler", device, details);
        ASSERT_TRUE(h);
        h->handleEvent();
        EXPECT_EQ(urls(), r.urls) << r.model << " " << r.app.value_or("(none)");
    }
}

// The launcher is a real program here: a script in a folder with a blank that writes each
// argument it received, NUL-terminated, so any split or shell expansion shows.
TEST_F(ActionHandlerTest, ToolboxLauncherGetsTheURIAsOneUnchangedArgument) {
    const std::string dir = gEnv->root + "/QX90 Utility";
    fs::create_directories(dir);
    const std::string launcher = dir + "/launcher";
    const std::string out = dir + "/argv";
    // The temporary stream is closed at the end of the statement. That matters, because a script
    // still open for writing may not be executable. The exit status 7 is unlikely to arise by
    // accident, so finding it later shows that this script ran and that its status was passed
    // back.
    std::ofstream(launcher) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$(dirname \"$0\")/argv\"\n"
                               "exit 7\n";
    fs::permissions(launcher, fs::perms::owner_all);
    // The launcher's path is put into the defaults domain of the actions and synchronized before a
    // handler is asked to look it up.
    platform::UserDefaults defaults{std::string(kDMActionDefaultsDomain)};
    ASSERT_TRUE(defaults.setObject(kDMUtilityLauncherKey, launcher));
    ASSERT_TRUE(defaults.synchronize());

    // Each URI but the first would change if it were split, trimmed or given to a shell: blanks,
    // both kinds of quotes, separators, command substitution, outer blanks. The last one equals
    // the option name and must still arrive as a value.
    const char* uris[] = {
        "socket://10.0.0.1:9100",
        "dnssd://QX90 Office Printer._ipp._tcp.local./?uuid=1",
        "ipp://host/ipp/print?name=\"quoted\" 'single'",
        "socket://10.0.0.1;reboot; rm -rf ~",
        "usb://Orvane/QX90?serial=$(id)`id`|cat&&x",
        "  leading and trailing blanks  ",
        "-uri",
    };
    for (const char* uri : uris) {
        // Removes the output of the round before, so a launcher that did not run leaves an empty
        // result instead of an old one.
        fs::remove(out);
        auto device = std::make_shared<TestDevice>();
        device->uri = uri;
        auto h = std::dynamic_pointer_cast<DMToolBoxEventHandler>(
            make("DMToolBoxEventHandler", device, Dictionary{{"kDMDeviceEventNameKey", "Toolbox"}}));
        ASSERT_TRUE(h);
        h->handleEvent();
        EXPECT_EQ(h->lastLauncherStatus(), 7) << uri;
        // Exactly two arguments are expected, each ended by NUL. For the URI "-uri" that is
        // "-uri", NUL, "-uri", NUL: 4 + 1 + 4 + 1 = 10 bytes. The NUL is added as a single
        // character, since a literal containing it would be cut off there.
        EXPECT_EQ(slurp(out), std::string("-uri") + '\0' + uri + '\0') << uri;
    }
    // No URI: the launcher is not run.
    fs::remove(out);
    auto device = std::make_shared<TestDevice>();
    device->uri.reset();
    auto h = std::dynamic_pointer_cast<DMToolBoxEventHandler>(
        make("DMToolBoxEventHandler", device, Dictionary{{"kDMDeviceEventNameKey", "Toolbox"}}));
    h->handleEvent();
    // The status is optional: no value means that no launcher ran, which differs from a run that
    // ended with 0.
    EXPECT_FALSE(h->lastLauncherStatus());
    EXPECT_FALSE(fs::exists(out));
}

// A USB device (or one without address, URI or model) mounts nothing and starts the model's
// unload application, Image Capture when it has none or when its own fails to start.
TEST_F(ActionHandlerTest, ImageUnloadOfADirectDeviceStartsTheUnloadApplication) {
    // The bar with nothing after it stands for an empty identifier. The model's own application is
    // recorded with both its path and its identifier from the settings.
    const std::string capture = std::string(kDMDefaultImageCaptureApplication) + "|";
    const std::string own = "/opt/orvane/Card Unload|com.orvane.CardUnload";
    // The launch lists also fix the order. With the own application failing, both attempts appear,
    // own first and Image Capture second. When Image Capture itself fails it appears once, so
    // there is no retry and no further fallback.
    const struct {
        const char* what;
        std::int64_t connectivity;
        std::optional<std::string> model;
        std::optional<std::string> ip;
        std::set<std::string> failing;
        std::vector<std::string> launches;
    } cases[] = {
        {"usb, own app", kQzConnectivityUSB, "QX90", "10.0.0.1", {}, {own}},
        {"usb, no own app", kQzConnectivityUSB, "QX80", "10.0.0.1", {}, {capture}},
        {"own app fails", kQzConnectivityUSB, "QX90", "10.0.0.1", {"/opt/orvane/Card Unload"}, {own, capture}},
        {"image capture fails", kQzConnectivityUSB, "QX80", "10.0.0.1", {std::string(kDMDefaultImageCaptureApplication)},
         {capture}},
        {"network without address", kQzConnectivityIP, "QX90", std::nullopt, {}, {own}},
    };
    for (const auto& c : cases) {
        // Must come before failing is filled, because SetUp empties that set too.
        SetUp();
        {
            std::lock_guard l(gRequests.lock);
            gRequests.failing = c.failing;
        }
        auto device = std::make_shared<TestDevice>();
        device->connectivity = c.connectivity;
        device->model = c.model;
        device->ip = c.ip;
        auto h = std::dynamic_pointer_cast<DMImageUnloadEventHandler>(
            make("DMImageUnloadEventHandler", device, Dictionary{{"kDMDeviceEventNameKey", "ImageUnload"}}));
        ASSERT_TRUE(h);
        // The result is 0 in every row, even where the last launch failed, so a failed launch is
        // not reported through this value. The mount error stays 0 as well.
        EXPECT_EQ(h->handleImageUnloadEvent(), 0) << c.what;
        EXPECT_EQ(h->lastMountErrorCode(), 0) << c.what;
        EXPECT_EQ(launches(), c.launches) << c.what;
    }
    // This handler was never given a device. A null device is answered with -98 and not with a
    // crash.
    DMImageUnloadEventHandler bare;
    EXPECT_EQ(bare.mountNetworkVolumeForDevice(nullptr, nullptr), -98);
}

// The share is the device's only when host and share are equal: 10.0.0.1 never takes the
// share of 10.0.0.12, whose source text contains it.
TEST_F(ActionHandlerTest, AnotherHostsShareIsNotTaken) {
    const std::string table = gEnv->root + "/mountinfo";
    std::ofstream(table)
        << "36 25 0:32 / /mnt/card12 rw - cifs //10.0.0.12/memory_card rw\n"
           "37 25 0:33 / /mnt/card1x rw - cifs //10.0.0.1/memory_card_old rw\n"
           "38 25 0:34 / /mnt/nfs rw - nfs 10.0.0.1:/memory_card rw\n";
    // gio that knows no GVfs mount.
    const std::string gio = gEnv->root + "/gio-none";
    std::ofstream(gio) << "#!/bin/sh\nexit 1\n";
    // The script has to be executable, because the manager is told to use it as its gio program.
    fs::permissions(gio, fs::perms::owner_all);
    NetworkVolumeManager manager("socket://10.0.0.1:9100", "QX90");
    // Both replacements are set before the first mount query, so the answer depends on this table
    // and not on the mounts of the machine running the test.
    manager.setGioProgram(gio);
    manager.setMountInfoPath(table);
    EXPECT_EQ(Value(manager.additionalInfo())["Device IP Address"].stringOr(), "10.0.0.1");
    EXPECT_FALSE(manager.isNetworkVolumeMounted());
    EXPECT_FALSE(manager.volumeName());

    // Appends a line whose host and share both match, and the same manager must now say yes. The
    // table therefore has to be read again on each query; an answer kept from the first call would
    // fail here.
    std::ofstream(table, std::ios::app) << "39 25 0:35 / " << gEnv->root << "/gvfs/plain rw - cifs //10.0.0.1/memory_card rw\n";
    EXPECT_TRUE(manager.isNetworkVolumeMounted());
}

TEST_F(ActionHandlerTest, VolumeNamesAreTheRestBelowTheMountRoot) {
    const std::string root = NetworkVolumeManager::volumesRoot();
    // Depends on the XDG_RUNTIME_DIR set by the environment. The closing slash belongs to the
    // root, so the names below start without one.
    ASSERT_EQ(root, std::string(::getenv("XDG_RUNTIME_DIR")) + "/gvfs/");
    // The whole rest of the path is the name, so "card/DCIM" keeps both parts. The root alone
    // leaves nothing and gives no name, as does a path outside the root.
    const struct {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {root + "smb-share:server=10.0.0.1,share=memory_card", "smb-share:server=10.0.0.1,share=memory_card"},
        {root + "card/DCIM", "card/DCIM"},
        {root, std::nullopt},
        {"/mnt/card", std::nullopt},
        {root + "caf\xc3\xa9", std::nullopt},  // not plain 7-bit text
    };
    for (const auto& c : cases) {
        // Built without URI or model, so the name can come from nothing but the path passed in.
        NetworkVolumeManager manager(std::nullopt, std::nullopt);
        EXPECT_EQ(manager.getVolumeMountPoint(c.path), c.name) << c.path;
        // The mount status is expected to be true in every row, including those that give no name.
        EXPECT_TRUE(Value(manager.additionalInfo())["Network volume mount status"].toBool());
    }
}
