/*
 * Finds the object that serves a protocol, by one of two independent routes. The first is a
 * process-wide table of maker functions keyed by protocol: the first lookup posts a notification
 * so that observers can register makers, then the maker is copied out of the table and called. The
 * second skips the table and asks the plug-in manager for a class matching the protocol and the
 * scheme of the record's URI, then initialises a new instance with the record.
 */
#include "core/services/ADMBaseFactory.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "DMServiceText.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMInterfaceInitialization.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "core/services/DMURIReference.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

struct MakerTable {
    std::mutex lock;  // guards makers
    std::map<std::string, ADMBaseFactory::ProviderMaker> makers;
};

MakerTable& table() {
    // Never destroyed, so the table can still be used while other static objects are torn down at
    // exit.
    static MakerTable* instance = new MakerTable;  // lives for the process
    return *instance;
}

// The once-per-process registration notice. A lookup racing the first one waits until the
// posting returned; the posting thread itself (an observer looking a maker up) does not.
struct RegistrationNotice {
    std::mutex lock;
    std::condition_variable posted;
    enum class State { NotPosted, Posting, Posted } state = State::NotPosted;
    std::thread::id poster;
};

void postRegistrationOnce() {
    static RegistrationNotice* notice = new RegistrationNotice;
    std::unique_lock guard(notice->lock);
    if (notice->state == RegistrationNotice::State::Posted) return;
    if (notice->state == RegistrationNotice::State::Posting) {
        // Waiting here would block the posting thread on itself for good.
        if (notice->poster == std::this_thread::get_id()) return;
        notice->posted.wait(guard, [] { return notice->state == RegistrationNotice::State::Posted; });
        return;
    }
    notice->state = RegistrationNotice::State::Posting;
    notice->poster = std::this_thread::get_id();
    // The posting runs unlocked because a lookup made from an observer takes this same mutex,
    // which is not recursive.
    guard.unlock();
    platform::NotificationCenter::defaultCenter().post(kDMRegisterServiceProviderMakersNotification);
    guard.lock();
    notice->state = RegistrationNotice::State::Posted;
    notice->posted.notify_all();
}

}  // namespace

// A null maker or an empty protocol is ignored, and a second registration for a protocol replaces
// the first.
void ADMBaseFactory::registerProviderMaker(ProviderMaker maker, std::string_view protocol) {
    if (!maker || protocol.empty()) return;
    auto& t = table();
    std::lock_guard guard(t.lock);
    t.makers.insert_or_assign(std::string(protocol), std::move(maker));
}

std::shared_ptr<platform::Object> ADMBaseFactory::serviceProviderForProtocol(
    std::string_view protocol, const std::shared_ptr<ADMServiceInfo>& record) {
    postRegistrationOnce();
    if (protocol.empty()) return nullptr;
    // The maker is copied out and called after the lock is released, so it may itself register or
    // look up makers without blocking on the table.
    ProviderMaker maker;
    {
        auto& t = table();
        std::lock_guard guard(t.lock);
        if (auto it = t.makers.find(std::string(protocol)); it != t.makers.end()) maker = it->second;
    }
    return maker ? maker(record) : nullptr;
}

// Hands out a copy and posts no notice, so before the first lookup it holds just what was
// registered directly.
std::map<std::string, ADMBaseFactory::ProviderMaker> ADMBaseFactory::registeredServiceProviderMakers() {
    auto& t = table();
    std::lock_guard guard(t.lock);
    return t.makers;
}

std::optional<std::string> ADMBaseFactory::providerRegisterationNameForProtocol(std::string_view protocol) {
    if (protocol.empty()) return std::nullopt;
    return std::string(protocol) + "-Provider";
}

std::shared_ptr<platform::Object> ADMBaseFactory::implementerWithInterface(
    std::string_view protocol, const std::shared_ptr<ADMServiceInfo>& record) {
    if (protocol.empty() || !record) return nullptr;
    const auto uri = record->uri();
    if (!uri) return nullptr;
    const auto url = DMURIReference::parse(*uri);
    if (!url || url->scheme.empty()) return nullptr;
    const platform::Dictionary matching{{std::string(kDMMockScheme), dmservices::lowercase(url->scheme)}};
    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(protocol, matching);
    if (!cls) return nullptr;
    auto object = cls->make();
    auto* init = dynamic_cast<ADMInterfaceInitialization*>(object.get());
    if (!init || !init->initWithServiceInfo(record)) return nullptr;
    return object;
}
