// User-name-and-password records in the user's secret store: gnome-keyring on the suite's
// own session bus, and no secret service at all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "BusTesting.h"
#include "OperationTestSupport.h"
#include "core/services/ADMAuthenticationContextImpl.h"
#include "core/services/ADMServiceInfo.h"

namespace fs = std::filesystem;
using platform::ipc_testing::PeerProcess;

// libsecret 0.20 leaks a few bytes in each search's item proxies; not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }
// Makes AddressSanitizer record allocation stacks with its slower, complete unwinder. The leak
// suppression above matches a function name in the stack, and the fast unwinder can lose that
// frame in libraries built without frame pointers.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// The space and the ü are percent-encoded ("%20", "%C3%BC"); the listing check expects this text
// unchanged as the server attribute.
const std::string kURI = "ipp://QX90%20B%C3%BCro._ipp._tcp.local./";
// Mixes characters of one, two and three UTF-8 bytes, so a conversion or a cut along the way would
// show in the comparison.
const std::string kPassword = "pässwörd ✓ 密码";

// Gives each test an empty home of its own. The environment is changed before any child process
// starts, since children inherit it; the secret service runs only in tests that call
// startKeyring().
class KeychainTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, hence a modifiable string.
        std::string templ = testing::TempDir() + "keychain home XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        home_ = templ;
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            // The runtime directory has to be accessible to its owner only, so all five get mode
            // 0700.
            const std::string dir = home_ + "/" + var;
            ::mkdir(dir.c_str(), 0700);
            ::setenv(var, dir.c_str(), 1);
        }
        record_ = std::make_shared<optest::FakeRecord>(true, 1, kURI);
    }
    void TearDown() override {
        // False in the test that starts no daemon. Waiting after the signal ensures the daemon has
        // stopped writing before its directory is removed.
        if (keyring_.valid()) {
            keyring_.kill(SIGTERM);
            keyring_.wait();
        }
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    void startKeyring() {
        // In the foreground the daemon stays this process's child, so TearDown can signal it and
        // wait for it.
        keyring_ = PeerProcess::start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
        ASSERT_TRUE(keyring_.valid());
        keyring_.writeLine("keyring password of the test");
        // With --unlock the daemon reads the password from its input up to the end, so closing the
        // pipe completes it.
        keyring_.closeInput();
        // The daemon takes its name once it has unlocked the login keyring.
        ASSERT_TRUE(waitForSecretService());
    }
    // Asks the bus itself whether the name has an owner, which does not start the service. 400
    // tries with 50 ms pauses wait at least 20 s before giving up.
    static bool waitForSecretService() {
        for (int i = 0; i < 400; ++i) {
            PeerProcess ask = PeerProcess::start({"dbus-send", "--session", "--print-reply",
                                                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
            std::string reply;
            while (auto line = ask.readLine()) reply += *line;
            ask.wait();
            if (reply.find("boolean true") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // secret-tool's listing for the URI, attributes (its stderr) included; it prints the
    // secret too, so the listing stays in memory.
    std::string search() {
        // The shell is there only to merge stderr into the output. The URI arrives as $0, so the
        // shell does not parse its characters, and exec makes wait() apply to secret-tool itself.
        PeerProcess tool =
            PeerProcess::start({"sh", "-c", "exec secret-tool search --all server \"$0\" 2>&1", kURI});
        std::string text;
        while (auto line = tool.readLine()) text += *line + "\n";
        tool.wait();
        return text;
    }
    // Directories are left out, so those made by SetUp do not count.
    std::size_t filesInHome() {
        std::size_t n = 0;
        for (const auto& f : fs::recursive_directory_iterator(home_))
            if (!f.is_directory()) ++n;
        return n;
    }

    std::string home_;
    std::shared_ptr<ADMServiceInfo> record_;
    PeerProcess keyring_;
};

}  // namespace

TEST_F(KeychainTest, PasswordRoundTripsThroughTheSecretStore) {
    startKeyring();
    auto info = ADMUsernameAndPasswordAuthenticationInfo::create("Jürgen", kPassword, 5);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->storeInKeychainForServiceInfo(record_));
    // A second store of the same item is refused.
    EXPECT_FALSE(ADMUsernameAndPasswordAuthenticationInfo::create("Jürgen", "other", 0)->storeInKeychainForServiceInfo(record_));

    // Reads the item with an outside tool, so the attributes are checked independently of the
    // class's own lookup.
    const std::string listing = search();
    EXPECT_NE(listing.find("attribute.server = " + kURI + "\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("attribute.user = Jürgen\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("attribute.protocol = http\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("attribute.authtype = basic\n"), std::string::npos) << listing;

    auto back = ADMUsernameAndPasswordAuthenticationInfo::createFromKeychainForServiceInfo(record_);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->username(), "Jürgen");
    // Also shows that the refused second store did not replace the password with "other".
    EXPECT_EQ(back->password(), kPassword);
    // Stored with persistence 5 but read back as 0: the keychain item does not carry it.
    EXPECT_EQ(back->persistence(), 0);
    EXPECT_EQ(back->description().find(kPassword), std::string::npos);

    // A context restores the record when asked to search.
    ADMAuthenticationContextImpl context(record_);
    // The plain lookup does not consult the keychain, so it finds nothing although the item
    // exists.
    EXPECT_FALSE(context.authenticationInfoWithType(kDMAuthenticationTypeUsernameAndPassword));
    auto found = std::dynamic_pointer_cast<ADMUsernameAndPasswordAuthenticationInfo>(
        context.authenticationInfoWithTypeSearchKeychain(kDMAuthenticationTypeUsernameAndPassword, true));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->password(), kPassword);
    // The found record is now held by the context.
    EXPECT_EQ(context.allAuthenticationInfos().size(), 1u);

    // Records without a URI are neither stored nor read.
    auto noURI = std::make_shared<optest::FakeRecord>(true, 1, std::nullopt);
    // The same info was stored above, so only the missing URI can cause the refusal.
    EXPECT_FALSE(info->storeInKeychainForServiceInfo(noURI));
    EXPECT_FALSE(ADMUsernameAndPasswordAuthenticationInfo::createFromKeychainForServiceInfo(noURI));
}

TEST_F(KeychainTest, WithoutASecretServiceNothingIsKept) {
    auto info = ADMUsernameAndPasswordAuthenticationInfo::create("admin", kPassword, 0);
    EXPECT_FALSE(info->storeInKeychainForServiceInfo(record_));
    EXPECT_FALSE(ADMUsernameAndPasswordAuthenticationInfo::createFromKeychainForServiceInfo(record_));
    ADMAuthenticationContextImpl context(record_);
    EXPECT_FALSE(context.authenticationInfoWithTypeSearchKeychain(kDMAuthenticationTypeUsernameAndPassword, true));
    // Shows that a failed store leaves no file behind as a fallback.
    EXPECT_EQ(filesInHome(), 0u);
}
