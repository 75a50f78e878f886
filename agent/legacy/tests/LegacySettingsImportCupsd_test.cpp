// labels: cupsd
// The legacy import end to end: a private cupsd whose two queues' PPDs name set-up models,
// gnome-keyring-daemon on the private session bus for the fax password, every source in a
// private home and root. Golden trees, sources gone, the password only in the secret store.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BusTesting.h"
#include "agent/legacy/QzLegacySettingsImport.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ipc/BusProxy.h"
#include "platform/security/SecretStore.h"

// Builds the inputs of the import in a scratch tree, runs it against a settings store and compares
// the resulting trees, maps and files with literal values. SetUp exports the private directories,
// starts cupsd, publishes its address and writes the sources, so a test only decides when the
// keyring starts. With the keyring up first, every source is consumed; without it, the fax record
// has to wait for a later import. Both tests go through runImport, whose fixed model sets decide
// which features a queue gets. The hook here makes LeakSanitizer ignore leaks from one libsecret
// function, which would otherwise be reported at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }

using namespace platform;
using agent::QzLegacySettingsImport;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// The spaces and the non-ASCII letter, two bytes in UTF-8, make the secret's round trip cover more
// than plain ASCII.
const char* const kPassword = "fax pässword 7";

// The port in the address stays zero, so bind lets the kernel choose one and getsockname reads
// back the choice.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The port comes back in network order. Unconverted, 631 would read as 30466 on a
    // little-endian machine.
    return ntohs(a.sin_port);
}

// Shows only that something accepts connections on the port. A closed loopback port refuses at
// once, which makes this cheap enough to poll.
bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Two Product lines are written and the wanted one is second, so code that looked only at the
// first would take every queue for "Other Printer".
std::string ppd(const std::string& product) {
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Orvane\"\n"
           "*Product: \"(Other Printer)\"\n*Product: \"(" + product + ")\"\n*ModelName: \"Orvane " + product + "\"\n"
           "*ShortNickName: \"Orvane " + product + "\"\n*NickName: \"Orvane " + product + "\"\n"
           "*PSVersion: \"(3010.000) 0\"\n*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: Letter\n"
           "*PageSize Letter/US Letter: \"\"\n*CloseUI: *PageSize\n";
}

// A cupsd of the test's own on a free loopback port, with three queues: two of set-up models.
class PrivateCupsd {
public:
    // The port is picked before the configuration is written because the Listen line needs it, and
    // all files exist before the spawn because cupsd reads them at start.
    explicit PrivateCupsd(const std::string& root) : root_(root) {
        for (const char* d : {"conf/ppd", "spool/tmp", "log", "cache", "state"})
            std::filesystem::create_directories(root_ + "/" + d);
        // Sets the mode outright, so that the umask of the test run has no say in it.
        std::filesystem::permissions(root_, std::filesystem::perms(0755));
        port_ = freePort();
        // Each unnamed stream is flushed and closed at the end of its statement, so the file is
        // complete before cupsd opens it.
        std::ofstream(root_ + "/conf/cupsd.conf")
            << "Listen 127.0.0.1:" << port_
            << "\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
        std::ofstream(root_ + "/conf/cups-files.conf")
            << "ServerRoot " << root_ << "/conf\nServerBin /usr/lib/cups\nRequestRoot " << root_
            << "/spool\nTempDir " << root_ << "/spool/tmp\nCacheDir " << root_ << "/cache\nStateDir " << root_
            << "/state\nErrorLog " << root_ << "/log/error_log\nAccessLog " << root_ << "/log/access_log\nPageLog "
            << root_ << "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n";
        std::ofstream(root_ + "/conf/printers.conf")
            << "<Printer QX90_Desk>\nDeviceURI dnssd://QX90%20Desk._ipp._tcp.local./?uuid=1\nState Idle\n"
               "Accepting Yes\n</Printer>\n"
               "<Printer QX80_Lab>\nDeviceURI socket://10.0.0.7\nState Idle\nAccepting Yes\n</Printer>\n"
               "<Printer Other>\nDeviceURI socket://10.0.0.8\nState Idle\nAccepting Yes\n</Printer>\n";
        // cupsd finds a queue's PPD by file name, so these names must equal the queue names above.
        std::ofstream(root_ + "/conf/ppd/QX90_Desk.ppd") << ppd("QX90");
        std::ofstream(root_ + "/conf/ppd/QX80_Lab.ppd") << ppd("QX80");
        // QX70 gets no set-up plist in writeSources, which is what keeps this queue out of the
        // result.
        std::ofstream(root_ + "/conf/ppd/Other.ppd") << ppd("QX70");
        // With -f cupsd stays in the foreground, so pid_ is the server itself; had it detached,
        // the signal in the destructor would miss it.
        pid_ = process::spawn(CUPSD_PROGRAM, {"cupsd", "-f", "-c", root_ + "/conf/cupsd.conf", "-s",
                                              root_ + "/conf/cups-files.conf"})
                   .value_or(-1);
        // Polls every 50 ms for at most 30 seconds. The steady clock keeps the limit unaffected by
        // changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && !answers(port_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PrivateCupsd() {
        // A failed spawn leaves pid_ at -1, which must not reach kill. The wait lets cupsd finish
        // with its files before the tree is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            process::wait(pid_);
        }
    }
    // Asks the port again, since the constructor's loop also ends on a timeout or a failed spawn.
    bool ready() const { return pid_ > 0 && answers(port_); }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::string root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class NoEffects : public agent::QzFeatureSettingsEffects {
public:
    // Runs posted work inline, so the results are there without a main loop.
    void post(std::function<void()> task) override { task(); }
    void noteSettingsDidChange(int, const std::string&, const std::string&) override {}
    void noteScanningToComputerDisabled(const std::string&) override {}
    void stopMonitoringDevice(const std::string&) override {}
    void preserveScanHostDestinations(const std::string&) override {}
};

class LegacyImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "legacy import e2e XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        // Each variable gets a folder named after it, for example dir_/XDG_CONFIG_HOME. Mode 0700
        // is what the XDG rules demand of the runtime directory.
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string d = dir_ + "/" + var;
            std::filesystem::create_directories(d);
            std::filesystem::permissions(d, std::filesystem::perms(0700));
            ::setenv(var, d.c_str(), 1);
        }
        ::setenv("ORVANE_ROOT", (dir_ + "/root").c_str(), 1);
        // CUPS_SERVER can be set only after this, because the constructor chooses the port.
        cupsd_ = std::make_unique<PrivateCupsd>(dir_ + "/cupsd");
        ASSERT_TRUE(cupsd_->ready());
        ::setenv("CUPS_SERVER", cupsd_->server().c_str(), 1);
        writeSources();
    }
    // Both daemons are stopped and reaped before the tree they write to is deleted. keyring_ is
    // still -1 in a test that never started one.
    void TearDown() override {
        if (keyring_ > 0) {
            ::kill(keyring_, SIGTERM);
            ::waitpid(keyring_, nullptr, 0);
        }
        cupsd_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The daemon takes its unlock password from standard input up to end of file, hence the order:
    // spawn, write, close, then wait for the bus name.
    void startKeyring() {
        int fds[2];
        // O_CLOEXEC also keeps the write end out of the daemon. If it held a copy, its own
        // standard input would never reach end of file.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        process::SpawnOptions options;
        options.stdinFd = fds[0];
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.stdoutFd = devnull;
        options.stderrFd = devnull;
        auto pid = process::spawn("gnome-keyring-daemon", {"gnome-keyring-daemon", "--foreground", "--unlock",
                                                           "--components=secrets"},
                                  options);
        ::close(fds[0]);
        ::close(devnull);
        ASSERT_TRUE(pid);
        // Kept before the remaining assertions, so TearDown stops the daemon even if one of them
        // fails.
        keyring_ = *pid;
        const std::string unlock = "keyring password of the test";
        ASSERT_EQ(::write(fds[1], unlock.data(), unlock.size()), static_cast<ssize_t>(unlock.size()));
        ::close(fds[1]);
        BusProxy secrets("org.freedesktop.secrets", "/org/freedesktop/secrets");
        // The daemon needs time to claim its name; an import run before that would find no secret
        // service.
        ASSERT_TRUE(runMainLoopUntil([&] { return secrets.hasOwner(1.0); }));
    }

    static void writePlist(const std::string& path, const Value& v) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(PropertyList::writeFile(path, v, PropertyList::Format::XML));
    }

    // Writes one source of each kind. The two device files spell the same serial differently,
    // "CN100" and "cn100", and the tests expect a single "CN100" entry from them.
    void writeSources() {
        writePlist(ssmFile(), Value(Dictionary{{"CN100", Value(Dictionary{{"SSMScanHostSubscriptionState", true}})}}));
        writePlist(dfaFile(), Value(Dictionary{{"cn100", Value(Dictionary{{"DFASetting", 1},
                                                                           {"DFAMode", 1},
                                                                           {"FolderType", "smb://"},
                                                                           {"ServerURL", "smb://nas/faxes"},
                                                                           {"User", "anna"},
                                                                           {"Password", kPassword},
                                                                           {"PollingTime", 2}})}}));
        // The plists are empty, so only their names, QX90 and QX80, can tell the import which
        // models are set up.
        const std::string setup = paths::systemApplicationSupport() + "/Velstrand/Device Setup";
        writePlist(setup + "/QX90.plist", Value(Dictionary{}));
        writePlist(setup + "/QX80.plist", Value(Dictionary{}));
        UserDefaults alerts("com.orvane.events.orvanealerts");
        // Type 3 is expected to come out as displaysAlerts true with the category "error".
        alerts.setObject("QzMCPreferenceDisplayAlertType", 3);
        alerts.synchronize();
        UserDefaults email("com.orvane.events.emailalerts");
        // An explicit false must survive as a setting: it is expected as sendsEmailAlerts false
        // and in the map of disabled features, not as a missing entry.
        email.setObject("QzMCPreferenceEnableEmailAlert", false);
        email.synchronize();
    }
    static std::string ssmFile() { return paths::userPreferencesFile("com.orvane.workflow.deviceDetails"); }
    static std::string dfaFile() { return paths::userPreferencesFile("com.orvane.DigitalFaxArchiveSettings"); }

    // Fixed sets replace the model lookups: QX80 has help and QX90 has scanning, so each queue
    // gets one feature the other lacks, and none gets image unloading. The result is whether
    // anything was imported.
    bool runImport(agent::QzFeatureSettingsStore& store, std::shared_ptr<UserDefaults> defaults) {
        QzLegacySettingsImport::Options options;
        options.imageUnloadModels = [] { return std::set<std::string>{}; };
        options.helpModels = [] { return std::set<std::string>{"QX80"}; };
        options.scanModels = [] { return std::set<std::string>{"QX90"}; };
        QzLegacySettingsImport import(store, std::move(defaults), options);
        return import.importLegacySettings();
    }

    // Searches the raw bytes of every regular file under dir_, logs and spool included. Paths with
    // "/keyrings/" are skipped, as the password belongs there.
    bool onDisk(std::string_view bytes) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir_)) {
            if (!f.is_regular_file() || f.path().string().find("/keyrings/") != std::string::npos) continue;
            std::ifstream in(f.path(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find(bytes) != std::string::npos) return true;
        }
        return false;
    }

    std::string dir_;
    std::unique_ptr<PrivateCupsd> cupsd_;
    pid_t keyring_ = -1;
};

}  // namespace

TEST_F(LegacyImportEndToEnd, EverySourceLandsAndIsGone) {
    // Has to come before the import, which needs a secret service to store the fax password.
    startKeyring();
    auto defaults = std::make_shared<UserDefaults>("com.orvane.devicemonitor");
    agent::QzFeatureSettingsStore store(defaults, std::make_shared<NoEffects>());
    store.loadSettings();
    ASSERT_TRUE(runImport(store, defaults));
    store.writeAll();
    // Waits for the writes to finish, since the checks further down read the stored tree back from
    // the defaults.
    store.waitForWrites();

    Dictionary tree = store.settingsSnapshot();
    // A second key here would mean that the two spellings of the serial were not merged.
    ASSERT_EQ(tree.keys(), std::vector<std::string>{"CN100"});
    Dictionary device = *tree["CN100"].dictionary();
    EXPECT_EQ(device["scanToComputerSettings"], Value(Dictionary{{"scansToComputer", true}}));
    const Value& fax = device["digitalFaxArchiveSettings"];
    // The UUID differs on each run, so it is read out first and then put into the expected value.
    // The assertion guards the dereference that follows.
    ASSERT_TRUE(fax["faxArchiveDestinationPasswordUUID"].string());
    const std::string uuid = *fax["faxArchiveDestinationPasswordUUID"].string();
    EXPECT_EQ(fax, Value(Dictionary{{"archivesFaxes", true},
                                    {"faxArchiveDestinationURL", "smb://anna@nas/faxes"},
                                    {"faxArchiveDestinationPasswordUUID", uuid},
                                    {"faxArchiveDestinationRetryTimeInterval", 120.0}}));
    // An upper-case UUID that names the item holding the password.
    ASSERT_EQ(uuid.size(), 36u);
    // Digits and hyphens pass as well. The cast is needed because islower is undefined for
    // negative char values.
    for (char c : uuid) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << uuid;
    auto secret = security::SecretStore::findPassword(uuid);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), kPassword);

    // The two queues of set-up models, by their URIs' identifiers; "Other" names none.
    const Dictionary alerts{{"displaysAlerts", true}, {"alertCategoryToDisplay", "error"}};
    // Alert and email settings are not tied to a device in their sources, so both queues are
    // expected to carry the same two dictionaries.
    const Dictionary email{{"sendsEmailAlerts", false}};
    const auto unresolved = store.unresolvedLegacySettingsSnapshot();
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(*unresolved,
              (Dictionary{{"QX90 Desk", Value(Dictionary{{"alertSettings", alerts},
                                                         {"emailAlertSettings", email},
                                                         {"scanToComputerSettings",
                                                          Value(Dictionary{{"scansToComputer", true}})}})},
                          {"10.0.0.7", Value(Dictionary{{"alertSettings", alerts},
                                                        {"emailAlertSettings", email},
                                                        {"helpSettings", Value(Dictionary{{"displaysHelp", true}})}})}}));
    // Features switched on are listed here and those switched off in the next map, so the email
    // entry appears only there.
    EXPECT_EQ(store.URIIdentifierToMonitoredFeaturesMap,
              (std::map<std::string, std::set<std::string>>{{"QX90 Desk", {"alertSettings", "scanToComputerSettings"}},
                                                            {"10.0.0.7", {"alertSettings", "helpSettings"}}}));
    EXPECT_EQ(store.URIIdentifierToDisabledFeaturesMap,
              (std::map<std::string, std::set<std::string>>{{"QX90 Desk", {"emailAlertSettings"}},
                                                            {"10.0.0.7", {"emailAlertSettings"}}}));
    // Settings that came with a serial number are tracked by that serial instead of by a URI
    // identifier.
    EXPECT_EQ(store.serialNumberToMonitoredFeaturesMap,
              (std::map<std::string, std::set<std::string>>{
                  {"CN100", {"scanToComputerSettings", "digitalFaxArchiveSettings"}}}));

    // Sources consumed; the stored tree as the next start reads it.
    EXPECT_FALSE(std::filesystem::exists(ssmFile()));
    EXPECT_FALSE(std::filesystem::exists(dfaFile()));
    // For the two event domains, consumed means that no key is left; the check does not look at
    // the files.
    EXPECT_TRUE(UserDefaults("com.orvane.events.orvanealerts").dictionaryRepresentation().empty());
    EXPECT_TRUE(UserDefaults("com.orvane.events.emailalerts").dictionaryRepresentation().empty());
    // A new object for the same domain, so the comparison does not rest on the store's own copy of
    // the trees.
    UserDefaults reread("com.orvane.devicemonitor");
    EXPECT_EQ(reread.dictionaryForKey("WZTSettings"), tree);
    EXPECT_EQ(reread.dictionaryForKey("WZTUnresolvedLegacySettings"), *unresolved);
    EXPECT_GT(reread.doubleForKey("WZTLastLegacySettingsImportTime"), 0);
    // The password is in the keyring only.
    EXPECT_FALSE(onDisk(kPassword));

    // A second start finds nothing new.
    agent::QzFeatureSettingsStore again(defaults, std::make_shared<NoEffects>());
    // The queues and set-up plists are still there, yet the import must return false: with the
    // sources used up, they alone do not count as something new.
    again.loadSettings();
    EXPECT_FALSE(runImport(again, defaults));
}

TEST_F(LegacyImportEndToEnd, ARefusingSecretStoreKeepsTheFaxRecord) {
    // No secret service on this bus: the store refuses.
    auto defaults = std::make_shared<UserDefaults>("com.orvane.devicemonitor");
    agent::QzFeatureSettingsStore store(defaults, std::make_shared<NoEffects>());
    store.loadSettings();
    // Still true, because the other sources are imported even though the fax record is not.
    ASSERT_TRUE(runImport(store, defaults));
    Dictionary tree = store.settingsSnapshot();
    ASSERT_TRUE(tree["CN100"].dictionary());
    // No part of the fax settings may be stored without its password, so the whole section is
    // absent, not just the UUID.
    EXPECT_FALSE(tree["CN100"].dictionary()->contains("digitalFaxArchiveSettings"));
    ASSERT_TRUE(std::filesystem::exists(dfaFile()));
    auto left = PropertyList::readFile(dfaFile());
    ASSERT_TRUE(left && left->dictionary());
    // The record stays under its original lower-case key, so the next import finds it as it was.
    EXPECT_EQ(left->dictionary()->keys(), std::vector<std::string>{"cn100"});
    // Sources are consumed one by one: the refused fax record does not hold back the scan
    // subscription file.
    EXPECT_FALSE(std::filesystem::exists(ssmFile()));

    // With the keyring there at the next start, the record comes in and the file goes.
    startKeyring();
    // A new store on the same defaults stands for the next start of the agent; it loads what the
    // first run saved and then takes in the remaining record.
    agent::QzFeatureSettingsStore next(defaults, std::make_shared<NoEffects>());
    next.loadSettings();
    EXPECT_TRUE(runImport(next, defaults));
    EXPECT_FALSE(std::filesystem::exists(dfaFile()));
    EXPECT_TRUE(next.settingsSnapshot()["CN100"].dictionary()->contains("digitalFaxArchiveSettings"));
    // Pending writes must end before TearDown removes the directory they go to.
    next.waitForWrites();
}
