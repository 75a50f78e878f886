// Refreshing status objects, one per connection.
#include "common-lib/WZTStatusDealers.h"

#include <algorithm>

namespace {

// The object of connection in map, made on first request; entries of connections that went
// away are dropped on the way.
template <class Object, class Map>
std::shared_ptr<Object> objectFor(Map& objects, const std::shared_ptr<WZTTransport>& connection) {
    // The map is keyed by address, and a new connection may get the address of a dead one.
    // Dropping expired entries first keeps it from receiving the old connection's object.
    for (auto it = objects.begin(); it != objects.end();)
        it = it->second.first.expired() ? objects.erase(it) : std::next(it);
    if (!connection) return nullptr;
    auto& entry = objects[connection.get()];
    // operator[] has just made an empty entry for an unknown connection; a known one already holds
    // its object and is left alone.
    if (!entry.second) entry = {connection, std::make_shared<Object>(connection)};
    return entry.second;
}

}  // namespace

// Held weakly, so registering doesn't keep an observer alive. One added twice is told twice.
void WZTRefreshingObject::addObserver(const std::shared_ptr<WZTRefreshObserver>& observer) {
    if (!observer) return;
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
}

// Takes out each registration of the observer, along with those whose observer has died; null
// clears just the dead ones.
void WZTRefreshingObject::removeObserver(const std::shared_ptr<WZTRefreshObserver>& observer) {
    std::lock_guard lock(mutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const std::weak_ptr<WZTRefreshObserver>& w) {
                                        auto o = w.lock();
                                        return !o || o == observer;
                                    }),
                     observers_.end());
}

void WZTRefreshingObject::refresh() {
    // Must run before the lock below, because the read() methods lock mutex_ themselves.
    read();
    std::vector<std::shared_ptr<WZTRefreshObserver>> alive;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        std::vector<std::weak_ptr<WZTRefreshObserver>> kept;
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) {
                // The strong pointer keeps the observer alive until its call is made, even if its
                // owner lets go meanwhile.
                alive.push_back(std::move(observer));
                kept.push_back(weak);
            }
        observers_.swap(kept);
    }
    // Needs an object owned by a shared_ptr, as objectFor creates it.
    const auto self = shared_from_this();
    // Called without the lock, so an observer may add or remove observers. The list is a snapshot:
    // one removed during this loop is still told.
    for (const auto& observer : alive) observer->objectDidRefresh(self);
}

unsigned long WZTRefreshingObject::refreshCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::shared_ptr<WZTDeviceStatusObject> WZTRefreshingDeviceStatus::deviceStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void WZTRefreshingDeviceStatus::read() {
    auto status = WZTDeviceStatusFactory::deviceStatusWithPrinterConnection(printerConnection());
    if (status) status->update();
    // An unreachable device is stored as null, so deviceStatus() doesn't go on showing the
    // previous status.
    if (status && status->isStopped()) status = nullptr;
    // Locked only for the swap; the update above may wait for the device and would hold up
    // readers.
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
}

std::optional<std::vector<std::shared_ptr<WZTSupply>>> WZTRefreshingSupplies::supplies() const {
    std::lock_guard lock(mutex_);
    return supplies_;
}

// Stores nullopt when the supplies couldn't be read, which replaces an earlier list and differs
// from an empty one.
void WZTRefreshingSupplies::read() {
    auto supplies = WZTSuppliesStatusFactory::suppliesWithPrinterConnection(printerConnection());
    std::lock_guard lock(mutex_);
    supplies_ = std::move(supplies);
}

WZTDeviceStatusDealer& WZTDeviceStatusDealer::shared() {
    // Built on first use; the language makes this initialization thread-safe.
    static WZTDeviceStatusDealer dealer;
    return dealer;
}

// Callers with the same live connection share one object, and so one status and one observer list,
// until it is released.
std::shared_ptr<WZTRefreshingDeviceStatus> WZTDeviceStatusDealer::deviceStatusForPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection) {
    std::lock_guard lock(mutex_);
    return objectFor<WZTRefreshingDeviceStatus>(objects_, connection);
}

// Drops the map's reference alone: callers may keep using their object, but the next request makes
// a new one.
void WZTDeviceStatusDealer::releaseDeviceStatusForPrinterConnection(const std::shared_ptr<WZTTransport>& connection) {
    std::lock_guard lock(mutex_);
    if (connection) objects_.erase(connection.get());
}

WZTSuppliesInfoDealer& WZTSuppliesInfoDealer::shared() {
    static WZTSuppliesInfoDealer dealer;
    return dealer;
}

std::shared_ptr<WZTRefreshingSupplies> WZTSuppliesInfoDealer::suppliesInfoForPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection) {
    std::lock_guard lock(mutex_);
    return objectFor<WZTRefreshingSupplies>(objects_, connection);
}

// Null is ignored, and an unknown connection erases nothing.
void WZTSuppliesInfoDealer::releaseDealerForPrinterConnection(const std::shared_ptr<WZTTransport>& connection) {
    std::lock_guard lock(mutex_);
    if (connection) objects_.erase(connection.get());
}
