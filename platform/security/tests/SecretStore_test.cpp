// The secret store against gnome-keyring-daemon on a private session bus, and with no service at all.
// labels: dbus
#include "platform/security/SecretStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestBus.h"
#include "platform/foundation/Descriptor.h"

using namespace platform;
using namespace platform::security;
namespace fs = std::filesystem;

// libsecret 0.20 leaks a few bytes in each search's item proxies (inside its async
// initialisation, with every list and item of ours released); not ours to fix. GLib has no
// frame pointers, so the slow unwinder is needed to see that function in the stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// The space, the non-ASCII letter and the trailing dot and slash must all come back unchanged from
// the store and in secret-tool's listing.
const std::string kServer = "ipp://QX90 Büro._ipp._tcp.local./";
const std::string kAccount = "Jürgen";
// Multi-byte UTF-8 and double quotes are mixed on purpose: a store that escaped, re-encoded or
// shortened the secret would fail the equality checks.
const SecretString kPassword("pässwörd ✓ 密码 \"quoted\"");

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own home folders and session bus under a fresh root. No keyring runs until
// the test calls startKeyring, so a test that skips the call sees a bus without it.
class SecretStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X in place, so templ holds the real path afterwards. The spaces
        // in the name put a path with spaces into every variable set below.
        std::string templ = testing::TempDir() + "secret store XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        // The variables are set before the keyring or secret-tool is spawned, so that these
        // inherit them and keep their files under root_, where onDisk looks. Mode 0700 is what the
        // XDG rules ask of the runtime folder.
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string dir = root_ + "/" + var;
            ::mkdir(dir.c_str(), 0700);
            ::setenv(var, dir.c_str(), 1);
        }
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void TearDown() override {
        // keyring_ is still -1 if no daemon was started, and kill(-1, SIGTERM) would signal every
        // process this user may signal. Waiting for the daemon's end also keeps it from writing
        // while the folder is being removed.
        if (keyring_ > 0) {
            ::kill(keyring_, SIGTERM);
            ::waitpid(keyring_, nullptr, 0);
        }
        // With an error_code, remove_all reports failure instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Starts the daemon with its unlock password on standard input and returns once its service
    // name is on the bus.
    void startKeyring() {
        int fds[2];
        // Close-on-exec keeps the write end out of the daemon. A copy held there would stop it
        // from ever seeing the end of its input.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        process::SpawnOptions options;
        options.stdinFd = fds[0];
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.stdoutFd = devnull;
        options.stderrFd = devnull;
        // In the foreground the daemon stays the process whose pid we hold, so TearDown can signal
        // and reap it.
        auto pid = testbus::spawnTied({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                      options);
        ::close(fds[0]);
        ::close(devnull);
        ASSERT_TRUE(pid);
        keyring_ = *pid;
        ASSERT_TRUE(writeAll(fds[1], "keyring password of the test"));
        ::close(fds[1]);
        // The daemon claims its name some time after the spawn; a store call made earlier could
        // find no service.
        ASSERT_TRUE(bus_.waitForName("org.freedesktop.secrets"));
    }
    // secret-tool's view of the items matching the attribute pairs.
    std::string secretTool(std::vector<std::string> args) {
        const std::string out = root_ + "/secret-tool.out";
        // Both output streams share this descriptor, so the listing holds what the tool writes to
        // either.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        process::SpawnOptions options;
        options.stdoutFd = fd;
        options.stderrFd = fd;
        // The caller passes only attribute pairs: {"uuid", u} becomes "secret-tool search --all
        // uuid u".
        args.insert(args.begin(), {"secret-tool", "search", "--all"});
        auto pid = process::spawn("secret-tool", args, options);
        ::close(fd);
        if (!pid) return {};
        process::wait(*pid);
        // secret-tool prints the secret itself: the listing must not stay on disk.
        std::string text = slurp(out);
        ::unlink(out.c_str());
        return text;
    }
    // True when any file under root holds the bytes.
    bool onDisk(std::string_view bytes) {
        // The walk starts at root_ because all the home and XDG folders lie in it. Only an
        // unbroken run of the raw bytes counts as a match.
        for (const auto& f : fs::recursive_directory_iterator(root_)) {
            if (f.is_regular_file() && slurp(f.path()).find(bytes) != std::string::npos) return true;
        }
        return false;
    }

    std::string root_;
    // Destroyed after TearDown has run, so the keyring stops before its bus goes.
    testbus::PrivateBus bus_;
    pid_t keyring_ = -1;
};

}  // namespace

TEST_F(SecretStoreTest, InternetPasswordRoundTripsInTheNetworkSchema) {
    startKeyring();
    Error error;
    ASSERT_TRUE(SecretStore::addInternetPassword(kServer, kAccount, kPassword, &error)) << error.localizedDescription();
    auto found = SecretStore::findInternetPassword(kServer, &error);
    ASSERT_TRUE(found) << error.localizedDescription();
    EXPECT_EQ(found->account, kAccount);
    EXPECT_TRUE(found->password == kPassword);

    // secret-tool reads the item independently of SecretStore, so this checks the stored
    // attributes themselves and not just that our reading mirrors our writing.
    const std::string listing = secretTool({"server", kServer});
    for (const std::string& line : std::vector<std::string>{"schema = org.gnome.keyring.NetworkPassword", "attribute.server = " + kServer,
                                   "attribute.user = " + kAccount, "attribute.protocol = http",
                                   "attribute.authtype = basic", "attribute.port = 0"}) {
        // The added newline pins the end of the value: without it, "attribute.user = Jürgen" would
        // also match a longer name beginning the same way.
        EXPECT_NE(listing.find(line + "\n"), std::string::npos) << line << "\n" << listing;
    }
    // The keyring file on disk is encrypted.
    EXPECT_FALSE(onDisk(kPassword.view()));
    EXPECT_FALSE(SecretStore::findInternetPassword("ipp://another/", &error));
}

TEST_F(SecretStoreTest, DuplicateIsRefusedAndKeepsTheFirstPassword) {
    startKeyring();
    ASSERT_TRUE(SecretStore::addInternetPassword(kServer, kAccount, kPassword));
    Error error;
    // The second password differs from the first, so the lookup below can tell which one was kept.
    EXPECT_FALSE(SecretStore::addInternetPassword(kServer, kAccount, SecretString("other"), &error));
    EXPECT_EQ(error.code(), 17);
    EXPECT_TRUE(SecretStore::findInternetPassword(kServer)->password == kPassword);
    // Lookups take whatever account the item has.
    ASSERT_TRUE(SecretStore::removeInternetPassword(kServer, kAccount));
    ASSERT_TRUE(SecretStore::addInternetPassword(kServer, "admin", SecretString("x")));
    EXPECT_EQ(SecretStore::findInternetPassword(kServer)->account, "admin");
}

TEST_F(SecretStoreTest, UuidItemsRoundTripAndGo) {
    startKeyring();
    Error error;
    auto uuid = SecretStore::addPassword("Fax archive destination", kPassword, &error);
    ASSERT_TRUE(uuid) << error.localizedDescription();
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(uuid->size(), 36u);
    // The same label and secret again must make a second item: here the uuid is the identity,
    // unlike the server and account above.
    auto again = SecretStore::addPassword("Fax archive destination", kPassword);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *uuid);
    auto found = SecretStore::findPassword(*uuid);
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found == kPassword);
    const std::string listing = secretTool({"uuid", *uuid});
    EXPECT_NE(listing.find("schema = com.orvane.Password\n"), std::string::npos) << listing;
    ASSERT_TRUE(SecretStore::removePassword(*uuid));
    EXPECT_FALSE(SecretStore::findPassword(*uuid));
    // The twin with the same label and secret survives, which shows that removal goes by uuid
    // alone.
    EXPECT_TRUE(SecretStore::findPassword(*again));
}

TEST_F(SecretStoreTest, WithoutAServiceNothingIsStoredAnywhere) {
    Error error;
    EXPECT_FALSE(SecretStore::addInternetPassword(kServer, kAccount, kPassword, &error));
    EXPECT_FALSE(error.localizedDescription().empty());
    EXPECT_FALSE(SecretStore::findInternetPassword(kServer));
    EXPECT_FALSE(SecretStore::addPassword("label", kPassword));
    EXPECT_FALSE(onDisk(kPassword.view()));
    // The leading part is searched for as well, since a file with the quotes escaped would not
    // contain the full password.
    EXPECT_FALSE(onDisk("pässwörd"));
}
