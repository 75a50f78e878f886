// The memory-card share against real servers: smbd on loopback ports (a guest share and a
// user share), gvfsd and gnome-keyring on the session bus of dbus-run-session; and the scan
// workflows' requests and notices on that bus.
// labels: dbus
#include "agent/actions/NetworkVolumeManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "agent/actions/DMActionEventHandler.h"
#include "agent/actions/QzScanWorkflow.h"
#include "agent/actions/SSMDeviceWorkflowsManager.h"
#include "platform/foundation/Paths.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/LaunchRequest.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecretStore.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// libsecret 0.20 leaks its search's item proxies; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }
// GLib has no frame pointers: the slow unwinder finds that function in the stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// Upper limit for each wait in these tests. The waits check a condition and go on as soon as it
// holds, so the full 30 s is spent only when something fails.
constexpr auto kBound = 30s;
const char* kSmbd = "/usr/sbin/smbd";
const char* kSmbpasswd = "/usr/bin/smbpasswd";
// Holds a space, a semicolon, both kinds of quote and a dollar sign, so a step that split it into
// words or passed it through a shell unquoted would change it and the login would fail.
const std::string kPassword = "card pass; 'q\" $x";

// A file that cannot be opened gives an empty string, because the iterator of a failed stream
// equals the end iterator at once. Failure messages can therefore call it without a check.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// setpriv sets the parent-death signal and then executes the given program in its own place. The
// returned pid is thus the server itself, which stop() can signal, and a test process that crashes
// leaves no daemon behind.
std::optional<pid_t> spawnTied(std::vector<std::string> argv, const platform::process::SpawnOptions& options = {}) {
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
    return platform::process::spawn("setpriv", argv, options);
}

void stop(pid_t pid) {
    // A pid of 0 or -1 must not reach kill(), where it means the caller's process group or every
    // process it may signal. SmbServer holds -1 until its server has started.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Runs a program to its end with input on stdin and output into out; its exit status.
int run(const std::vector<std::string>& argv, const std::string& input = {}, std::string* out = nullptr) {
    // in feeds the child's stdin and o collects its stdout. Close-on-exec keeps the parent's ends
    // out of the child: if it inherited in[1], it would hold its own stdin open and never see the
    // end of input.
    int in[2], o[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0) return -1;
    platform::process::SpawnOptions options;
    options.stdinFd = in[0];
    options.stdoutFd = o[1];
    auto pid = platform::process::spawn(argv[0], argv, options);
    ::close(in[0]);
    ::close(o[1]);
    if (pid) platform::writeAll(in[1], input);
    ::close(in[1]);
    std::string text;
    char buf[4096];
    // read() returns 0 only when no write end is left. That is why the parent closes its own o[1]
    // right after the spawn; with that copy open the loop would not end.
    for (ssize_t n; (n = ::read(o[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(o[0]);
    if (out) *out = text;
    // -1 stands for a program that did not start or whose wait gave no status, so callers need
    // only compare with 0.
    return pid ? platform::process::wait(*pid).value_or(-1) : -1;
}

// Each call opens and closes its own bus connection. A failure at any step reads as "no owner", so
// a waitFor() around it simply tries again.
bool nameHasOwner(const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* reply = nullptr;
    // sd-bus stores a "b" argument as an int, so a C++ bool here would be overwritten past its
    // end.
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
        sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return has != 0;
}

template <class F>
bool waitFor(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // A last look after the deadline, so that a condition that came true during the final sleep
    // still counts.
    return condition();
}

// Binds with port 0, which makes the kernel pick a free port, and reads the choice back with
// getsockname(). The socket is closed again before the port is used, so another process can take
// it in between; SmbServer retries for that reason. 0 means that no port was found.
std::uint16_t freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
}

// A completed connect shows that something listens on the port, not that it is smbd. On loopback a
// port without a listener refuses at once, so this suits polling.
bool accepts(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Looks up the real uid in the user database instead of reading $USER, which may be unset or
// differ. Without an entry the name is empty.
std::string userName() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "";
}

// One smbd with a "memory_card" share on a loopback port: open to guests, or to one user.
class SmbServer {
public:
    // The constructor does not report a failed start itself: pid_ stays at -1 and ok() is false,
    // so a test checks ok() first and prints log(). The guest and the user server get separate
    // folders under the same root, and both paths contain a space.
    SmbServer(const std::string& root, bool guest) : dir_(root + (guest ? "/smb guest" : "/smb user")) {
        fs::create_directories(dir_ + "/share");
        for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) fs::create_directories(dir_ + "/" + d);
        // When the test runs as root, guests act as "nobody", who does not own this folder and
        // needs the open mode to use it.
        fs::permissions(dir_ + "/share", fs::perms::all);
        // At most five tries, each with a new port and a rewritten smb.conf. The loop ends early
        // once pid_ holds a running server.
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = freePort();
            std::ofstream conf(dir_ + "/smb.conf");
            conf << "[global]\n  smb ports = " << port_ << "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n";
            for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) {
                // Samba's option names are not uniform: "private" becomes "private dir" and
                // "ncalrpc" becomes "ncalrpc dir", while the others take the long form, such as
                // "lock directory". Pointing them all below dir_ keeps the server off the system's
                // own Samba state.
                conf << "  " << (std::string(d) == "private" ? "private dir" : std::string(d) == "ncalrpc" ? "ncalrpc dir"
                                                                                   : std::string(d) + " directory")
                     << " = " << dir_ << "/" << d << "\n";
            }
            // "Bad User" turns unknown user names into guests, while a known user with a wrong
            // password is still refused. An smbd that is not root cannot switch to another
            // account, so the guest account is then the user running the test.
            conf << "  log file = " << dir_ << "/log.%m\n  map to guest = Bad User\n  guest account = "
                 << (::getuid() == 0 ? "nobody" : userName()) << "\n  server role = standalone server\n"
                 << "  passdb backend = tdbsam\n  load printers = no\n  printcap name = /dev/null\n"
                 << "  disable spoolss = yes\n  smb encrypt = off\n"
                 << "[memory_card]\n  path = " << dir_ << "/share\n  read only = no\n"
                 << (guest ? "  guest ok = yes\n" : "  guest ok = no\n  valid users = " + userName() + "\n");
            // Flushes the configuration to disk before smbpasswd and smbd read it.
            conf.close();
            // -c selects this server's configuration, so the account goes into its private
            // password database. -s reads the password and its repetition from stdin, which is why
            // it is sent twice, and keeps it off the command line.
            if (!guest && run({kSmbpasswd, "-c", dir_ + "/smb.conf", "-a", "-s", userName()},
                              kPassword + "\n" + kPassword + "\n") != 0) {
                return;
            }
            // Append mode keeps the output of earlier attempts, so log() shows why each of them
            // failed.
            const int log = ::open((dir_ + "/smbd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            platform::process::SpawnOptions options;
            options.stdoutFd = log;
            options.stderrFd = log;
            // Its own process group: smbd ends by signalling its whole group.
            options.newProcessGroup = true;
            // -F keeps smbd in the foreground. Otherwise it would fork away and exit, and pid_
            // would name a process that is already gone.
            auto pid = spawnTied({kSmbd, "-F", "--no-process-group", "-s", dir_ + "/smb.conf"}, options);
            ::close(log);
            if (!pid) return;
            pid_ = *pid;
            // Also stops waiting when smbd dies, so a port conflict does not cost the full 30 s.
            // The second accepts() then tells a server that is up from one that died or never
            // answered.
            if (!waitFor([&] { return accepts(port_) || !platform::process::isRunning(pid_); }) || !accepts(port_)) {
                stop(pid_);  // the port was taken in between: another one
                pid_ = -1;
            }
        }
    }
    ~SmbServer() { stop(pid_); }
    bool ok() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    // The local folder behind the share; tests place files here directly, without going through
    // SMB.
    std::string share() const { return dir_ + "/share"; }
    std::string log() const { return slurp(dir_ + "/smbd.out"); }

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A device with fixed answers. Its URI and both IP lookups come from address, so they stay
// consistent; the address has to be the smbd host for the event handler to find the same share the
// managers mounted.
class TestDevice : public QzDevice {
public:
    std::string address = "127.0.0.1";
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return nullptr; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return "socket://" + address + ":9100"; }
    std::optional<std::string> deviceName() override { return "QX90"; }
    std::optional<std::string> modelName() override { return "QX90"; }
    std::optional<std::string> vendorName() override { return "Orvane"; }
    bool isReachable() override { return true; }
    std::int64_t connectivityType() override { return kQzConnectivityIP; }
    std::optional<std::string> serialNumber() override { return "SN1"; }
    std::optional<std::string> deviceIPAddress() override { return address; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return address; }
    std::optional<std::string> userFriendlyName() override { return "QX90"; }
    bool resolveQzDevice() override { return true; }
    std::optional<platform::Dictionary> connectionParameters() override { return std::nullopt; }
    std::optional<std::string> connectionType() override { return "IP"; }
};

std::mutex gLaunchLock;  // guards gLaunches
// Paths the agent asked to have opened, recorded by the launch service that SmbEnvironment
// installs.
std::vector<std::string> gLaunches;

// A private home and runtime folder, the activity log, an unlocked keyring, and the bus's
// activation environment pointed at them so gvfsd starts inside this test's world.
class SmbEnvironment : public testing::Environment {
public:
    std::string root;
    std::string logPath;
    pid_t keyring = -1;
    // The order matters. The folders and variables come first, then the bus's activation
    // environment, and only then the keyring and anything else that may make the bus start a
    // service; a service started earlier would use the real home.
    void SetUp() override {
        std::string templ = testing::TempDir() + "memory card XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        // mkdtemp() creates the folder with mode 0700. It is opened to 0755 so that the guest
        // account "nobody" can pass through it to the share.
        root = templ;
        ::chmod(root.c_str(), 0755);
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                "XDG_RUNTIME_DIR"}) {
            const std::string dir = root + "/" + var;
            ::mkdir(dir.c_str(), 0700);
            ::setenv(var, dir.c_str(), 1);
        }
        // The mapped location of the activity log, kept because the password test reads the file
        // back. Folder and file are created before the logger opens them.
        logPath = platform::paths::map(kQzDeviceMonitorLogPath);
        fs::create_directories(fs::path(logPath).parent_path());
        std::ofstream(logPath).close();
        ASSERT_GE(QzDeviceMonitor_ActivityLogger::initLogFileAtPath(kQzDeviceMonitorLogPath), 0);
        // Services activated by the bus inherit the bus's environment, not this process's. Only
        // names are given: the tool takes the values from its own environment, which it inherits
        // from here.
        ASSERT_EQ(run({"/usr/bin/dbus-update-activation-environment", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                       "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}),
                  0);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        platform::process::SpawnOptions options;
        options.stdinFd = fds[0];
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.stdoutFd = devnull;
        options.stderrFd = devnull;
        // With --unlock the daemon reads the keyring password from stdin, so the pipe is needed,
        // and its write end is closed after the password to mark the end. --foreground keeps the
        // pid valid for stop().
        auto pid = spawnTied({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, options);
        ::close(fds[0]);
        ::close(devnull);
        ASSERT_TRUE(pid);
        keyring = *pid;
        platform::writeAll(fds[1], "keyring password of the test");
        ::close(fds[1]);
        // The daemon takes its bus name some time after the spawn; a secret stored before that
        // would not reach this keyring.
        ASSERT_TRUE(waitFor([] { return nameHasOwner("org.freedesktop.secrets"); }));
        // Replaces the launch service with one that only records the path and reports success, so
        // an event handler under test starts no real application.
        DMSetActionServices({[](const std::string& path, const std::string&) {
                                 std::lock_guard l(gLaunchLock);
                                 gLaunches.push_back(path);
                                 return true;
                             },
                             {}});
    }
    void TearDown() override {
        // The keyring daemon is stopped and reaped before its folders are deleted, so it cannot
        // write into them during the removal. The error_code overload keeps a file that cannot be
        // removed from throwing.
        stop(keyring);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so gEnv is only borrowed.
SmbEnvironment* gEnv = static_cast<SmbEnvironment*>(testing::AddGlobalTestEnvironment(new SmbEnvironment));

// The asserts leave only this helper, not the calling test; a failure is still recorded, but the
// test goes on.
void setSetting(std::string_view key, Value value) {
    platform::UserDefaults defaults{std::string(kNVMDefaultsDomain)};
    ASSERT_TRUE(defaults.setObject(key, std::move(value)));
    ASSERT_TRUE(defaults.synchronize());
}

class NetworkVolumeSmbTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also skips the test body. The scan workflow tests below use plain
        // TEST, so they run without Samba.
        if (::access(kSmbd, X_OK) != 0) GTEST_SKIP() << "smbd is not installed (scripts/install-deps: samba)";
    }
};

}  // namespace

TEST_F(NetworkVolumeSmbTest, GuestShareMountsOnceAndAgainGivesMinus96) {
    SmbServer server(gEnv->root, true);
    ASSERT_TRUE(server.ok()) << server.log();
    // Stored settings outlive a test, so each share test sets both the port and the user before it
    // creates a manager.
    setSetting(kNVMSharePortKey, static_cast<int>(server.port()));
    setSetting(kNVMShareUserKey, "");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // share is mounted.
    std::ofstream(server.share() + "/DCIM.txt") << "card contents";

    const std::string name = "smb-share:port=" + std::to_string(server.port()) + ",server=127.0.0.1,share=memory_card";
    {
        // This manager lives only inside the block. The mount belongs to the session's gvfsd and
        // has to outlast it, which the steps after the block rely on.
        NetworkVolumeManager manager("socket://127.0.0.1:9100", "QX90");
        EXPECT_FALSE(manager.isNetworkVolumeMounted());
        ASSERT_TRUE(manager.mountNetworkVolume()) << server.log();
        EXPECT_FALSE(manager.lastError());
        EXPECT_EQ(manager.volumeName(), name);
        EXPECT_TRUE(manager.isNetworkVolumeMounted());
    }
    // GVfs serves the share's files.
    std::string contents;
    // gio runs as a separate process, so reading the file shows that the mount serves the whole
    // session and not just the process that made it.
    EXPECT_EQ(run({"/usr/bin/gio", "cat", "smb://127.0.0.1:" + std::to_string(server.port()) + "/memory_card/DCIM.txt"},
                  {}, &contents),
              0);
    EXPECT_EQ(contents, "card contents");

    // A second manager finds it mounted: no second mount, error -96.
    NetworkVolumeManager again("socket://127.0.0.1:9100", "QX90");
    EXPECT_TRUE(again.isNetworkVolumeMounted());
    EXPECT_FALSE(again.mountNetworkVolume());
    ASSERT_TRUE(again.lastError());
    EXPECT_EQ(again.lastError()->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(again.lastError()->code(), -96);

    // The image-unload handler: mounted already, so -96 is recorded and the application still starts.
    {
        std::lock_guard l(gLaunchLock);
        // Emptied so that the count checked below comes from this one event.
        gLaunches.clear();
    }
    DMImageUnloadEventHandler handler;
    ASSERT_TRUE(handler.initWithDevice(std::make_shared<TestDevice>(), "frontpanel",
                                       Dictionary{{"kDMDeviceEventNameKey", "ImageUnload"}}, Dictionary{}));
    handler.handleEvent();
    EXPECT_EQ(handler.lastMountErrorCode(), -96);
    {
        std::lock_guard l(gLaunchLock);
        EXPECT_EQ(gLaunches.size(), 1u);
    }

    // The same share name at another host is not this device's share.
    NetworkVolumeManager other("socket://127.0.0.2:9100", "QX90");
    EXPECT_FALSE(other.isNetworkVolumeMounted());

    // This manager did not make the mount, yet it can remove it. A further unmount, with nothing
    // mounted, then fails with code 2 instead of passing silently.
    EXPECT_TRUE(again.unMountNetworkVolume());
    NetworkVolumeManager after("socket://127.0.0.1:9100", "QX90");
    EXPECT_FALSE(after.isNetworkVolumeMounted());
    EXPECT_FALSE(after.unMountNetworkVolume());
    ASSERT_TRUE(after.lastError());
    EXPECT_EQ(after.lastError()->code(), 2);
}

TEST_F(NetworkVolumeSmbTest, UserShareTakesItsPasswordFromTheSecretStoreOnly) {
    SmbServer server(gEnv->root, false);
    ASSERT_TRUE(server.ok()) << server.log();
    setSetting(kNVMSharePortKey, static_cast<int>(server.port()));
    setSetting(kNVMShareUserKey, userName());
    // The key of the stored password is the share's URL without the port, even though the server
    // listens on a random one. Adding and removing the secret must both use this form.
    const std::string server_url = "smb://127.0.0.1/memory_card";
    // Clears any earlier entry so that the first mount really runs without a password. The result
    // is ignored, since having nothing to remove is fine.
    platform::security::SecretStore::removeInternetPassword(server_url, userName());

    // No stored password: tried as guest, refused, not mounted.
    NetworkVolumeManager guest("socket://127.0.0.1:9100", "QX90");
    EXPECT_FALSE(guest.mountNetworkVolume());
    ASSERT_TRUE(guest.lastError());
    EXPECT_EQ(guest.lastError()->code(), -99);

    platform::Error error;
    ASSERT_TRUE(platform::security::SecretStore::addInternetPassword(
        server_url, userName(), platform::security::SecretString(kPassword), &error))
        << error.localizedDescription();
    // Settings and server are the same as in the refused attempt. The stored password is the only
    // difference, so the success must come from it.
    NetworkVolumeManager user("socket://127.0.0.1:9100", "QX90");
    ASSERT_TRUE(user.mountNetworkVolume()) << server.log();
    EXPECT_TRUE(user.isNetworkVolumeMounted());
    EXPECT_TRUE(user.unMountNetworkVolume());

    // The password is in no log line; the logged URL carries no credentials.
    const std::string log = slurp(gEnv->logPath);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // Proves that the mount was logged at all; in an empty log the two searches for absent text
    // would pass without meaning anything.
    EXPECT_NE(log.find("Mount volume = [smb://127.0.0.1:" + std::to_string(server.port()) + "/memory_card]"),
              std::string::npos);
    EXPECT_EQ(log.find("@127.0.0.1"), std::string::npos);
}

// Application requests of scan workflows: Open(a{sv}) reaches the running owner with its
// options unchanged; with nobody to take it, the send is retried and then fails.
TEST(ScanWorkflowRequests, OpenReachesTheOwnerOfTheName) {
    // Guards received, which the server thread writes and the test thread reads.
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<Dictionary> received;
    // Set by the server thread before it fulfils started, and read here only after get() has
    // returned; that order makes the unlocked access sound.
    std::shared_ptr<platform::RunLoop> loop;
    std::promise<bool> started;
    std::thread server([&] {
        loop = platform::RunLoop::current();
        platform::LaunchRequestServer s("com.orvane.test.ScanApp",
                                        {{}, [&](const Dictionary& options) {
                                             std::lock_guard l(lock);
                                             received = options;
                                             arrived.notify_all();
                                         },
                                         {}},
                                        loop);
        started.set_value(s.start());
        // runMode() also returns after an event or after 60 s, so it is called again until stop()
        // is reported.
        while (loop->runMode(platform::kDefaultRunLoopMode, 60.0, false) != platform::RunLoop::RunResult::Stopped) {
        }
    });
    // Waits until the server has taken its bus name; a request sent earlier would find no owner.
    ASSERT_TRUE(started.get_future().get());
    // Mixes strings, an integer, a boolean and an array, with spaces, quotes and a semicolon in
    // the URI, to show that types and text survive the bus unchanged.
    const Dictionary options{{"workflow", "/home/x/Scan to PDF.workflow"}, {"uri", "socket://a b;'c\""},
                             {"copies", 2}, {"duplex", true}, {"files", Array{"one", "two"}}};
    EXPECT_EQ(QzScanWorkflow::dispatchAppleEvent("com.orvane.test.ScanApp", options), 0);
    {
        std::unique_lock l(lock);
        // The handler runs on another thread and may finish before or after the dispatch returns.
        // The predicate covers both cases: a notification sent before the wait began is not lost.
        EXPECT_TRUE(arrived.wait_for(l, kBound, [&] { return received.has_value(); }));
        // The EXPECT above does not end the test, so an empty optional has to be kept from being
        // dereferenced.
        if (received) {
            EXPECT_EQ(Value(*received)["uri"].stringOr(), "socket://a b;'c\"");
            EXPECT_EQ(Value(*received)["copies"].toInt(), 2);
            EXPECT_TRUE(Value(*received)["duplex"].toBool());
            EXPECT_EQ(Value(*received)["files"], Value(Array{"one", "two"}));
        }
    }
    // The thread uses this test's locals by reference, so its loop is stopped and the thread
    // joined before they go out of scope. This also ends the server.
    loop->stop();
    server.join();

    EXPECT_LT(QzScanWorkflow::dispatchAppleEvent("com.orvane.test.Nobody", options), 0);
}

// Page events of a scan are told to the session as "SSMScanEventChanged"; no workflow runs.
TEST(ScanWorkflowRequests, PageEventsAreAnnouncedOnTheSession) {
    auto manager = SSMDeviceWorkflowsManager::create("usb://Orvane/QX90?serial=SN9", "QX90", "SN9", "1");
    ASSERT_TRUE(manager);
    std::vector<Dictionary> seen;
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    auto observer = center.addObserver(std::string(kSSMScanEventChangedNotification), std::nullopt,
                                       [&](const platform::DistributedNotification& n) { seen.push_back(n.userInfo); });
    const struct {
        const char* type;
        const char* announced;
    } cases[] = {
        {"newPageRequested", "kDMScanNewPageRequestedScanEventType"},
        {"pagesComplete", "kDMScanPagesCompleteScanEventType"},
    };
    for (const auto& c : cases) {
        seen.clear();
        // The result is false because no workflow ran, yet the event is still announced; false
        // does not mean here that the event was dropped.
        EXPECT_FALSE(manager->executeScanEventWithProperties(Dictionary{{"scanEventType", c.type}, {"Scan ID", "S1"}}));
        const auto end = std::chrono::steady_clock::now() + kBound;
        // Runs the main loop in slices of at most 0.5 s and looks at seen after each. A plain
        // sleep would leave the loop's work undone.
        while (seen.empty() && std::chrono::steady_clock::now() < end) {
            platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.5, true);
        }
        ASSERT_EQ(seen.size(), 1u) << c.type;
        EXPECT_EQ(Value(seen[0])["scanEventType"].stringOr(), c.announced);
        // The announcement carries the URI the manager was created with, which lets a listener
        // tell several devices apart.
        EXPECT_EQ(Value(seen[0])["deviceURI"].stringOr(), "usb://Orvane/QX90?serial=SN9");
    }
}
