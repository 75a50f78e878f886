// The action table, launch URLs, and their delivery by launch request.
#include "device-model/ADMEventArbitrator.h"

#include <any>
#include <cstdio>

#include "core/foundation/ADMMessageQueue.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/LaunchRequest.h"

namespace {

// Turns a device event into a launch URL and hands it to the program that the action table names
// for it. The table is read once from a property list and filtered, so later steps can rely on a
// non-empty program name. An event is checked and its URL built on the caller's thread; the
// sending runs on a thread of its own, and the outcome returns through a message queue on the
// caller's run loop. The mutex guards the list of those threads, which the destructor joins.
std::string percentEncode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Holds "%", two hex digits and the terminator. The unsigned loop variable matters: a
            // byte such as 0xC3 prints as %C3, while a negative char would widen to more digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Gives nothing for a value that is not a string, boolean, integer or real, which makes
// launchURLForAction give up the whole URL rather than drop one parameter.
std::optional<std::string> scalarText(const platform::Value& v) {
    if (const std::string* s = v.string()) return *s;
    if (v.isBool()) return std::string(v.toBool() ? "true" : "false");
    if (v.isInteger()) return std::to_string(v.toInt());
    if (v.isReal()) {
        char buffer[32];
        // Seventeen significant digits let a double be read back unchanged, so 0.1 is sent as
        // 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", v.toDouble());
        return std::string(buffer);
    }
    return std::nullopt;
}

platform::Error arbitratorError(DMDeviceModelError code, std::string text) {
    return platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), code, std::move(text));
}

}  // namespace

std::string ADMEventArbitrator::installedTablePath() { return platform::paths::data() + "/device-model/actions.plist"; }

std::shared_ptr<ADMEventArbitrator> ADMEventArbitrator::arbitratorWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                                  const std::string& tablePath, Sender sender) {
    if (!record) return nullptr;
    auto table = platform::PropertyList::readFile(tablePath.empty() ? installedTablePath() : tablePath);
    if (!table || !table->dictionary()) return nullptr;
    platform::Dictionary checked;
    for (const auto& [action, entry] : *table->dictionary()) {
        // An entry without a usable program is left out here, so its action is later refused as
        // unknown.
        const std::string* program = entry["Program"].string();
        if (program && !program->empty() && !action.empty()) checked.set(action, entry);
    }
    if (!sender)
        sender = [](const std::string& busName, const std::string& url, platform::Error* error) {
            return platform::LaunchRequestClient::openURL(busName, url, error);
        };
    return std::shared_ptr<ADMEventArbitrator>(new ADMEventArbitrator(std::move(checked), std::move(sender)));
}

ADMEventArbitrator::~ADMEventArbitrator() {
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(lock_);
        // The list is taken under the lock but joined outside it, so the lock is not held while a
        // slow send finishes.
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.joinable()) w.join();
}

std::optional<std::string> ADMEventArbitrator::launchURLForAction(const std::string& actionID,
                                                                  const std::optional<platform::Dictionary>& parameters) {
    // Encoding the action keeps it one path segment: "a/b" becomes a%2Fb. With the parameter n = 2
    // the URL ends in a%2Fb?n=2.
    std::string url = "vyevent://localhost/" + percentEncode(actionID);
    if (parameters && !parameters->empty()) {
        char separator = '?';
        for (const auto& [key, value] : *parameters) {
            auto text = scalarText(value);
            if (!text) return std::nullopt;
            url += separator + percentEncode(key) + "=" + percentEncode(*text);
            separator = '&';
        }
    }
    return url;
}

// True means only that the send was handed to a thread. A failure of the send itself reaches the
// completion, not the error argument.
bool ADMEventArbitrator::executeActionForEvent(const std::shared_ptr<IDMDeviceEvent>& event, Completion completion,
                                               platform::Error* error) {
    if (!event) return platform::setError(error, arbitratorError(kDMErrorBadArgument, "no event")), false;
    const std::string actionID = event->actionID();
    const platform::Value* entry = table_.find(actionID);
    if (actionID.empty() || !entry)
        return platform::setError(error, arbitratorError(kDMErrorUnknownAction, "no program takes the action " + actionID)),
               false;
    auto url = launchURLForAction(actionID, event->actionParameters());
    if (!url) return platform::setError(error, arbitratorError(kDMErrorBadArgument, "an action parameter is not text")), false;
    // Copied out of the table because the thread captures values and uses nothing of this object.
    const std::string program = (*entry)["Program"].stringOr();

    std::shared_ptr<ADMMessageQueue> queue;
    if (completion) {
        queue = ADMMessageQueue::createWithInvocation([completion](ADMMessageQueue& q, const std::any& object) {
            q.invalidate();
            const auto& e = std::any_cast<const platform::Error&>(object);
            completion(!e, e);
        });
        // The completion is tied to the calling thread's run loop, so that loop has to run in the
        // default mode for it to arrive.
        queue->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    }
    std::lock_guard guard(lock_);
    workers_.emplace_back([sender = sender_, program, url = *url, queue] {
        platform::Error sendError;
        // A sender may fail without filling in an error; one is supplied, since an empty error
        // would be reported as success.
        if (!sender(program, url, &sendError) && !sendError)
            sendError = arbitratorError(kDMErrorNotReachable, "the program did not take the launch request");
        // Without a completion there is no queue, and a failed send goes unreported.
        if (queue) queue->addObject(std::any(sendError));
    });
    return true;
}
