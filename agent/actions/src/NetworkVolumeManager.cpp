// The printer's memory-card share: found by exact host and share, mounted through gio with
// the password from the secret store on gio's standard input.
#include "agent/actions/NetworkVolumeManager.h"

#include <chrono>

#include "agent/actions/ADMResolverDelegate.h"
#include "core/services/DMServiceConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecretStore.h"
#include "platform/system/NetworkVolumes.h"


using platform::Dictionary;
using platform::Value;
using platform::system::NetworkVolumes;
using Log = QzDeviceMonitor_ActivityLogger;

namespace {

// Finds, mounts and unmounts a printer's share and keeps what it learns in m_pAdditionalInfo: the
// device address, the mount status and the volume name. The constructor gets the address from the
// URI, waiting on a run loop if the service record must be resolved first; the ADMResolverDelegate
// callbacks end that wait. Checking, mounting and unmounting then work from the stored address. A
// stored true status answers without asking the system, so the code clears it where a fresh answer
// matters. Failed mounts and unmounts leave their code in m_pError.
bool isPlain7Bit(const std::string& s) {
    for (unsigned char c : s) {
        // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be
        // negative and pass the test against 0x7f.
        if (c == 0 || c > 0x7f) return false;
    }
    return true;
}

}  // namespace

NetworkVolumeManager::NetworkVolumeManager(const std::optional<std::string>& uri,
                                           const std::optional<std::string>& modelName)
    : gio_(NetworkVolumes::kGio) {
    // May block for about 3 seconds while the address is resolved. If none is found the object is
    // still usable, but a later mount fails with kNVMErrorNotMounted.
    getIPAddressWithURI(uri, modelName);
}

std::string NetworkVolumeManager::volumesRoot() {
    const std::string root = NetworkVolumes::gvfsRoot();
    // The closing slash makes the prefix test in getVolumeMountPoint stop at a whole folder name,
    // so a root /r/vol does not match /r/vol2/card.
    return root.empty() ? std::string() : root + "/";
}

std::optional<std::string> NetworkVolumeManager::ipAddress() const {
    const Value* v = m_pAdditionalInfo.find(kNVMDeviceIPAddressKey);
    if (!v || !v->string() || v->string()->empty()) return std::nullopt;
    return *v->string();
}

std::optional<std::string> NetworkVolumeManager::volumeName() const {
    const Value* v = m_pAdditionalInfo.find(kNVMMountVolumeNameKey);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

// Gives 0 for a setting that is missing, not an integer or outside 1 to 65535. The range test
// comes before the cast, as 70000 would otherwise wrap to 4464.
std::uint16_t NetworkVolumeManager::sharePort() const {
    platform::UserDefaults defaults{std::string(kNVMDefaultsDomain)};
    const Value port = defaults.objectForKey(kNVMSharePortKey);
    const std::int64_t p = port.isInteger() ? port.toInt() : 0;
    return (p > 0 && p <= 65535) ? static_cast<std::uint16_t>(p) : 0;
}

void NetworkVolumeManager::setError(std::int64_t code) {
    m_pError = platform::Error(std::string(kNVMCocoaErrorDomain), code);
}

// Returns the part of the path below the volumes root: with root /r/vol/ the path /r/vol/card
// gives card. It also sets the mount status to true, before the path is checked, so call it only
// for a volume known to be mounted.
std::optional<std::string> NetworkVolumeManager::getVolumeMountPoint(const std::string& mountPath) {
    Log::WriteNSStringToLog("getVolumeMountPoint called");
    m_pAdditionalInfo.set(std::string(kNVMMountStatusKey), true);
    const std::string root = volumesRoot();
    // An empty root must be refused first, since an empty prefix would match every path. The size
    // test refuses the root itself, which would leave an empty name.
    if (root.empty() || mountPath.size() <= root.size() || mountPath.compare(0, root.size(), root) != 0) {
        return std::nullopt;
    }
    std::string name = mountPath.substr(root.size());
    if (!isPlain7Bit(name)) return std::nullopt;
    return name;
}

// A status of true is trusted until mountNetworkVolume erases it or unMountNetworkVolume sets it
// to false; otherwise the system's mounts are searched and a hit is stored.
bool NetworkVolumeManager::isNetworkVolumeMounted() {
    const Value* status = m_pAdditionalInfo.find(kNVMMountStatusKey);
    if (status && status->toBool()) return true;
    const auto ip = ipAddress();
    // An address over 20 characters counts as not mounted without a search; a dotted IPv4 address
    // has at most 15.
    if (!ip || ip->size() > 20 || !isPlain7Bit(*ip)) return false;
    Log::WriteNSStringToLog("Yes we are going to find mounted volumes ");
    // Host and share are compared whole, so 10.0.0.1 never takes 10.0.0.12's share.
    const std::string path = NetworkVolumes::mountedVolume(*ip, kNVMShareName, sharePort(), mountinfo_, gio_);
    if (path.empty()) return false;
    Log::WriteNSStringToLog("pCurrentMountListInfo->f_mntonname =%s", {path});
    m_pAdditionalInfo.set(std::string(kNVMMountStatusKey), true);
    // A volume whose name cannot be taken from its path still counts as mounted; only the stored
    // name stays as it was.
    if (auto name = getVolumeMountPoint(path)) {
        m_pAdditionalInfo.set(std::string(kNVMMountVolumeNameKey), *name);
        Log::WriteNSStringToLog("p_sVolumeName in isNetworkVolMounted= %@", {*name});
    }
    return true;
}

// True means that this call made the mount. A share that was already there gives false with
// kNVMErrorMountedAlready, so callers must look at the error to tell the two kinds of false apart.
bool NetworkVolumeManager::mountNetworkVolume() {
    m_pError.reset();
    const auto ip = ipAddress();
    const bool mountedBefore = isNetworkVolumeMounted();
    if (!mountedBefore && ip) {
        const std::uint16_t port = sharePort();
        const std::string url = NetworkVolumes::shareURL(*ip, kNVMShareName, port);
        Log::WriteNSStringToLog("Mount volume = [%@]", {url});
        // The stored password of this share; its account must be the configured user when one is set.
        platform::UserDefaults defaults{std::string(kNVMDefaultsDomain)};
        std::string user = defaults.stringForKey(kNVMShareUserKey);
        platform::security::SecretString password;
        if (!url.empty()) {
            // The password is looked up under the share's URL without the configured port, unlike
            // the URL logged above.
            if (auto stored = platform::security::SecretStore::findInternetPassword(
                    NetworkVolumes::shareURL(*ip, kNVMShareName))) {
                // With no user configured, the stored account is taken along with its password. If
                // the user is set to office and the stored account is scan, the password is left
                // alone and the mount goes on as guest.
                if (user.empty() || stored->account == user) {
                    user = stored->account;
                    password = std::move(stored->password);
                }
            }
        }
        if (password.empty()) user.clear();  // no password: the guest share
        platform::Error error;
        const bool mounted = !url.empty() && NetworkVolumes::mount(*ip, kNVMShareName, port, user,
                                                                   password.view(), &error, gio_);
        if (mounted) {
            const std::string path = NetworkVolumes::mountedVolume(*ip, kNVMShareName, port, mountinfo_, gio_);
            // The mount has succeeded by now, so a name that cannot be found only leaves the
            // volume name unset or unchanged; the result is still true.
            if (auto name = path.empty() ? std::nullopt : getVolumeMountPoint(path)) {
                m_pAdditionalInfo.set(std::string(kNVMMountVolumeNameKey), *name);
                m_pAdditionalInfo.set(std::string(kNVMMountStatusKey), true);
                Log::WriteNSStringToLog("Mount Volume Name == [%@]", {*name});
            }
            return true;
        }
    }
    // Erasing the status forces the next check to search the mounts again. Otherwise a remembered
    // true would report a share as mounted that has since gone away.
    m_pAdditionalInfo.erase(kNVMMountStatusKey);
    setError(isNetworkVolumeMounted() ? kNVMErrorMountedAlready : kNVMErrorNotMounted);
    return false;
}

bool NetworkVolumeManager::unMountNetworkVolume() {
    Log::WriteNSStringToLog("Unmount called");
    const auto ip = ipAddress();
    Log::WriteNSStringToLog("Device IP = [%@]", {ip.value_or("")});
    const bool mounted = isNetworkVolumeMounted();
    Log::WriteNSStringToLog("IsVolumeMounted = [%d]", {mounted ? 1 : 0});
    if (mounted && ip) {
        const auto name = volumeName().value_or("");
        Log::WriteNSStringToLog("Mount point = [%@]", {name});
        Log::WriteNSStringToLog("Mount point = [%@]", {volumesRoot() + name});
        if (NetworkVolumes::unmount(*ip, kNVMShareName, sharePort(), nullptr, gio_)) {
            // False, unlike true, does not settle the next check: isNetworkVolumeMounted searches
            // the mounts again.
            m_pAdditionalInfo.set(std::string(kNVMMountStatusKey), false);
            Log::WriteNSStringToLog("Unmount with status [%d]", {1});
            return true;
        }
    }
    Log::WriteNSStringToLog("Unmount failed");
    setError(mounted ? kNVMErrorNotMounted : kNVMErrorUnmountNotMounted);
    Log::WriteNSStringToLog("Unmount with status [%d]", {0});
    return false;
}

std::optional<std::string> NetworkVolumeManager::getIPAddressWithURI(const std::optional<std::string>& uri,
                                                                     const std::optional<std::string>& modelName) {
    if (auto known = ipAddress()) return known;
    if (!uri) return std::nullopt;
    Dictionary spec{{std::string(kURIProp), *uri}};
    if (modelName) spec.set(std::string(kModelNameProp), *modelName);
    auto record = ADMServiceInfo::serviceInfoWithSpec(spec);
    if (!record) return std::nullopt;
    auto params = record->connectionParams();
    const Value* address = params ? params->find(kIPAddressParam) : nullptr;
    // Only a record without an address is resolved. Its parameters are then read again, and
    // address with them, because the old pointer refers into the previous dictionary.
    if (!address || !address->string()) {
        resolveService(record, 3.0);
        params = record->connectionParams();
        address = params ? params->find(kIPAddressParam) : nullptr;
    }
    if (params) Log::WriteNSStringToLog("Connection parameter = [%@]", {Value(*params)});
    if (!address || !address->string() || address->string()->empty()) return std::nullopt;
    const std::string ip = *address->string();
    m_pAdditionalInfo.set(std::string(kNVMDeviceIPAddressKey), ip);
    Log::WriteNSStringToLog("IP Address = [%@]", {ip});
    return ip;
}

// Runs the current thread's run loop until a delegate callback clears isResolving or the timeout
// passes, so other sources in that loop may run meanwhile. Returns true only if the service was
// resolved.
bool NetworkVolumeManager::resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout) {
    if (!record) return false;
    auto delegate = std::make_shared<ADMResolverDelegate>();
    auto loop = platform::RunLoop::current();
    record->setDelegate(delegate);
    record->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    record->resolveWithTimeout(timeout);
    // The wait has a limit of its own, so a record that never reports back cannot hold the caller
    // past the timeout.
    const auto deadline = platform::Clock::now() +
                          std::chrono::duration_cast<platform::Clock::duration>(
                              std::chrono::duration<double>(timeout));
    while (delegate->isResolving() && platform::Clock::now() < deadline) {
        if (loop->runMode(platform::kDefaultRunLoopMode, deadline, true) == platform::RunLoop::RunResult::Finished) break;
    }
    // The record must never call a delegate that is gone.
    record->setDelegate({});
    // The callbacks already take the record off the loop; this covers a timeout, when neither has
    // run.
    record->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
    return delegate->serviceResolved();
}

void ADMResolverDelegate::serviceInfoWillResolve(const std::shared_ptr<ADMServiceInfo>&) {
    m_bIsResolving = true;
    m_bServiceResolved = false;
}

void ADMResolverDelegate::serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>& record) {
    m_bServiceResolved = true;
    m_bIsResolving = false;
    if (record) record->removeFromRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
}

// Ends the wait like serviceInfoDidResolve but leaves the service unresolved, which makes
// resolveService return false; the dictionary passed in is not used.
void ADMResolverDelegate::serviceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                      const std::optional<platform::Dictionary>&) {
    m_bServiceResolved = false;
    m_bIsResolving = false;
    if (record) record->removeFromRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
}
