/*
 * Takes the utility from launch to quit on the main thread: start-up checks, helper programs, the
 * launch-request listener, the menus, one utility window and at most one set-up assistant.
 * Requests, opened files and the command line's URLs meet in launchUtilityForDevice, which starts
 * the assistant or hands the device to the window. applicationWillFinishLaunching comes first and
 * may end the launch; applicationDidFinishLaunching then builds the menus and, if no request made
 * a window or assistant, a window whose last device is restored by a delayed timer. Quitting asks
 * the window through a postponed action, then waits for critical tasks before tearing down. Before
 * window_ is reset, forgetWindowController must run, since other members keep its address.
 */
#include "utility/app/WZTApplicationController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include "agent/legacy/QzLegacySettingsImport.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTOSVersion.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTransport.h"
#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/foundation/ADMPlugInManager.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/ipc/LaunchRequest.h"
#include "platform/system/DesktopEntry.h"
#include "utility/app/WZTDeviceSelectionViewControllerProtocol.h"
#include "utility/app/WZTPreferencesController.h"

namespace {

// Not owned. The constructor sets it, and the destructor clears it only if it still names the
// instance being destroyed.
WZTApplicationController* gController = nullptr;

// The private mode the start and applicationWillTerminate serve the main loop in; one of the
// common modes, so common-mode performs (launch requests, a critical task's end) still run.
constexpr std::string_view kWZTPrivateMode = "WZTWaitForCriticalTasksMode";
constexpr double kReferenceDateOffset = 978307200.0;  // 2001-01-01 in Unix seconds
// In bytes. The launch is refused at this value or below, so 4999999 free bytes fail and 5000000
// pass.
constexpr std::uint64_t kMinimumFreeSpace = 4999999;

// canLaunchApplication looks for each of these as a bundle in the plug-ins folder; those that
// don't open are skipped.
const char* const kPlugInNames[] = {"QXNetwork", "QXUSB", "QXRendezvous", "QXBluetooth"};

// The text is passed as an argument to "%s", so a percent sign in a path or an error message is
// not read as a format.
void logLine(const std::string& line) {
    if (WZTFileLogEnabled()) WZTFileLog("%s", line.c_str());
}

// Only an absolute XDG_DATA_HOME counts; an unset, empty or relative one gives the default under
// the home folder.
std::string xdgDataHome() {
    const char* env = std::getenv("XDG_DATA_HOME");
    if (env && *env == '/') return env;
    return platform::paths::home() + "/.local/share";
}

// Writes path through a temporary file in the same folder, never following a link at path.
bool writeFileAtomically(const std::string& path, const std::string& text) {
    // The process id keeps two running processes from writing the same temporary file. Staying in
    // the target's folder keeps the rename within one file system, where it replaces the target in
    // one step.
    std::string temp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as failure, so a cut-off text never replaces the file at path.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the condition so that the descriptor is released even after a failed
    // write. An error reported only at close also stops the rename.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string schemeOf(std::string_view url) {
    std::size_t colon = url.find(':');
    return std::string(colon == std::string_view::npos ? url : url.substr(0, colon));
}

// "Orvane Email Alerts" -> "WZTAuthorizedEmailAlertsVersion".
std::string authorizedVersionKey(std::string_view name) {
    std::string compact;
    for (char c : name)
        if (c != ' ') compact += c;
    // Spaces are gone by now, so the prefix is matched on the joined text. One prefix at most is
    // cut, and only at the start.
    if (compact.rfind("Orvane", 0) == 0) compact.erase(0, 6);
    else if (compact.rfind("Qz", 0) == 0) compact.erase(0, 2);
    return "WZTAuthorized" + compact + "Version";
}

}  // namespace

// WZTCriticalTasksGroup

void WZTCriticalTasksGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

// A leave without a matching enter is ignored, which keeps the count from going below zero.
// Waiters are woken after the lock is released, so they can take it at once, and they test the
// count themselves.
void WZTCriticalTasksGroup::leave() {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) --count_;
    }
    changed_.notify_all();
}

bool WZTCriticalTasksGroup::isEmpty() const {
    std::lock_guard lock(mutex_);
    return count_ == 0;
}

// True as soon as the count is zero, also when it is zero on entry; false when the time runs out
// first. This blocks the calling thread, which is why applicationWillTerminate polls isEmpty and
// runs the main loop instead.
bool WZTCriticalTasksGroup::waitFor(double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return count_ == 0; });
}

// Helpers

int WZTCompareVersionsNumerically(std::string_view a, std::string_view b) {
    // Walks both texts together: where both have a digit, whole runs are compared as numbers,
    // otherwise single bytes. For "10.9" and "10.15" the 10s and the dots match, then 9 has one
    // digit and 15 has two, so the answer is -1; a plain text comparison would say the opposite.
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Leading zeros are skipped, so "07" equals "7". A run of zeros alone becomes empty
            // and ranks below any other number.
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. Nothing is converted to an integer, so a very long number can't
            // overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            if (int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj)); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // Compared as unsigned bytes, so that bytes above 127 sort after ASCII whether or not char
        // is signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // All compared parts were equal, so the text with something left is the later version:
    // "10.15.1" is above "10.15", and "10.0" is above "10".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Counts the blocks open to ordinary users, not those reserved for root. The block count is
// widened before the multiplication so the product is made in 64 bits. Empty when the file system
// can't be asked, which canLaunchApplication doesn't treat as too little space.
std::optional<std::uint64_t> WZTFreeSpaceOfFileSystem(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// WZTApplicationController

WZTApplicationController::WZTApplicationController(platform::gui::Application& host, Environment environment)
    : WZTApplication(host), env_(std::move(environment)) {
    gController = this;
    bundleContents_ = env_.bundleContents.empty() ? platform::paths::libexec() + "/QX90 Utility/Contents"
                                                  : env_.bundleContents;
    std::string domain = env_.defaultsDomain.empty() ? std::string(agent::kQzLegacyUtilityDomain) : env_.defaultsDomain;
    defaults_ = std::make_unique<platform::UserDefaults>(domain);
    // The bundle is the folder above Contents: ".../QX90 Utility/Contents" opens ".../QX90
    // Utility". bundleContents must not end in a slash, because parent_path would then remove just
    // the slash. bundle_ may end up null; localizedString copes with that.
    bundle_ = platform::Bundle::open(std::filesystem::path(bundleContents_).parent_path().string());
    auto loop = platform::RunLoop::main();
    auto modes = loop->commonModes();
    // The main loop outlives a controller, so the mode may be there already from an earlier one.
    if (std::find(modes.begin(), modes.end(), kWZTPrivateMode) == modes.end())
        loop->addCommonMode(kWZTPrivateMode);
}

// The order matters. Timer, listener and observer go first because their callbacks use this
// object. The mode controller holds pointers to this object and to defaults_, so it goes while
// both are alive. The window must still exist when its manager is cleared and
// forgetWindowController reads its address, and the menu bar is deleted after the window that
// shows it.
WZTApplicationController::~WZTApplicationController() {
    cancelLaunchTimer();
    if (listener_) {
        listener_->setDelegate(nullptr);
        listener_->stopListen();
    }
    assistantObserver_.reset();
    actions_.reset();
    if (window_) window_->setAssistantManager(nullptr);
    globalMode_.reset();
    forgetWindowController();
    window_.reset();
    delete menuBar_;
    if (gController == this) gController = nullptr;
}

WZTApplicationController* WZTApplicationController::sharedController() { return gController; }

// Without a bundle the key itself is shown, so callers get some text in either case.
std::string WZTApplicationController::localizedString(std::string_view key) const {
    if (!bundle_) return std::string(key);
    return bundle_->localizedString(key, "Localizable");
}

void WZTApplicationController::waitForUSBChannelsToClose() {
    // Core's tracker directly: at process exit the controller may be long gone.
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeUSB");
    // Opening is blocked before the wait, so no new channel can appear while the open ones are
    // closing. With no tracker there is nothing to wait for.
    if (!tracker) return;
    tracker->setShouldBlockChannelsOpening(true);
    tracker->waitForAllChannelsClosed();
}

void WZTApplicationController::applicationWillFinishLaunching() {
    // 1. The exit handler, once per process.
    // The tracker (and what it runs on) is made first, so it is torn down only after the
    // handler has run.
    static std::atomic<bool> exitHandlerRegistered{false};
    if (!exitHandlerRegistered.exchange(true)) {
        (void)ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeUSB");
        std::atexit([] { WZTApplicationController::waitForUSBChannelsToClose(); });
    }

    // 2.
    WZTApplication::applicationWillFinishLaunching();

    // 3. The system version.
    std::pair<long, long> version{0, 0};
    // A function in env_ takes the place of the system's own answer; the agent, wake, alert and
    // free-space steps below follow the same pattern.
    if (env_.systemVersion) {
        version = env_.systemVersion();
    } else {
        WZTOperatingSystemVersion v = com_orvane_ch_operatingSystemVersion();
        version = {v.majorVersion, v.minorVersion};
    }
    std::string current = std::to_string(version.first) + "." + std::to_string(version.second);
    // Only a rise counts as a change, or having nothing stored. With "10.15" stored, a current
    // "10.16" counts, while "10.9" doesn't and leaves the stored value alone. The text holds major
    // and minor only, so a patch update goes unnoticed here.
    platform::Value stored = defaults_->objectForKey(kWZTLastKnownOSVersionKey);
    bool systemChanged = !stored.string() || WZTCompareVersionsNumerically(current, *stored.string()) > 0;
    if (systemChanged) defaults_->setObject(kWZTLastKnownOSVersionKey, current);

    // 4. Always asked.
    bool importLegacy = shouldImportLegacySettings();

    // 5. The agent.
    if (systemChanged || importLegacy) {
        // The outcome of the activation is not looked at: the launch goes on with or without the
        // agent.
        if (env_.activateAgent) {
            env_.activateAgent();
        } else if (auto manager = DMMDeviceMonitorManagerFromLibrary()) {
            (void)manager->activateMonitorWithError(nullptr);
        }
    }

    // 6. The study program (not part of the suite: only when it is there).
    if (systemChanged) {
        // A path from env_ wins; otherwise the program is looked for inside the installed task
        // bundle. If neither gives an executable file, the step is skipped silently.
        std::string program = env_.studyProgram;
        if (program.empty()) {
            if (auto location = pluginLocationForBundleWithName("ProductImprovementStudy.vytask"))
                program = *location + "/Contents/Library/LoginItems/Qz Product Research.app/Contents/Linux/Qz Product Research";
        }
        if (!program.empty() && ::access(program.c_str(), X_OK) == 0)
            (void)platform::process::spawn(program, {program, "start"});
    }

    // 7. The companions.
    registerAndDryLaunchHelperAppIfNeededFromBundleWithURL(bundleContents_, kWZTEventStatusCompanion,
                                                           "vyeventstatus://", systemChanged);
    registerAndDryLaunchHelperAppIfNeededFromBundleWithURL(bundleContents_, kWZTAlertsCompanion, "vyevent://",
                                                           systemChanged);
    registerAndDryLaunchHelperAppIfNeededFromBundleWithURL(bundleContents_, kWZTEmailAlertsCompanion, "vyevent://",
                                                           systemChanged);

    // 8.
    if (!canLaunchApplication()) {
        // Leaves before a listener exists. applicationDidFinishLaunching then returns at once when
        // it finds hasTerminated true, so no menus or window are made.
        terminate();
        return;
    }
    WZTAppleEventListener::Options listenerOptions = env_.listener;
    // An openFile already given in env_ is kept; otherwise opened files come to
    // applicationOpenFile.
    if (!listenerOptions.openFile)
        listenerOptions.openFile = [this](const std::string& path) { return applicationOpenFile(path); };
    listener_ = std::make_unique<WZTAppleEventListener>(std::move(listenerOptions));
    // Set before listening starts, because the loop passes below can already deliver a request.
    listener_->setDelegate(this);
    if (env_.listen) {
        platform::Error error;
        // Failing to listen is only logged; the program still starts and still handles the command
        // line's URLs.
        if (!listener_->startListen(&error)) logLine("Can't listen for launch requests: " + error.localizedDescription());
        // The request that activated the program: the bus hands it over shortly after the name is
        // taken. Wait for it (a second at most), so applicationDidFinishLaunching sees it.
        bool activated = env_.activatedByBus ? *env_.activatedByBus : std::getenv("DBUS_STARTER_BUS_TYPE") != nullptr;
        // D-Bus sets DBUS_STARTER_BUS_TYPE for programs it starts, which is how activation is
        // recognised unless env_ says otherwise. When activated, the loop runs in passes of up to
        // 0.05 s until a request is counted or the second is over; otherwise it makes one pass
        // without waiting. The steady clock keeps the limit right if the system time is changed.
        auto loop = platform::RunLoop::main();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        do {
            loop->runMode(kWZTPrivateMode, activated ? 0.05 : 0.0);
        } while (activated && listener_->requestCount() == 0 && std::chrono::steady_clock::now() < until);
    }
    // The command line's URLs, after the one that may have started the program.
    for (const auto& url : env_.launchURLs) listener_->handleGetURLEvent(url);
}

// True when legacy settings should be imported. It also stores the newest file time it accepted,
// so it is more than a question: the start calls it on its own line, because inside the condition
// a true systemChanged would skip it and the time would not be kept.
bool WZTApplicationController::shouldImportLegacySettings() {
    namespace fs = std::filesystem;
    std::string folder = platform::paths::systemApplicationSupport() + "/" + std::string(agent::kQzLegacyDeviceSetupFolder);
    double storedTime = defaults_->doubleForKey(kWZTLastLegacySettingsImportTimeKey, 0);
    // The default 0 can't be told from a stored 0, so presence is read separately. With nothing
    // stored, every regular .plist file counts as new.
    bool hasStored = !defaults_->objectForKey(kWZTLastLegacySettingsImportTimeKey).isNull();
    std::optional<double> newest;
    std::error_code ec;
    // The error-code forms don't throw: a folder that is absent or unreadable just ends the loop
    // with nothing found.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".plist") continue;
        struct stat st {};
        // lstat doesn't follow links, so a link named like a property list is passed over, as is a
        // folder.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Moved to seconds since 2001 to match the stored value: a Unix time of 978307260 becomes
        // 60.
        double t = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9 - kReferenceDateOffset;
        // A time equal to the stored one is not new; otherwise the file that set the stored time
        // would ask for an import at each start.
        if (hasStored && !(t > storedTime)) continue;
        if (!newest || t > *newest) newest = t;
    }
    // With 100 stored and files at 90, 120 and 150, the 90 is skipped and 150 is stored, so the
    // next start finds nothing new unless a file changes later than that.
    if (newest) {
        defaults_->setObject(kWZTLastLegacySettingsImportTimeKey, *newest);
        return true;
    }
    // Reached when no newer property list was found. No time is kept for these two preference
    // files, so the answer stays true for as long as either exists.
    for (std::string_view domain : {agent::kQzLegacyDFADomain, agent::kQzLegacySSMDomain}) {
        struct stat st {};
        std::string file = platform::paths::userPreferencesFile(domain);
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

// Registers a companion as the handler of a URL scheme, then wakes it once per version. True only
// when the wake succeeded; false also covers a companion that isn't there or is already up to
// date. force, passed when the system version rose, skips the version test.
bool WZTApplicationController::registerAndDryLaunchHelperAppIfNeededFromBundleWithURL(
    const std::string& bundleContents, std::string_view name, std::string_view urlString, bool force) {
    std::string app = bundleContents + "/Applications/" + std::string(name) + ".app";
    // The Info.plist itself, read afresh: an update replaces it while bundles stay cached.
    std::optional<platform::Value> info = platform::PropertyList::readFile(app + "/Contents/Info.plist");
    if (!info || !info->dictionary()) return false;
    auto infoString = [&info](std::string_view key) { return (*info)[key].stringOr(); };
    std::string key = authorizedVersionKey(name);
    std::string version = infoString("CFBundleVersion");
    platform::Value stored = defaults_->objectForKey(key);
    // With "1.9" stored, a bundle at "1.10" goes on, while "1.9" or "1.8" stops here. The key
    // comes from the companion's name, so each name has its own stored version.
    if (!force && stored.string() && WZTCompareVersionsNumerically(version, *stored.string()) <= 0) return false;

    // Registration: a desktop entry that hands the scheme's URLs to the program.
    std::string identifier = infoString("CFBundleIdentifier");
    std::string executable = infoString("CFBundleExecutable");
    // Both names become part of a path below, so a name that isPlainName rejects gets no desktop
    // entry. The wake further down doesn't depend on this.
    if (!identifier.empty() && platform::paths::isPlainName(identifier) && platform::paths::isPlainName(executable)) {
        std::string folder = xdgDataHome() + "/applications";
        // The result isn't checked here; if the folder couldn't be made, the write below fails and
        // is logged.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::string program = platform::paths::libexec() + "/" + executable;
        // The x-scheme-handler type is what makes the desktop send such URLs to this program, and
        // %u is where it puts the URL. The program path is quoted first as a command line, then
        // escaped as a desktop-file value, and %u is added after both so that it stays a field
        // code. NoDisplay keeps the entry out of application menus.
        std::string text = "[Desktop Entry]\nType=Application\nName=" + platform::system::escapeDesktopValue(name) +
                           "\nExec=" + platform::system::escapeDesktopValue(platform::system::execLine({program})) +
                           " %u\nNoDisplay=true\nMimeType=x-scheme-handler/" + schemeOf(urlString) + ";\n";
        if (!writeFileAtomically(folder + "/" + identifier + ".desktop", text))
            logLine("Can't register " + std::string(name) + " in " + folder);
    }

    // The wake: a get-URL request to the program's launch name, which starts it when needed.
    bool woken = false;
    if (!identifier.empty()) {
        woken = env_.wake ? env_.wake(identifier, std::string(urlString))
                          : platform::LaunchRequestClient::openURL(identifier, std::string(urlString));
    }
    // Forgetting the version makes the next start try again, even if the companion hasn't changed
    // by then.
    if (!woken) {
        defaults_->removeObject(key);
        return false;
    }
    defaults_->setObject(key, version);
    return true;
}

// Checks free space first, then the core components, and shows one alert at most, for the first
// check that fails. On false the caller ends the program.
bool WZTApplicationController::canLaunchApplication() {
    // The texts are localized before the choice, so a function in env_ gets the same strings as
    // the panel.
    auto alert = [this](std::string_view title, std::string_view message) {
        std::string t = localizedString(title), m = localizedString(message), b = localizedString("DeviceOKButtonTitle");
        if (env_.alert) {
            env_.alert(t, m, b);
            return;
        }
        platform::gui::Alert panel;
        panel.setAlertStyle(platform::gui::AlertStyle::Critical);
        panel.setMessageText(QString::fromStdString(t));
        panel.setInformativeText(QString::fromStdString(m));
        panel.addButton(QString::fromStdString(b));
        panel.runModal();
    };
    // An empty answer means the space couldn't be measured, and that alone doesn't stop the
    // launch.
    std::optional<std::uint64_t> free = env_.freeSpace ? env_.freeSpace() : WZTFreeSpaceOfFileSystem("/");
    if (free && *free <= kMinimumFreeSpace) {
        alert("NotEnoughSpaceTitle", "NotEnoughSpaceMsg");
        return false;
    }
    bool components = platform::ClassRegistry::shared().classNamed("ADMCoreFactory") != nullptr;
    if (components) {
        // Core's transport and discovery come as device plug-ins: one of each must open.
        std::string folder = env_.plugInsFolder.empty() ? ADMPlugInManager::builtInPlugInsPath() : env_.plugInsFolder;
        // The two interfaces may come from different bundles: one listing just IDMDevice and
        // another just IDMServiceDiscovery are enough together. Two bundles that both list only
        // IDMDevice are not.
        bool device = false, discovery = false;
        for (const char* name : kPlugInNames) {
            auto bundle = platform::Bundle::open(folder + "/" + name + ".bundle");
            if (!bundle) continue;
            const platform::Value& map = bundle->objectForInfoDictionaryKey("DMPlugInProtocol2ImplementorMap");
            if (const platform::Dictionary* d = map.dictionary()) {
                device = device || d->contains("IDMDevice");
                discovery = discovery || d->contains("IDMServiceDiscovery");
            }
        }
        // A core class that isn't registered and an incomplete set of plug-ins lead to the same
        // alert.
        components = device && discovery;
    }
    if (!components) {
        alert("NoComponentsTitle", "NoUtilityMessage");
        return false;
    }
    return true;
}

void WZTApplicationController::applicationDidFinishLaunching() {
    // terminate may have been called in applicationWillFinishLaunching.
    if (hasTerminated()) return;
    buildMenus();
    // A request handled during the earlier stage may have made the window or the assistant
    // already; then neither a default window nor the restore timer is wanted.
    if (!window_ && !assistant_) {
        // Made now but activated by the timer. A launch request that comes within the delay
        // cancels the timer, so the remembered device doesn't replace the one asked for.
        createUtilityWindowWithSettings(nullptr);
        auto delay = platform::TestClock::scaled(platform::secondsToDuration(env_.restoreDelay));
        launchTimer_ = platform::Timer::createWithDelay(delay, false, [this](platform::Timer&) {
            // An empty launchTimer_ means the delay is over; the reopen request below tests this.
            launchTimer_.reset();
            activateUtilityWindow();
            if (!window_) return;
            if (auto root = window_->rootViewController())
                if (auto list = root->implementorForInterface<WZTDeviceSelectionViewControllerProtocol>())
                    list->restoreRecentSelectedDeviceItem();
        });
        // In the common modes the timer also fires while the loop runs in another of them, such as
        // the private mode.
        platform::RunLoop::main()->addTimer(launchTimer_, platform::kCommonRunLoopModes);
    }
}

void WZTApplicationController::cancelLaunchTimer() {
    if (!launchTimer_) return;
    launchTimer_->invalidate();
    launchTimer_.reset();
}

// The meeting point of outside requests. Assistant and global-mode actions start the assistant;
// anything else shows the window and passes the device on. A null device is allowed and means just
// the assistant or just the window.
void WZTApplicationController::launchUtilityForDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                      const platform::Dictionary& options) {
    cancelLaunchTimer();
    // The request is dropped while global mode is on or an assistant runs in a mode other than 0.
    // The restore timer is already cancelled by then, so a dropped request stops the restore too.
    if ((assistant_ && assistant_->assistantMode() != 0) || mode_ == kWZTGlobalMode) return;
    // A missing action, or one that isn't text, becomes "" and takes the window's way.
    std::string action = options.find(kWZTLaunchOptionActionKey) ? options.find(kWZTLaunchOptionActionKey)->stringOr() : "";
    if (action == kWZTAssistantAction || action == kWZTGlobalModeAction) {
        if (assistant_) return;
        // A window that isn't visible is given up, with its settings saved;
        // assistantWindowDidClose makes a new one if there is a device to select. A visible window
        // stays behind the assistant.
        if (window_ && !window_->isWindowVisible()) deleteUtilityWindow();
        std::shared_ptr<WZTTransport> connection;
        if (device) {
            if (device->isAvailable()) {
                connection = WZTTransport::transportWithDeviceInfo(device);
            } else {
                // The assistant's connection is made from a record marked available. The mark is
                // set in a copy of the fields and a new record is built from them, so the caller's
                // record keeps its own state.
                platform::Dictionary fields = device->infoDictionary();
                fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
                if (auto available = WZTDeviceInfo::deviceInfoWithDictionary(fields))
                    connection = WZTTransport::transportWithDeviceInfo(available);
            }
        }
        launchAssistantWithPrinterConnection(connection, options);
        return;
    }
    if (!window_) createUtilityWindowWithSettings(nullptr);
    activateUtilityWindow();
    // Without a device, bringing the window to front was the whole request.
    if (!device || !window_) return;
    if (device->connectionType() == kWZTConnectionTypeAppleTalk) {
        logLine("Can't launch AppleTalk device: " + device->uri());
        return;
    }
    window_->startSelectingDevice(device, options);
}

// False when an assistant exists already or the new one refuses to start; in the second case
// assistant_ stays empty, so a later call can try again.
bool WZTApplicationController::launchAssistantWithPrinterConnection(
    std::shared_ptr<WZTTransport> connection, const platform::Dictionary& parameters,
    std::vector<std::shared_ptr<WZTTaskController>> tasks) {
    if (assistant_) return false;
    auto assistant = WZTAssistantController::create();
    if (!assistant ||
        !assistant->launchAssistantWithPrinterConnection(std::move(connection), parameters, std::move(tasks)))
        return false;
    assistant_ = assistant;
    // Bound to this assistant object, so the close of another one doesn't reach
    // assistantWindowDidClose.
    assistantObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTAssistantControllerDidCloseNotification, static_cast<const void*>(assistant.get()),
        [this](const platform::Notification& n) { assistantWindowDidClose(n.userInfo); });
    return true;
}

// Decides what the window shows after the assistant: the printer it set up, else the landing
// page's device, else the device selected last. The window may have been deleted when the
// assistant started, so window and list may both be absent.
void WZTApplicationController::assistantWindowDidClose(const platform::Dictionary& userInfo) {
    auto assistant = assistant_;
    std::shared_ptr<WZTDeviceSelectionViewControllerProtocol> list;
    if (window_)
        if (auto root = window_->rootViewController())
            list = root->implementorForInterface<WZTDeviceSelectionViewControllerProtocol>();
    std::shared_ptr<WZTDeviceInfo> toSelect;
    auto result = assistant ? assistant->cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey) : nullptr;
    if (result && result->resolvedServiceInfo()) {
        // The record is marked available before it is used, and is added to the list only if the
        // list has no equal one, which avoids a double row.
        if (auto record = WZTDeviceInfo::deviceInfoWithServiceInfo(result->resolvedServiceInfo())) {
            platform::Dictionary fields = record->infoDictionary();
            fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
            toSelect = WZTDeviceInfo::deviceInfoWithDictionary(fields);
            if (list && toSelect && !list->itemWithDeviceInfo(toSelect)) list->addItemWithDeviceInfo(toSelect);
        }
    } else if (list && !list->selectedDeviceInfo()) {
        // No resolved result: an empty selection is filled with the remembered device, while an
        // existing selection is left alone.
        list->restoreRecentSelectedDeviceItem();
    }
    bool showAll = isLandingPageCurrentTask();
    // The landing page's device is started again even if the assistant worked on another printer,
    // but then without the show-all option. That option needs the URI of the assistant's active
    // connection to equal the selected one. With a result from the assistant, the landing page
    // alone decides.
    if (!toSelect && showAll && list) {
        toSelect = list->selectedDeviceInfo();
        auto active = assistant ? assistant->cachedObjectAs<WZTTransport>(kWZTActivePrinterConnectionKey) : nullptr;
        showAll = toSelect && active && active->deviceInfo() && active->deviceInfo()->uri() == toSelect->uri();
    }
    // A missing status counts as 0. The value 1 suppresses the show-all option below.
    long long launched = 0;
    if (const platform::Value* v = userInfo.find(kWZTAssistantControllerLaunchedStatusKey)) launched = v->toInt();
    if (toSelect) {
        if (!window_) createUtilityWindowWithSettings(nullptr);
        platform::Dictionary options;
        if (showAll && launched != 1)
            options.set(std::string(kWZTLaunchOptionActionKey), std::string(kWZTLaunchOptionShowAllTasksAction));
        if (window_) window_->startSelectingDevice(toSelect, options);
    }
    // Dropped last: while assistant_ is set, launchAssistantWithPrinterConnection refuses a second
    // assistant, so a new one can't start before the selection above is under way.
    assistantObserver_.reset();
    assistant_.reset();
}

void WZTApplicationController::eventListenerQueryToLaunchUtilityForDevice(WZTAppleEventListener*,
                                                                         std::shared_ptr<WZTDeviceInfo> device,
                                                                         platform::Dictionary options) {
    launchUtilityForDevice(std::move(device), options);
}

void WZTApplicationController::eventListenerQueryToReopenApplicationWithOptions(WZTAppleEventListener*,
                                                                               const platform::Dictionary*) {
    // During the launch delay nothing is done, because the timer will activate the window itself.
    // Later the program's active window, which may be a dialog, is preferred over the utility
    // window.
    if (!launchTimer_) {
        QWidget* key = QApplication::activeWindow();
        if (key) {
            key->raise();
            key->activateWindow();
        } else if (window_) {
            window_->activateWindow();
        }
    }
}

std::string WZTApplicationController::openFileEventStorePath() const {
    return platform::paths::usersShared() + "/Orvane/Orvane Event Store/" + std::string(kQzEventStoreFile);
}

// Accepts just the event store's file and answers it by opening the message center for a device.
// False for any other path, or when there is no device to show.
bool WZTApplicationController::applicationOpenFile(const std::string& path) {
    std::error_code ec1, ec2;
    // Both paths are resolved before the comparison, so links and ".." in the given path don't
    // matter. The weak form also takes a path whose last parts don't exist.
    auto given = std::filesystem::weakly_canonical(path, ec1);
    auto store = std::filesystem::weakly_canonical(openFileEventStorePath(), ec2);
    if (ec1 || ec2 || given != store) return false;
    std::shared_ptr<WZTDeviceInfo> device;
    if (window_)
        if (auto root = window_->rootViewController())
            if (auto list = root->implementorForInterface<WZTDeviceSelectionViewControllerProtocol>()) {
                // The selected device comes first; the one selected most recently stands in when
                // nothing is selected.
                device = list->selectedDeviceInfo();
                if (!device) device = list->recentDeviceInfo();
            }
    if (!device) return false;
    platform::Dictionary options;
    options.set(std::string(kWZTLaunchOptionActionKey), std::string(kWZTMessageCenterAction));
    launchUtilityForDevice(device, options);
    return true;
}

std::vector<std::shared_ptr<WZTDeviceInfo>> WZTApplicationController::utilityDevices() {
    if (!window_) return {};
    auto root = window_->rootViewController();
    if (!root) return {};
    auto list = root->implementorForInterface<WZTDeviceSelectionViewControllerProtocol>();
    return list ? list->deviceItems() : std::vector<std::shared_ptr<WZTDeviceInfo>>{};
}

bool WZTApplicationController::isLandingPageCurrentTask() {
    return window_ && window_->currentTaskBundleName() == "LandingPage";
}

// Window

WZTWindowControllerProtocol* WZTApplicationController::createUtilityWindowWithSettings(
    const platform::Dictionary* settings) {
    // An existing window is replaced without saving its settings; deleteUtilityWindow is the way
    // that saves them. The returned pointer isn't owned by the caller and ends with the window.
    if (window_) {
        window_->setAssistantManager(nullptr);
        forgetWindowController();
        window_.reset();
    }
    const WZTWindowControllerFactory& factory = env_.windowFactory ? env_.windowFactory : WZTWindowControllerFactoryInUse();
    // With no factory, or one that makes nothing, window_ stays empty. That is why callers test
    // window_ again after this call.
    if (!factory) return nullptr;
    window_ = factory();
    if (!window_) return nullptr;
    // Settings given by the caller win; null means the stored ones, if there are some.
    if (settings) {
        window_->applySettings(*settings);
    } else if (auto stored = defaults_->dictionaryForKey(kWZTLastWindowSettingsKey)) {
        window_->applySettings(*stored);
    }
    window_->setAssistantManager(this);
    rebuildWindowMenus();
    return window_.get();
}

void WZTApplicationController::rebuildWindowMenus() {
    // Needs both the window and the menu bar, which are made at different times.
    // createUtilityWindowWithSettings and buildMenus both call this, and whichever comes second
    // does the work.
    if (!window_ || !menuBar_) return;
    // The window shows the application's menus; it hands the bar back when it goes.
    if (auto* main = qobject_cast<QMainWindow*>(window_->window()); main && main->menuWidget() != menuBar_)
        main->setMenuBar(menuBar_);
    // Cleared before filling, so neither the placeholder nor items of an earlier window remain.
    devicesMenu_->clear();
    window_->setupItemsInDevicesMenu(devicesMenu_);
    viewMenu_->clear();
    window_->setupItemsInViewMenu(viewMenu_);
    // This also removes the guide item that buildMenus put there; from now on the window supplies
    // the help items.
    helpMenu_->clear();
    window_->setupItemsInHelpMenu(helpMenu_);
    if (actionsMenu_) {
        actionsMenu_->clear();
        window_->setupItemsInActionsMenu(actionsMenu_);
    }
}

// Saves the window's settings, then lets it go. The two menus return to their placeholder while
// the window still exists, so they don't keep items it filled in.
void WZTApplicationController::deleteUtilityWindow() {
    if (!window_) return;
    platform::Dictionary settings = window_->settingDictionary();
    // An empty dictionary is not stored, which leaves the settings saved earlier in place.
    if (!settings.empty()) defaults_->setObject(kWZTLastWindowSettingsKey, settings);
    if (devicesMenu_) resetMenuToPlaceholder(devicesMenu_);
    if (viewMenu_) resetMenuToPlaceholder(viewMenu_);
    window_->setAssistantManager(nullptr);
    forgetWindowController();
    window_.reset();
}

void WZTApplicationController::activateUtilityWindow() {
    if (!window_) return;
    window_->activateWindow();
}

// Menus

void WZTApplicationController::resetMenuToPlaceholder(QMenu* menu) {
    menu->clear();
    QAction* none = menu->addAction(QString::fromStdString(localizedString("NoItemsMenuTitle")));
    none->setEnabled(false);
}

void WZTApplicationController::buildMenus() {
    if (menuBar_) return;
    // Made without a parent. QMainWindow::setMenuBar takes ownership, so a window must give the
    // bar back before it is destroyed; otherwise Qt would delete the bar with the window and the
    // next one would have no menus.
    menuBar_ = new QMenuBar;
    menuBar_->setObjectName("MainMenu");
    QMenu* app = menuBar_->addMenu(QString::fromStdString(localizedString("ApplicationMenuTitle")));
    QAction* about = app->addAction(QString::fromStdString(localizedString("AboutMenuItemTitle")));
    QObject::connect(about, &QAction::triggered, [this] { showAboutBox(); });
    app->addSeparator();
    QAction* quit = app->addAction(QString::fromStdString(localizedString("QuitMenuItemTitle")));
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, [this] { terminate(); });

    devicesMenu_ = menuBar_->addMenu(QString::fromStdString(localizedString("DevicesMenuTitle")));
    viewMenu_ = menuBar_->addMenu(QString::fromStdString(localizedString("ViewMenuTitle")));
    helpMenu_ = menuBar_->addMenu(QString::fromStdString(localizedString("HelpMenuTitle")));
    // Filled afresh each time they open, so they follow the window's current state. Until there is
    // a window they show the placeholder.
    for (QMenu* menu : {devicesMenu_, viewMenu_}) {
        resetMenuToPlaceholder(menu);
        QObject::connect(menu, &QMenu::aboutToShow, [this, menu] { menuNeedsUpdate(menu); });
    }
    QAction* guide = helpMenu_->addAction(QString::fromStdString(localizedString("PrinterGuideMenuItemTitle")));
    QObject::connect(guide, &QAction::triggered, [this] {
        if (window_) window_->showQX90Guide();
    });
    // Read once, when the menus are built, so a change of this setting shows at the next start.
    // The menu is placed before Help, which stays last.
    if (defaults_->boolForKey(kWZTShowActionsMenuKey)) {
        actionsMenu_ = new QMenu(QString::fromStdString(localizedString("ActionsMenuTitle")), menuBar_);
        resetMenuToPlaceholder(actionsMenu_);
        QObject::connect(actionsMenu_, &QMenu::aboutToShow, [this] { menuNeedsUpdate(actionsMenu_); });
        menuBar_->insertMenu(helpMenu_->menuAction(), actionsMenu_);
    }
    // A window made by an early request came before the menus, and its own call to
    // rebuildWindowMenus did nothing.
    if (window_) rebuildWindowMenus();
}

// Without a window the menu keeps its placeholder, since clearing comes after the test.
void WZTApplicationController::menuNeedsUpdate(QMenu* menu) {
    if (!window_) return;
    if (menu == devicesMenu_) {
        menu->clear();
        window_->setupItemsInDevicesMenu(menu);
    } else if (menu == viewMenu_) {
        menu->clear();
        window_->setupItemsInViewMenu(menu);
    } else if (menu == actionsMenu_) {
        menu->clear();
        window_->setupItemsInActionsMenu(menu);
    }
}

void WZTApplicationController::showAboutBox() {
    if (!about_) about_ = std::make_unique<WZTPreferencesController>(bundle_);
    about_->showAboutBox();
}

// Modes

void WZTApplicationController::forgetWindowController() {
    // Must run while window_ still holds the old window: the comparison and the mode controller
    // both need its address. Afterwards currentWindowController falls back to window_.
    if (!window_) return;
    if (currentWindowController_ == window_.get()) currentWindowController_ = nullptr;
    if (globalMode_) globalMode_->windowControllerWillGo(window_.get());
}

WZTGlobalModeController& WZTApplicationController::globalModeController() {
    // Made on first use. It is given plain pointers to this object and defaults_, so the
    // destructor resets it before either goes.
    if (!globalMode_) globalMode_ = WZTGlobalModeController::create({this, defaults_.get(), bundle_, {}});
    return *globalMode_;
}

WZTWindowControllerBase* WZTApplicationController::currentWindowController() {
    // A controller set for the current mode goes before the utility window; null when there is
    // neither.
    return currentWindowController_ ? currentWindowController_ : window_.get();
}

bool WZTApplicationController::isModeAvailable(unsigned mode, const platform::Dictionary* parameters) {
    // The mode is tested first, so asking about another mode doesn't create the mode controller.
    return mode == kWZTGlobalMode && globalModeController().isModeAvailableWithParameters(parameters);
}

WZTModeValidationID WZTApplicationController::startValidatingMode(unsigned mode, const platform::Dictionary* parameters,
                                                                 WZTGlobalModeController::ProgressHandler progressHandler,
                                                                 WZTGlobalModeController::ModeHandler completionHandler) {
    // Other modes have nothing to validate: the identifier is null and neither handler is called
    // from here.
    if (mode != kWZTGlobalMode) return nullptr;
    return globalModeController().startValidatingModeApplicabilityWithParameters(parameters, std::move(progressHandler),
                                                                                 std::move(completionHandler));
}

void WZTApplicationController::cancelValidatingModeWithID(const WZTModeValidationID& identifier) {
    globalModeController().cancelValidatingModeApplicabilityWithID(identifier);
}

void WZTApplicationController::switchToMode(unsigned mode, const platform::Dictionary* parameters) {
    if (mode == mode_) return;
    const unsigned old = mode_;
    // Set before the start is asked for, so launchUtilityForDevice already turns requests away
    // while global mode is starting.
    mode_ = mode;
    if (mode != kWZTGlobalMode) return;
    globalModeController().startModeWithParameters(parameters, [this, old](bool success, const platform::Error&) {
        // A failed start goes back to the previous mode, unless another switch has changed the
        // mode meanwhile; that later choice stands.
        if (!success && mode_ == kWZTGlobalMode) mode_ = old;
    });
}

// Postponed actions and termination

WZTPostponedActionManager& WZTApplicationController::actionManager() {
    if (!actions_) actions_ = std::make_unique<WZTPostponedActionManager>(this);
    return *actions_;
}

// Passes the question to the window's root controller; 0 when there is no window or no root.
int WZTApplicationController::shouldAllowChangesFor(const void*, const platform::Dictionary* parameters) {
    if (!window_) return 0;
    auto root = window_->rootViewController();
    if (!root) return 0;
    return root->shouldAllowChangesFor(root.get(), parameters);
}

void WZTApplicationController::couldNotPerformPostponedAction(const std::string& name, const std::any&) {
    if (name != "performTerminate:") return;
    // A reply is due only after applicationShouldTerminate answered Later. The flag is cleared
    // before replying, so one quit gets no second reply.
    if (awaitingQuit_) {
        awaitingQuit_ = false;
        replyToApplicationShouldTerminate(false);
    }
}

const void* WZTApplicationController::controllerNotificationObject() { return window_.get(); }

bool WZTApplicationController::answersPostponedAction(std::string_view name) const {
    return name == "performTerminate:";
}

// Runs when the quit was allowed after a wait. The window is closed before the reply, because the
// reply lets the termination go on.
void WZTApplicationController::performTerminate() {
    if (window_) window_->closeWindow();
    if (awaitingQuit_) {
        awaitingQuit_ = false;
        replyToApplicationShouldTerminate(true);
    }
}

// A running assistant decides first. Then no window or no unsaved changes means Now, and a busy
// window means Cancel. Otherwise the window comes to front and the quit becomes a postponed
// action, which can be settled within the call or later.
WZTTerminateReply WZTApplicationController::applicationShouldTerminate() {
    if (assistant_ && assistant_->isRunning()) return assistant_->performTerminateAssistant();
    if (!window_) return WZTTerminateReply::Now;
    if (window_->isBusy()) return WZTTerminateReply::Cancel;
    if (!window_->isChanged()) return WZTTerminateReply::Now;
    window_->activateWindow();
    // The answer may come at once (the task decides synchronously) or after the task's notice.
    WZTPostponedActionManager::Action quit{"performTerminate:", [this](const std::any&) {
                                               // Still inside applicationShouldTerminate: its
                                               // return value is the answer, so only the outcome is
                                               // noted and no reply is sent. Once that call has
                                               // returned, performTerminate sends the reply.
                                               if (decidingQuit_) {
                                                   quitAllowedNow_ = true;
                                                   if (window_) window_->closeWindow();
                                               } else {
                                                   performTerminate();
                                               }
                                           }};
    // Cleared before asking, so that a refusal given at once doesn't make
    // couldNotPerformPostponedAction send a reply nobody waits for.
    awaitingQuit_ = false;
    decidingQuit_ = true;
    quitAllowedNow_ = false;
    bool now = actionManager().performPostponedAction(std::move(quit));
    decidingQuit_ = false;
    if (now || quitAllowedNow_) return WZTTerminateReply::Now;
    // Not allowed and nothing left waiting means the quit was refused. If an action still waits,
    // the answer is Later, and performTerminate or couldNotPerformPostponedAction replies when it
    // is settled.
    if (actionManager().waitingActionCount() == 0) return WZTTerminateReply::Cancel;
    awaitingQuit_ = true;
    return WZTTerminateReply::Later;
}

void WZTApplicationController::applicationWillTerminate() {
    auto loop = platform::RunLoop::main();
    auto started = std::chrono::steady_clock::now();
    auto lastLog = started;
    // Runs the loop in passes of up to 0.1 s rather than blocking, so a task that needs the main
    // thread to finish still can. There is no time limit: the program stays until the group is
    // empty.
    while (!critical_.isEmpty()) {
        loop->runMode(kWZTPrivateMode, 0.1);
        auto now = std::chrono::steady_clock::now();
        // One line about every five seconds, with the whole time waited so far.
        if (now - lastLog >= std::chrono::seconds(5)) {
            lastLog = now;
            logLine("Waiting for critical tasks to finish (" +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()) + " s)");
        }
    }
    // The delegate is cleared first, so no request reaches this controller while the listener
    // stops.
    if (listener_) {
        listener_->setDelegate(nullptr);
        listener_->stopListen();
    }
    // Activities stop before the window is deleted, and deleteUtilityWindow then saves its
    // settings for the next start.
    if (window_) window_->stopAllActivities();
    deleteUtilityWindow();
    if (auto selection = WZTDeviceSelection::currentDeviceSelection()) selection->stopSelection();
}
