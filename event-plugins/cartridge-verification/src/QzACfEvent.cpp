// ACf status and saves with one retry.
#include "QzACfEvent.h"

#include <atomic>
#include <functional>

#include "MCACfLog.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventStoreConstants.h"

namespace {

// Not owned; null selects the shared store.
std::atomic<QzEventStore*> testStore{nullptr};

// What a retry carries over from the stale copy to the fresh one.
using CarryOver = std::function<void(const QzEvent& from, QzEvent& to)>;

// Saves the event and, if the store holds a newer version, reads that one, carries the caller's
// change over and saves once more. The caller's own object is not refreshed by a successful retry.
bool saveWithOneRetry(QzEvent& event, const CarryOver& carry, platform::Error* error) {
    platform::Error failure;
    if (MCACfEventStore().saveEvent(&event, &failure)) return true;
    // Passing no error also means no retry: the first failure is final.
    if (!error) return false;
    // Only an out-of-date copy is worth a second try; any other failure goes back unchanged.
    if (failure.code() != QzESErrorEventNotUpToDate) {
        *error = failure;
        return false;
    }
    MCACfLog("Event is not to up to date");
    auto fresh = eventWithEventID(event.identifier());
    // The event can no longer be read from the store, so the caller gets the first error.
    if (!fresh) {
        *error = failure;
        return false;
    }
    // Only the named change is copied, so whatever else was stored in the meantime survives.
    carry(event, *fresh);
    *error = platform::Error();
    // The first error has been cleared, so a successful retry leaves none behind. A second failure
    // is reported without another try.
    return MCACfEventStore().saveEvent(fresh.get(), error);
}

void carryStatus(const QzEvent& from, QzEvent& to) { to.setStatus(from.status()); }
void carryRead(const QzEvent& from, QzEvent& to) { to.setReadStatus(from.isRead()); }
CarryOver carryKeys(const std::vector<std::string>& keys) {
    // The keys are captured by value because the returned function outlives the argument.
    return [keys](const QzEvent& from, QzEvent& to) {
        for (const auto& key : keys) to.setValue(from.valueForKey(key), key);
    };
}
// The bits choose what a retry copies: 16 or 32 the read mark, 4 the status, 2 the listed keys.
// For example, 6 is 4 + 2, so status and keys are copied and the stored read mark stays.
CarryOver carryChanges(long long changes, const std::vector<std::string>& keys) {
    return [changes, keys](const QzEvent& from, QzEvent& to) {
        if (changes & (16 | 32)) carryRead(from, to);
        if (changes & 4) carryStatus(from, to);
        if (changes & 2) carryKeys(keys)(from, to);
    };
}

}  // namespace

bool isACfEvent(const QzEvent& event) { return event.classID() == QzDE_SupplyCounterfeit; }

int acfState(const QzEvent& event) {
    const platform::Value* v = event.additionalInfo().find(kACfStatusKey);
    // A missing or non-numeric status counts as -1, which shows the query view just as 0 does.
    return v && v->isNumber() ? static_cast<int>(v->toInt()) : -1;
}

bool isACfQueryAnswered(const QzEvent& event) {
    const int state = acfState(event);
    // Only 1 and 2 count here; the final states 3, 4 and 5 answer false.
    return state == 1 || state == 2;
}

bool setACfState(QzEvent& event, int state, platform::Error* error) {
    // The value is set before saving because a retry copies it from this event. It stays set in
    // memory even if the save fails.
    event.additionalInfo().set(std::string(kACfStatusKey), platform::Value(static_cast<long long>(state)));
    return saveAdditionalInfo(event, {std::string(kACfStatusKey)}, error);
}

bool isSupplyEvent(const QzEvent& event) { return event.classID().starts_with(kQzSupplyEventClassPrefix); }

std::vector<std::string> supplyColors(const QzEvent& event) {
    std::vector<std::string> colors;
    const platform::Value* v = event.additionalInfo().find(QzDeviceMonitoringSupplyColorNameKey);
    // A missing entry or one that is not an array gives an empty list. Elements that are not
    // strings are skipped; order and duplicates are kept.
    if (const platform::Array* a = v ? v->array() : nullptr)
        for (const auto& c : *a)
            if (c.string()) colors.push_back(*c.string());
    return colors;
}

QzEventStore& MCACfEventStore() {
    if (QzEventStore* store = testStore.load()) return *store;
    return QzEventStore::sharedQzEventStore();
}

void MCACfSetEventStoreForTesting(QzEventStore* store) { testStore.store(store); }

bool saveSolutionStatusOfEvent(QzEventStore&, QzEvent& event, platform::Error* error) {
    return saveWithOneRetry(event, carryStatus, error);
}
bool saveReadStatusOfEvent(QzEventStore&, QzEvent& event, platform::Error* error) {
    return saveWithOneRetry(event, carryRead, error);
}
bool saveAdditionalInfo(QzEventStore&, const std::vector<std::string>& keys, QzEvent& event, platform::Error* error) {
    return saveWithOneRetry(event, carryKeys(keys), error);
}
bool saveEvent(QzEventStore&, QzEvent& event, long long changes, const std::vector<std::string>& keys,
               platform::Error* error) {
    return saveWithOneRetry(event, carryChanges(changes, keys), error);
}
bool saveSolutionStatusAndReturnError(QzEvent& event, platform::Error* error) {
    return saveWithOneRetry(event, carryStatus, error);
}
bool saveReadStatusAndReturnError(QzEvent& event, platform::Error* error) {
    return saveWithOneRetry(event, carryRead, error);
}
// The keys must name every changed entry: on a retry, one left out keeps its stored value.
bool saveAdditionalInfo(QzEvent& event, const std::vector<std::string>& keys, platform::Error* error) {
    return saveWithOneRetry(event, carryKeys(keys), error);
}
// The bits and keys matter only on a retry. With changes 20 (16 + 4) the read mark and status are
// copied and the keys are ignored.
bool saveChanges(QzEvent& event, long long changes, const std::vector<std::string>& keys, platform::Error* error) {
    return saveWithOneRetry(event, carryChanges(changes, keys), error);
}
