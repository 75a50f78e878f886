#include "event-plugins/kit/QzEventStoreHelper.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <thread>

#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/DispatchQueue.h"

namespace {

// The wait for the store lock, taken in short try_lock slices: libstdc++'s timed lock goes
// through pthread_mutex_clocklock, which the thread sanitizer does not see, so every unlock
// after it was reported as an unlock of an unlocked mutex.
template <class Mutex, class Rep, class Period>
bool lockWithin(Mutex& mutex, std::chrono::duration<Rep, Period> wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (mutex.try_lock()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

#if QZKIT_FULL
const std::string_view kAcknowledgedKey = kEventIsAcknowledged;
#else
// The store-only kit does not export the key, yet carries it over like the full kit.
constexpr std::string_view kAcknowledgedKey = "Event is acknowledged";
#endif

// Runs block on the main thread: inline when already there, else synchronously through the
// main queue.
void onMain(const std::function<void()>& block) { platform::DispatchQueue::main()->sync(block); }

// The alert built from the error: its description, suggestion and recovery options.
std::optional<long long> askWithAlert(const platform::Error& error, const std::string& message) {
    if (!QApplication::instance()) return std::nullopt;
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(message));
    if (const platform::Value* suggestion = error.userInfo().find(platform::kErrorRecoverySuggestionKey);
        suggestion && suggestion->string())
        box.setInformativeText(QString::fromStdString(*suggestion->string()));
    std::vector<QPushButton*> buttons;
    if (const platform::Value* options = error.userInfo().find(platform::kErrorRecoveryOptionsKey); options && options->array())
        for (const platform::Value& title : *options->array())
            if (title.string()) buttons.push_back(box.addButton(QString::fromStdString(*title.string()), QMessageBox::AcceptRole));
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    box.exec();
    auto it = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return 1000 + static_cast<long long>(it == buttons.end() ? 0 : it - buttons.begin());
}

}  // namespace

QzEventStoreHelper& QzEventStoreHelper::sharedEventStoreHelper() {
    static auto* helper = new QzEventStoreHelper;  // never freed
    return *helper;
}

void QzEventStoreHelper::setSeams(Seams seams) {
    std::lock_guard hold(pendingLock_);
    seams_ = std::move(seams);
}

std::function<void()> QzEventStoreHelper::holdLockForTesting() {
    m_pLock.lock();
    return [this] {
        m_pLock.unlock();
        // What arrived meanwhile is written now, as an updater that held the lock would.
        if (m_pLock.try_lock()) {
            drainLocked();
            m_pLock.unlock();
        }
    };
}

std::size_t QzEventStoreHelper::pendingCountForTesting() {
    std::lock_guard hold(pendingLock_);
    return pending_.size();
}

bool QzEventStoreHelper::saveOnce(QzEvent& event, platform::Error* error) {
    std::function<bool(QzEvent&, platform::Error*)> save;
    {
        std::lock_guard hold(pendingLock_);
        save = seams_.save;
    }
    if (save) return save(event, error);
    return QzEventStore::sharedQzEventStore().saveEvent(&event, error);
}

std::unique_ptr<QzEvent> QzEventStoreHelper::fetch(std::string_view eventID) {
    std::function<std::unique_ptr<QzEvent>(std::string_view)> fetcher;
    {
        std::lock_guard hold(pendingLock_);
        fetcher = seams_.fetch;
    }
    return fetcher ? fetcher(eventID) : eventWithEventID(eventID);
}

void QzEventStoreHelper::updateEvent(const std::shared_ptr<QzEvent>& origin, std::string_view operation) {
    if (!origin) return;
    const QzEvent& event = *origin;
    ActivityLogger::WriteNSStringToLog("QzEventStoreHelper - updateEvent: %@", {event.identifier()});
    {
        std::lock_guard hold(pendingLock_);
        auto [it, added] = pending_.insert_or_assign(
            event.identifier(),
            Pending{std::make_shared<QzEvent>(event), std::string(operation), origin, std::this_thread::get_id()});
        if (added) pendingOrder_.push_back(event.identifier());
    }
    // The newest copy stays queued when the lock is busy: its holder writes it before leaving.
    if (!lockWithin(m_pLock, kLockWait)) {
        ActivityLogger::WriteNSStringToLog("QzEventStoreHelper - store busy, write left to the holder: %@",
                                           {event.identifier()});
        return;
    }
    for (;;) {
        drainLocked();
        m_pLock.unlock();
        // A copy queued between the last drain and the unlock would be left behind otherwise;
        // when another writer holds the lock by now, that one writes it.
        {
            std::lock_guard hold(pendingLock_);
            if (pending_.empty()) return;
        }
        if (!m_pLock.try_lock()) return;
    }
}

void QzEventStoreHelper::drainLocked() {
    for (;;) {
        Pending next;
        {
            std::lock_guard hold(pendingLock_);
            if (pendingOrder_.empty()) return;
            std::string id = pendingOrder_.front();
            pendingOrder_.erase(pendingOrder_.begin());
            auto it = pending_.find(id);
            if (it == pending_.end()) continue;
            next = std::move(it->second);
            pending_.erase(it);
        }
        auto version = writeLocked(*next.event, next.operation);
        // Only the queuing thread touches its event.
        if (version && next.caller == std::this_thread::get_id())
            if (auto origin = next.origin.lock(); origin && origin->versionNumber() < *version) origin->setVersionNumber(*version);
    }
}

std::optional<std::int64_t> QzEventStoreHelper::writeLocked(QzEvent event, const std::string& operation) {
    for (int attempt = 1;; ++attempt) {
        platform::Error error;
        if (saveOnce(event, &error)) return event.versionNumber();
        if (attempt >= kMaxSaveAttempts) {
            ActivityLogger::WriteNSStringToLog("QzEventStoreHelper - gave up saving %@ after %d attempts (error %d)",
                                               {event.identifier(), attempt, error.code()});
            return std::nullopt;
        }
        switch (error.code()) {
        case QzESErrorEntryNotFound:
        case QzESErrorInvalidParameter:
            ActivityLogger::WriteNSStringToLog(
                "This should not happen. This error implies that I have done a bad request for the Store.");
            return std::nullopt;
        case QzESErrorEventNotUpToDate: {
            auto stored = fetch(event.identifier());
            if (!stored) {
                ActivityLogger::WriteNSStringToLog("QzEventStoreHelper - %@ is no longer stored", {event.identifier()});
                return std::nullopt;
            }
            stored->setReadStatus(event.isRead());
            stored->setStatus(event.status());
            // What the plug-in learnt beside the flag and stages: without it the printer would
            // be acknowledged again and the type read again.
            for (std::string_view key : {kAcknowledgedKey, QzDeviceMonitoringSupplyTypeKey}) {
                const platform::Value& v = event.valueForKey(key);
                if (!v.isNull()) stored->setValue(v, key);
            }
            event = std::move(*stored);
            break;
        }
        default:
            recoverFromError(error, operation);
            break;
        }
    }
}

std::optional<std::vector<std::unique_ptr<QzEvent>>> QzEventStoreHelper::eventsWithPredicate(
    const platform::Predicate* predicate, std::string_view operation) {
    if (!lockWithin(m_pLock, kLockWait)) return std::nullopt;
    std::optional<std::vector<std::unique_ptr<QzEvent>>> result;
    for (int attempt = 1;; ++attempt) {
        platform::Error error;
        result = QzEventStore::sharedQzEventStore().eventsWithPredicate(predicate, &error);
        if (result || attempt >= kMaxSaveAttempts ||
            (error.code() != QzESErrorStoreCorrupted && error.code() != QzESErrorStoreMissing))
            break;
        recoverFromError(error, operation);
    }
    m_pLock.unlock();
    return result;
}

std::string QzEventStoreHelper::recoveryMessage(const platform::Error& error, std::string_view operation) {
    // The host's "EventStoreError" table belongs to the message centre; without it the
    // operation text shows as written.
    std::string text = error.localizedDescription();
    const std::string token = "<OPERATION>";
    if (auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), operation);
    return text;
}

void QzEventStoreHelper::recoverFromError(const platform::Error& error, std::string_view operation) {
    const std::string message = recoveryMessage(error, operation);
    std::function<std::optional<long long>(const platform::Error&, const std::string&)> ask;
    {
        std::lock_guard hold(pendingLock_);
        ask = seams_.askUser;
    }
    if (!ask) ask = askWithAlert;
    onMain([&] {
        for (int shown = 1; shown <= kMaxRecoveryAlerts; ++shown) {
            std::optional<long long> answer = ask(error, message);
            if (!answer || !error.recoveryAttempter()) return;
            if (error.recoveryAttempter()->attemptRecovery(error, *answer)) return;
        }
        ActivityLogger::WriteNSStringToLog("QzEventStoreHelper - recovery from error %d gave up", {error.code()});
    });
}
