// Status dealers: one refreshing status object per printer connection, shared by everyone who
// asks for that connection, with observers told after each refresh.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common-lib/WZTStatusSources.h"

class WZTRefreshingObject;

class WZTRefreshObserver {
public:
    virtual ~WZTRefreshObserver() = default;
    // Called on the thread that ran refresh(), after the object holds the new values.
    virtual void objectDidRefresh(const std::shared_ptr<WZTRefreshingObject>& object) = 0;
};

// Contract:
// - refresh() reads the device on the calling thread (it blocks), then calls every observer
//   still alive, outside the object's lock, in the order they were added.
// - Observers are held weakly; a gone observer is skipped and forgotten.
// - Thread-safe; one mutex guards the observers and the values.
class WZTRefreshingObject : public std::enable_shared_from_this<WZTRefreshingObject> {
public:
    // The object does not keep the connection alive: the dealer drops it once the connection goes.
    explicit WZTRefreshingObject(const std::shared_ptr<WZTTransport>& connection) : connection_(connection) {}
    virtual ~WZTRefreshingObject() = default;
    WZTRefreshingObject(const WZTRefreshingObject&) = delete;
    WZTRefreshingObject& operator=(const WZTRefreshingObject&) = delete;

    // The connection, or nothing once it went away.
    std::shared_ptr<WZTTransport> printerConnection() const { return connection_.lock(); }
    void addObserver(const std::shared_ptr<WZTRefreshObserver>& observer);
    void removeObserver(const std::shared_ptr<WZTRefreshObserver>& observer);
    void refresh();
    // Refreshes done so far.
    unsigned long refreshCount() const;

protected:
    virtual void read() = 0;  // called by refresh() without the lock
    mutable std::mutex mutex_;  // guards observers_, count_ and the subclasses' values

private:
    std::weak_ptr<WZTTransport> connection_;
    std::vector<std::weak_ptr<WZTRefreshObserver>> observers_;
    unsigned long count_ = 0;
};

// The device status of a connection, refreshed on request.
class WZTRefreshingDeviceStatus final : public WZTRefreshingObject {
public:
    using WZTRefreshingObject::WZTRefreshingObject;
    // The status as last refreshed; nothing before the first refresh or when the device was
    // out of reach.
    std::shared_ptr<WZTDeviceStatusObject> deviceStatus() const;

private:
    void read() override;
    std::shared_ptr<WZTDeviceStatusObject> status_;
};

// The supplies of a connection, refreshed on request.
class WZTRefreshingSupplies final : public WZTRefreshingObject {
public:
    using WZTRefreshingObject::WZTRefreshingObject;
    std::optional<std::vector<std::shared_ptr<WZTSupply>>> supplies() const;

private:
    void read() override;
    std::optional<std::vector<std::shared_ptr<WZTSupply>>> supplies_;
};

// One object per connection (by identity) until released; a connection that went away drops
// its object too. Thread-safe.
class WZTDeviceStatusDealer {
public:
    static WZTDeviceStatusDealer& shared();
    [[nodiscard]] std::shared_ptr<WZTRefreshingDeviceStatus> deviceStatusForPrinterConnection(
        const std::shared_ptr<WZTTransport>& connection);
    void releaseDeviceStatusForPrinterConnection(const std::shared_ptr<WZTTransport>& connection);

private:
    std::mutex mutex_;  // guards objects_
    std::map<const WZTTransport*, std::pair<std::weak_ptr<WZTTransport>, std::shared_ptr<WZTRefreshingDeviceStatus>>> objects_;
};

class WZTSuppliesInfoDealer {
public:
    static WZTSuppliesInfoDealer& shared();
    [[nodiscard]] std::shared_ptr<WZTRefreshingSupplies> suppliesInfoForPrinterConnection(
        const std::shared_ptr<WZTTransport>& connection);
    void releaseDealerForPrinterConnection(const std::shared_ptr<WZTTransport>& connection);

private:
    std::mutex mutex_;  // guards objects_
    std::map<const WZTTransport*, std::pair<std::weak_ptr<WZTTransport>, std::shared_ptr<WZTRefreshingSupplies>>> objects_;
};
