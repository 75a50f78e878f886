// The discovery test bundle: sessions on ADMDiscoveryProvider and the shared discovery
// thread, scripted by the session parameters (DMTestDiscovery.h).
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/plugins/testing/DMTestDiscovery.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using platform::Dictionary;
using platform::Value;

namespace {

// One record per URI and back end, so a service is found and lost as the same object.
std::shared_ptr<ADMServiceInfo> makeRecord(const std::string& uri, const std::string& type) {
    // An existing record is returned as it is; type only goes into a record created here.
    if (auto record = ADMServiceInfo::serviceInfoWithURI(uri)) return record;
    Dictionary spec;
    spec.set(std::string(kURIProp), uri);
    spec.set(std::string(kConnectionTypeProp), type);
    return ADMServiceInfo::serviceInfoWithSpec(spec);
}

void postWithType(std::string_view name, const std::string& type) {
    Dictionary info;
    info.set(std::string(kDMTestDiscoveryConnectionTypeKey), type);
    platform::NotificationCenter::defaultCenter().post(name, nullptr, info);
}

// Blocked starts wait here until a test posts the release notification.
struct StartGate {
    std::mutex lock;  // guards generation
    std::condition_variable released;
    // Counts releases instead of holding a flag, so nothing has to be reset. Two starts that both
    // saw 0 go on when a release makes it 1; a start that blocks afterwards sees 1 and waits for
    // 2.
    unsigned long generation = 0;
    platform::NotificationCenter::Observer observer;
    StartGate() {
        // Only releases posted after this registration are counted. waitForRelease therefore
        // creates the gate before it announces that a start is blocked.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            kDMTestDiscoveryReleaseStartNotification, nullptr, [this](const platform::Notification&) {
                {
                    std::lock_guard guard(lock);
                    ++generation;
                }
                released.notify_all();
            });
    }
    static StartGate& shared() {
        static StartGate* gate = new StartGate();  // lives as long as the process
        return *gate;
    }
};

}  // namespace

// Scripted back end of one session. Starting turns the script into timers on the session's run
// loop, the timers report through announce, and stopping invalidates them. A session without a
// script starts normally and announces nothing.
class DMTestDiscoveryProvider : public ADMDiscoveryProvider {
public:
    int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope) override {
        auto session = parent();
        if (!session) return kDMDiscoveryStatusNotBrowsing;
        const Dictionary* script = scriptOf(*session);
        if (script) {
            const long long status = script->find(kDMTestDiscoveryStartStatusKey)
                                         ? script->find(kDMTestDiscoveryStartStatusKey)->toInt(0)
                                         : 0;
            // Checked before blockStart and before any setup: with startStatus 5 and blockStart
            // true, start returns 5 at once, without waiting or creating timers.
            if (status != 0) return static_cast<int>(status);
            const Value* block = script->find(kDMTestDiscoveryBlockStartKey);
            // Waits before the shared thread's lock is taken below, so a blocked start does not
            // hold that lock itself.
            if (block && block->toBool(false)) waitForRelease(session->connectionType());
        }
        if (initDiscovery(service, scope) != kDMDiscoveryStatusSuccess) return kDMDiscoveryStatusNotBrowsing;
        auto loop = session->runloop();
        if (!loop) return kDMDiscoveryStatusNotBrowsing;
        // Setting running_ and filling timers_ form one step under the lock. An event with a delay
        // of 0 may come due on the shared thread meanwhile, but announce waits for the lock.
        session->lock();
        running_ = true;
        if (script) schedule(*script, session->connectionType(), loop);
        session->unlock();
        // Posted after unlocking, so observers do not run under the lock taken above. An event
        // with a very short delay can be announced before this notification.
        postStarted(*session);
        return kDMDiscoveryStatusSuccess;
    }

    // May be called repeatedly or without a start: the stopped notification goes out only if
    // running_ was set. Without a session the timers are still invalidated, but nothing is posted.
    int stopDiscovery() override {
        auto session = parent();
        if (session) session->lock();
        const bool wasRunning = running_;
        running_ = false;
        // Clearing the vector only drops this object's references, so each timer is invalidated
        // first. A handler already under way finds running_ false in announce. records_ is kept,
        // so a later start reuses the same records.
        for (auto& timer : timers_) timer->invalidate();
        timers_.clear();
        if (session) session->unlock();
        resetDiscovery();
        if (wasRunning && session) postWithType(kDMTestDiscoveryStoppedNotification, session->connectionType());
        return kDMDiscoveryStatusSuccess;
    }

private:
    // Looks up the script by key, then by connection type. The result points into the session's
    // parameters and is null when there is no entry for the type.
    static const Dictionary* scriptOf(const ADMServiceDiscoveryBase& session) {
        const Value* all = session.parameters().find(kDMTestDiscoveryScriptKey);
        const Value* mine = all && all->isDictionary() ? all->dictionary()->find(session.connectionType()) : nullptr;
        return mine ? mine->dictionary() : nullptr;
    }

    static void postStarted(const ADMServiceDiscoveryBase& session) {
        Dictionary info;
        info.set(std::string(kDMTestDiscoveryConnectionTypeKey), session.connectionType());
        info.set(std::string(kDMTestDiscoveryServiceNameKey), session.serviceName());
        info.set(std::string(kDMTestDiscoveryParametersKey), session.parameters());
        // An empty key list still sets an empty array, so observers can tell it from absent keys.
        if (auto keys = session.resolveParameters()) {
            platform::Array array(keys->begin(), keys->end());
            info.set(std::string(kDMTestDiscoveryResolveParametersKey), array);
        }
        platform::NotificationCenter::defaultCenter().post(kDMTestDiscoveryStartedNotification, nullptr, info);
    }

    static void waitForRelease(const std::string& type) {
        auto& gate = StartGate::shared();
        std::unique_lock guard(gate.lock);
        // Read before the blocked notification goes out, so a release posted from inside its
        // observer counts: seen is 3, the release makes it 4, and the wait ends at once. The mutex
        // is dropped while posting because the release handler locks it too.
        const auto seen = gate.generation;
        guard.unlock();
        postWithType(kDMTestDiscoveryStartBlockedNotification, type);
        guard.lock();
        // The predicate ignores spurious wake-ups. There is no timeout: without a release the
        // start stays blocked.
        gate.released.wait(guard, [&] { return gate.generation != seen; });
    }

    // Shared thread's lock held.
    void schedule(const Dictionary& script, const std::string& type, const std::shared_ptr<platform::RunLoop>& loop) {
        if (const Value* events = script.find(kDMTestDiscoveryEventsKey); events && events->isArray()) {
            for (const Value& event : *events->array()) {
                const Dictionary* step = event.dictionary();
                if (!step) continue;
                // Delays count from the start, not from the previous event: 1 and 1.5 fire half a
                // second apart. A missing delay means 0.
                const double after = step->find(kDMTestDiscoveryAfterKey) ? step->find(kDMTestDiscoveryAfterKey)->toDouble(0) : 0;
                const Value* found = step->find(kDMTestDiscoveryAnnounceKey);
                const Value* gone = step->find(kDMTestDiscoveryRemoveKey);
                // With both keys present, announce wins. If its value is not a string, the event
                // is skipped, even with a valid remove.
                const Value* uri = found ? found : gone;
                if (!uri || !uri->isString()) continue;
                auto record = recordFor(*uri->string(), type);
                const bool removed = !found;
                addTimer(loop, platform::Timer::createWithDelay(platform::secondsToDuration(after), false,
                                                               [me = weakSelf(), record, removed](platform::Timer&) {
                                                                   if (auto self = me.lock()) self->announce(record, removed);
                                                               }));
            }
        }
        if (const Value* flood = script.find(kDMTestDiscoveryFloodKey); flood && flood->isString()) {
            auto record = recordFor(*flood->string(), type);
            // Repeats every millisecond with 20 found and gone pairs, 40 announcements per tick.
            // Each takes the lock separately, so a stop can come in mid-burst and silence the
            // rest.
            addTimer(loop, platform::Timer::createWithDelay(std::chrono::milliseconds(1), true,
                                                           [me = weakSelf(), record](platform::Timer&) {
                                                               auto self = me.lock();
                                                               for (int i = 0; self && i < 20; ++i) {
                                                                   self->announce(record, false);
                                                                   self->announce(record, true);
                                                               }
                                                           }));
        }
    }

    // Timer handlers hold the back end weakly: one may still fire while its session goes.
    std::weak_ptr<DMTestDiscoveryProvider> weakSelf() {
        return std::static_pointer_cast<DMTestDiscoveryProvider>(shared_from_this());
    }

    std::shared_ptr<ADMServiceInfo> recordFor(const std::string& uri, const std::string& type) {
        auto& record = records_[uri];
        // A record that could not be made stays null in the map: the next request tries again, and
        // announce ignores it.
        if (!record) record = makeRecord(uri, type);
        return record;
    }

    void addTimer(const std::shared_ptr<platform::RunLoop>& loop, std::shared_ptr<platform::Timer> timer) {
        // The loop gets the timer first, since the move below empties the pointer.
        loop->addTimer(timer, platform::kDefaultRunLoopMode);
        timers_.push_back(std::move(timer));
    }

    // On the shared thread; the lock makes a stop wait for an announcement under way.
    void announce(const std::shared_ptr<ADMServiceInfo>& record, bool removed) {
        auto session = parent();
        if (!session || !record) return;
        session->lock();
        if (running_) session->announceService(record, removed);
        session->unlock();
    }

    // Guarded by the shared thread's lock.
    bool running_ = false;
    std::vector<std::shared_ptr<platform::Timer>> timers_;
    std::map<std::string, std::shared_ptr<ADMServiceInfo>> records_;
};

class DMTestServiceDiscovery : public ADMServiceDiscoveryBase {
public:
    bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                             const Dictionary& parameters) override {
        if (!ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters)) return false;
        auto me = std::static_pointer_cast<ADMServiceDiscoveryBase>(
            std::static_pointer_cast<ADMBaseObject>(shared_from_this()));
        // The back end gets its session as parent here, through which it later reads the script,
        // run loop and lock. If the base initialisation fails, none is created.
        setDiscovery(ADMDiscoveryProvider::makeWithParent<DMTestDiscoveryProvider>(me));
        return true;
    }
};
PLATFORM_REGISTER_CLASS(DMTestServiceDiscovery, "ADMServiceDiscoveryBase", "IDMServiceDiscovery");
