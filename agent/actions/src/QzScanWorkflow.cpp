// A scan workflow: parameters handed over in a property list, launched as an application or
// run by the configured workflow runner.
#include "agent/actions/QzScanWorkflow.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <thread>

#include <systemd/sd-bus.h>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/LaunchRequest.h"
#include "platform/system/Workspace.h"

using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Prepares and starts a scan workflow stored at a path. Parameters collected by the setters are
// written either to a property list in the user's preferences, which executeWithFiles does just
// before it launches, or to a temporary file of their own through createParametersFile. An app
// bundle is launched by the workspace, a workflow bundle by the runner named in the settings.
// Names and keys shown to callers are read from the bundle's own files. Separately,
// dispatchAppleEvent sends options to an application over the user's D-Bus and repeats the send
// until it succeeds or the tries run out.
std::string extensionOf(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    // Scan.workflow gives workflow, while a name without a dot, or with its only dot in front,
    // such as .profile, has no extension.
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string withExtension(const std::string& path, const std::string& ext) {
    fs::path p(path);
    p.replace_extension(ext);
    return p.string();
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Our 0700 folder in the runtime folder: made when missing, refused when it is a link, not a
// folder, someone else's or open to others.
std::optional<std::string> privateRuntimeFolder() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    const std::string folder = std::string(runtime) + "/orvane-scan";
    // A folder left by an earlier run gives EEXIST and goes on to the checks below. They use lstat
    // because stat would follow a link and judge its target instead.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return folder;
}

// Writes bytes to path through a new file beside it and a rename.
bool writeAtomically(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    // The bytes must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file. The new file lies in the same folder because rename works only
    // within one file system.
    const bool ok = platform::writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// A null time pointer sets access and modification time to now; a symbolic link is touched itself,
// not its target.
bool QzTouchPath(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0; }

QzScanWorkflow::QzScanWorkflow(std::string path, std::string workflowID)
    : path_(std::move(path)), workflowID_(std::move(workflowID)) {}

// Merges into the parameters already there: a key that exists gets the new value, and the other
// keys stay.
void QzScanWorkflow::setParameters(const Dictionary& parameters) {
    for (const auto& [key, value] : parameters) parameters_.set(key, value);
}

void QzScanWorkflow::setDeviceURI(const std::string& uri) {
    deviceURI_ = uri;
    parameters_.set("deviceURI", uri);
}

void QzScanWorkflow::setModelName(const std::string& model) {
    modelName_ = model;
    parameters_.set("modelName", model);
}

std::string QzScanWorkflow::displayName() const { return fs::path(path_).stem().string(); }

// May change path_: if /a/Scan.workflow is not a folder but /a/Scan.app is, the object points to
// the app from then on, even when the document inside cannot be read and the result is false.
bool QzScanWorkflow::isAutomatorWorkflow() {
    if (!isDirectory(path_)) {
        const std::string app = withExtension(path_, "app");
        if (!isDirectory(app)) return false;
        path_ = app;
    }
    auto document = platform::PropertyList::readFile(path_ + "/Contents/document.wflow");
    return document && document->isDictionary();
}

bool QzScanWorkflow::canBeExecuted() const { return ::access(path_.c_str(), R_OK | X_OK) == 0; }

// Writes a property list with a single entry, the parameters, under the bundle's identifier or
// WorkflowDeviceInformation when it has none. The file is shared by all workflows, and each write
// replaces what the last one left. Nothing to send counts as success; false means that encoding or
// writing failed.
bool QzScanWorkflow::sendParameters() const {
    if (!isDirectory(path_) || parameters_.empty()) return true;
    std::string key = "WorkflowDeviceInformation";
    if (auto info = platform::PropertyList::readFile(path_ + "/Contents/Info.plist"); info && info->dictionary()) {
        const Value* id = info->dictionary()->find("CFBundleIdentifier");
        if (id && id->string() && !id->string()->empty()) key = *id->string();
    }
    auto bytes = platform::PropertyList::write(Value(Dictionary{{key, parameters_}}), platform::PropertyList::Format::XML);
    if (!bytes) return false;
    const std::string folder = platform::paths::userPreferences();
    std::error_code ec;
    fs::create_directories(folder, ec);
    return writeAtomically(folder + "/" + std::string(kQzScanParametersDomain) + ".plist",
                           std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The parameters are written before the launch so that the started program can find them. A failed
// write does not stop the launch, and the argument is not used. An empty result means started, not
// finished.
std::optional<platform::Error> QzScanWorkflow::executeWithFiles(const Value&) {
    // The file errors of the platform are those of the Cocoa domain.
    const platform::Error failed("NSCocoaErrorDomain", -1);
    sendParameters();
    QzTouchPath(path_);
    const std::string ext = extensionOf(path_);
    bool launched = false;
    if (ext == "app") {
        launched = platform::system::Workspace::launchApplication(path_);
    } else if (ext == "workflow") {
        platform::UserDefaults defaults{"com.orvane.devicemonitor"};
        const std::string runner = defaults.stringForKey(kQzScanWorkflowRunnerKey);
        if (!runner.empty()) {
            platform::process::SpawnOptions options;
            // A group of its own keeps signals sent to the agent's process group from reaching the
            // run.
            options.newProcessGroup = true;
            if (auto pid = platform::process::spawn(runner, {runner, path_}, options)) {
                launched = true;
                // The run goes on alone; a thread of its own collects its end.
                std::thread([p = *pid] { platform::process::wait(p); }).detach();
            }
        }
    }
    if (launched) return std::nullopt;
    return failed;
}

std::optional<std::string> QzScanWorkflow::createParametersFile() const {
    if (parameters_.empty()) return std::nullopt;
    const auto folder = privateRuntimeFolder();
    if (!folder) return std::nullopt;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::string name = fs::path(path_).filename().string();
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    std::string path = *folder + "/" + std::to_string(now.tv_sec * 1000 + now.tv_nsec / 1000000) + "_" + name +
                       "XXXXXX.plist";
    // The 6 is the length of .plist, which tells mkstemps to fill in the XXXXXX before it. At 12
    // seconds and 345000000 nanoseconds, Scan.app gives 12345_Scan.appXXXXXX.plist, with the
    // XXXXXX then replaced. The caller gets the path and has to remove the file.
    const int fd = ::mkstemps(path.data(), 6);
    if (fd < 0) return std::nullopt;
    auto bytes = platform::PropertyList::write(Value(parameters_), platform::PropertyList::Format::XML);
    const bool ok = bytes && platform::writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                      bytes->size()));
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

std::string QzScanWorkflow::description() const {
    return "\nPath: " + (path_.empty() ? std::string("null") : path_) + "\nID: " + workflowID_ +
           "\nParameters: " + Value(parameters_).description();
}

std::string QzScanWorkflow::descriptiveName() const {
    if (isDirectory(path_)) {
        const std::string text =
            platform::StringTable::load(path_ + "/Contents/Resources", "InfoPlist").text("QzWorkflowName");
        std::string lowered = text;
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // A text that is just the key again, in whatever letter case, is no name; the file name
        // without its extension is used instead.
        if (!text.empty() && lowered != "qzworkflowname") return text;
    }
    return displayName();
}

Value QzScanWorkflow::readInfoKey(const std::string& key) const {
    auto info = platform::PropertyList::readFile(path_ + "/Contents/Info.plist");
    if (!info || !info->dictionary()) return Value();
    const Value* v = info->dictionary()->find(key);
    return v ? *v : Value();
}

namespace {

bool appendVariant(sd_bus_message* m, const Value& v) {
    if (v.string()) return sd_bus_message_append(m, "v", "s", v.string()->c_str()) >= 0;
    if (v.isBool()) return sd_bus_message_append(m, "v", "b", v.toBool() ? 1 : 0) >= 0;
    // The call takes variable arguments, so the value must be passed in exactly the 64-bit width
    // that type x reads.
    if (v.isInteger()) return sd_bus_message_append(m, "v", "x", static_cast<std::int64_t>(v.toInt())) >= 0;
    if (v.isReal()) return sd_bus_message_append(m, "v", "d", v.toDouble()) >= 0;
    if (v.array()) {
        if (sd_bus_message_open_container(m, 'v', "as") < 0 || sd_bus_message_open_container(m, 'a', "s") < 0) return false;
        for (const Value& e : *v.array()) {
            // Elements that are not strings are left out, so an array without strings is sent as
            // an empty list.
            if (e.string() && sd_bus_message_append_basic(m, 's', e.string()->c_str()) < 0) return false;
        }
        return sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0;
    }
    return false;
}

// True when the name has an owner or the bus can start one.
bool reachable(sd_bus* bus, const std::string& name) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           nullptr, &reply, "s", name.c_str()) >= 0) {
        sd_bus_message_read(reply, "b", &has);
    }
    // Unref returns null, which clears the pointer before the second call uses it again.
    reply = sd_bus_message_unref(reply);
    if (has) return true;
    bool activatable = false;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, &reply, "") >= 0) {
        char** names = nullptr;
        if (sd_bus_message_read_strv(reply, &names) >= 0 && names) {
            for (char** n = names; *n; ++n) {
                // The loop does not stop at a match, because each string in the list has to be
                // freed as well as the list itself.
                activatable = activatable || name == *n;
                free(*n);
            }
            free(names);
        }
    }
    sd_bus_message_unref(reply);
    return activatable;
}

// Opens a new bus connection for each call and returns 0 or a negative error number. As no reply
// is asked for, 0 means that the message was sent, not that the receiver acted on it.
int sendOpen(const std::string& busName, const Dictionary& options) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return r;
    sd_bus_message* m = nullptr;
    if (!reachable(bus, busName)) {
        r = -EHOSTUNREACH;
    } else if ((r = sd_bus_message_new_method_call(bus, &m, busName.c_str(), std::string(platform::kLaunchRequestPath).c_str(),
                                                   std::string(platform::kLaunchRequestInterface).c_str(),
                                                   std::string(platform::kLaunchRequestOpen).c_str())) >= 0) {
        sd_bus_message_set_expect_reply(m, 0);
        r = sd_bus_message_open_container(m, 'a', "{sv}");
        for (const auto& [key, value] : options) {
            if (r < 0) break;
            // These kinds have no variant form in appendVariant; skipping them here keeps one such
            // option from failing the whole message with -EINVAL.
            if (value.isNull() || value.isData() || value.isDate() || value.isDictionary()) continue;
            r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', key.c_str());
            if (r >= 0) r = appendVariant(m, value) ? 0 : -EINVAL;
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_send(bus, m, nullptr);
        if (r >= 0) r = sd_bus_flush(bus);
    }
    sd_bus_message_unref(m);
    // Flushes and closes the connection on failure too, after the message has let go of its own
    // reference to the bus.
    sd_bus_flush_close_unref(bus);
    return r < 0 ? r : 0;
}

}  // namespace

// Tries up to 11 times with half a second between tries, which gives a receiver time to appear on
// the bus. The calling thread is blocked meanwhile: ten pauses make 5 seconds, plus the sends. The
// last error is returned if no try succeeds.
int QzScanWorkflow::dispatchAppleEvent(const std::string& busName, const Dictionary& options) {
    int r = -EINVAL;
    for (int send = 0; send < 11; ++send) {
        if (send > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r = sendOpen(busName, options);
        if (r == 0) return 0;
    }
    return r;
}
