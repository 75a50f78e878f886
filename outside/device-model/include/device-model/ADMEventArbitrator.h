// ADMEventArbitrator: hands a device event's action to the program registered for it, as a
// "vyevent://localhost/<actionID>?k=v..." launch URL over a launch request (the program is
// started through bus activation when it does not run).
//
// Contract:
// - Only actions of the installed table (share/orvane/device-model/actions.plist) are taken;
//   the program is the table's, never the event's.
// - The action ID and every parameter key and value are percent-encoded (RFC 3986 unreserved
//   characters stay), the parameters in the event's order, so no value can add parameters.
// - executeActionForEvent answers at once whether it takes the action; the launch request
//   is sent on a thread of the arbitrator's own, and the completion (if any) is called on
//   the run loop current at the call, in the default mode, once it was sent or failed.
// - Any thread. Dropping the arbitrator waits for requests in flight.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device-model/IDMDeviceEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

class ADMServiceInfo;

class ADMEventArbitrator : public platform::Object {
public:
    using Completion = std::function<void(bool delivered, const platform::Error& error)>;
    // Sends url to the program owning busName; the default is the session bus's launch request.
    using Sender = std::function<bool(const std::string& busName, const std::string& url, platform::Error* error)>;

    // tablePath empty: the installed table.
    [[nodiscard]] static std::shared_ptr<ADMEventArbitrator> arbitratorWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record, const std::string& tablePath = {}, Sender sender = nullptr);
    ~ADMEventArbitrator() override;

    // True when the action is taken (known action, well-formed parameters).
    bool executeActionForEvent(const std::shared_ptr<IDMDeviceEvent>& event, Completion completion = nullptr,
                               platform::Error* error = nullptr);

    // The launch URL for an action and its parameters; nullopt for a parameter that is not
    // a string, number or boolean.
    static std::optional<std::string> launchURLForAction(const std::string& actionID,
                                                         const std::optional<platform::Dictionary>& parameters);
    static std::string installedTablePath();

private:
    ADMEventArbitrator(platform::Dictionary table, Sender sender) : table_(std::move(table)), sender_(std::move(sender)) {}

    const platform::Dictionary table_;  // actionID -> {Program}
    const Sender sender_;
    std::mutex lock_;  // guards workers_
    std::vector<std::thread> workers_;
};

DM_EXPORT_END
