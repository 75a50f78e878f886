// A client's alert observer by reference: one-way reports and the watch for its end.
#include "agent/connection/QzDistantAlertObserver.h"

#include <cctype>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/BusService.h"

namespace agent {

namespace {

bool elementChar(char c, bool unique) {
    // The cast is needed because std::isalnum is undefined for negative char values, which bytes
    // above 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || (unique && c == ':');
}

}  // namespace

// Accepts unique names such as ":1.42" and well-known names such as "a.b". Both need at least two
// non-empty elements separated by dots; only unique names may have an element that starts with a
// digit.
bool QzDistantAlertObserver::isValidBusName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    const bool unique = name[0] == ':';
    std::size_t start = unique ? 1 : 0;
    int elements = 0;
    // The <= lets a trailing dot be seen: for "a.b." the last round starts at 4, the size, finds
    // an empty element and fails. After a proper last element, start is size + 1 and the loop
    // ends.
    while (start <= name.size()) {
        // With no further dot, find() gives npos, which is cut to the end of the name.
        const std::size_t dot = std::min(name.find('.', start), name.size());
        if (dot == start) return false;
        for (std::size_t i = start; i < dot; ++i)
            if (!elementChar(name[i], false)) return false;
        if (!unique && std::isdigit(static_cast<unsigned char>(name[start]))) return false;
        ++elements;
        start = dot + 1;
    }
    return elements >= 2;
}

bool QzDistantAlertObserver::isValidObjectPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // The root is the one path that may end in a slash, so it is accepted before the next check.
    if (path == "/") return true;
    if (path.back() == '/') return false;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/') {
            // Refuses empty elements, as in "/a//b".
            if (path[i - 1] == '/') return false;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

std::shared_ptr<QzDistantAlertObserver> QzDistantAlertObserver::create(const std::string& busName,
                                                                       const std::string& path) {
    // Bad input gives null, so callers have to test the result.
    if (!isValidBusName(busName) || !isValidObjectPath(path)) return nullptr;
    return std::shared_ptr<QzDistantAlertObserver>(new QzDistantAlertObserver(busName, path));
}

QzDistantAlertObserver::QzDistantAlertObserver(std::string busName, std::string path)
    : busName_(std::move(busName)), path_(std::move(path)), proxy_(busName_, path_) {}

// The call is one-way: true says that the report was sent, not that the client acted on it.
bool QzDistantAlertObserver::device(const std::string& serialNumber, const platform::Dictionary& alerts,
                                    platform::Error* error) {
    return proxy_.callOneWay(platform::BusService::memberNameForSelector("device:didTriggerAlerts:"),
                             {platform::Value(serialNumber), platform::Value(alerts)}, error);
}

void QzDistantAlertObserver::watch() {
    // The handler holds a weak reference, so watching does not keep the observer alive. Whoever
    // wants the death notice must hold the observer; if it is already gone, nothing is posted.
    std::weak_ptr<QzDistantAlertObserver> weak = weak_from_this();
    // The proxy runs the handler on the main run loop (nothing else is scheduled), once.
    proxy_.watchPeer([weak] {
        if (auto self = weak.lock())
            platform::NotificationCenter::defaultCenter().post(std::string(kQzDistantObserverConnectionDidDieNotification),
                                                              self);
    });
}

}  // namespace agent
