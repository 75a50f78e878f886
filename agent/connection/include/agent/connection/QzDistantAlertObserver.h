// QzDistantAlertObserver: a client's product-status alert observer, reached by reference on the bus.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/BusProxy.h"

namespace agent {

// Posted on the main run loop, object the observer, when the observer's bus name loses its owner.
inline constexpr std::string_view kQzDistantObserverConnectionDidDieNotification =
    "QzDistantObserverConnectionDidDieNotification";

// Contract:
// - An observer is (bus name, object path) as the client gave them; two are the same
//   observer when both are equal.
// - device() sends device:didTriggerAlerts: one-way; it never waits for the client.
// - watch() posts the death notice once, on the main run loop, when the client's name has
//   no owner (at once when it has none already). Any thread.
class QzDistantAlertObserver : public std::enable_shared_from_this<QzDistantAlertObserver> {
public:
    // Empty for a name or path that cannot address an object on the bus.
    [[nodiscard]] static std::shared_ptr<QzDistantAlertObserver> create(const std::string& busName,
                                                                        const std::string& path);
    QzDistantAlertObserver(const QzDistantAlertObserver&) = delete;
    QzDistantAlertObserver& operator=(const QzDistantAlertObserver&) = delete;

    const std::string& busName() const { return busName_; }
    const std::string& path() const { return path_; }
    bool isSameObserver(const QzDistantAlertObserver& other) const {
        return busName_ == other.busName_ && path_ == other.path_;
    }

    bool device(const std::string& serialNumber, const platform::Dictionary& alerts, platform::Error* error = nullptr);
    void watch();

    // Shape checks of an observer reference.
    static bool isValidBusName(const std::string& name);
    static bool isValidObjectPath(const std::string& path);

private:
    QzDistantAlertObserver(std::string busName, std::string path);

    const std::string busName_;
    const std::string path_;
    platform::BusProxy proxy_;
};

}  // namespace agent
