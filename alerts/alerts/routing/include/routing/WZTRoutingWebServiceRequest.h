// WZTRoutingWebServiceRequest: asks the supplies routing service what to show for a supply
// alert (nothing, the normal alert, or a page of the service), gathering the printer's
// identity and, for a page, its XDM trees.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "routing/WZTRouteDocuments.h"

class ADMServiceInfo;
class ADMDeviceStatus;
class ADMHTTPAccess;
class ADMHTTPRequest;
class IDMDeviceInformation;
class QzEvent;
class WZTBlockOperation;
class WZTRoutePost;
class WZTRouteRequestDebugWindowController;
class QWidget;
namespace platform {
class Timer;
}

// Where requests go and what they may be sent to. One per process (settings()).
struct WZTRouteSettings {
    std::string routeHost;                        // "host[:port]"; empty: no request is made
    std::vector<std::string> allowedTargetHosts;  // hosts a page may come from; empty: the route host's
    std::string caFile;                           // trust anchors instead of the system's (tests)
    double timeout = 5.0;                         // seconds, over the whole POST
    std::string defaultsDomain = "com.orvane.events.orvanealerts";  // holds the user UUID
    // The device's URIs by serial number (default: the device notification centre's look-up,
    // which runs the run loop for up to 5 s).
    std::function<std::optional<std::vector<std::string>>(const std::string& serialNumber)> uriLookup;
};

inline constexpr std::string_view kWZTRouteEndpointPath = "/BSEventManager/EventManager";
inline constexpr std::string_view kWZTCloudSupplyAlertsUserUUIDKey = "WZTCloudSupplyAlertsUserUUIDKey";

// Contract:
// - Main thread; the device-information operation, the tree requests, the POST and its
//   time limit run on the main run loop (common modes). Only the service ID and product
//   number are read on a background queue; their answer comes back on the main loop and is
//   dropped when its operation is no longer the current one.
// - A started request keeps itself alive until it finishes or is cancelled. The handler is
//   called at most once, on the main loop; cancel() (or a request that could not start)
//   never calls it. Every failure after the start answers action 1.
// - The route response decides where the printer's data goes, so a page's address must be
//   https on an allowed host (WZTParseRouteResponse); answers are capped at 1 MiB.
// - Every step logs "RWSRequest[%p]: %@" to the alerts program's activity log.
class WZTRoutingWebServiceRequest : public std::enable_shared_from_this<WZTRoutingWebServiceRequest> {
public:
    // What a page is loaded with: the service's target, method and the first XDM tree.
    struct VirtualRequest {
        std::string url, method, body;
        std::string contentType = "application/xml;";
    };
    using ResponseHandler = std::function<void(unsigned action, const std::optional<VirtualRequest>& request)>;

    static WZTRouteSettings& settings();
    // 1: asked before the alert shows; 2: after it closed; 0: never (no alert type or ID, or
    // an ID of neither set).
    static unsigned alertFlowTypeForEvent(const QzEvent& event);
    // Made and started, or null (the handler is then never called).
    [[nodiscard]] static std::shared_ptr<WZTRoutingWebServiceRequest> routingWebServiceRequestWithDeviceEvent(
        const std::shared_ptr<QzEvent>& event, ResponseHandler handler);
    // Made, not started; null when the event is not routed, has no URI or no service record,
    // or no route host is set.
    [[nodiscard]] static std::shared_ptr<WZTRoutingWebServiceRequest> initWithDeviceEvent(
        const std::shared_ptr<QzEvent>& event, ResponseHandler handler);
    ~WZTRoutingWebServiceRequest();

    bool start();
    void cancel();
    // The user's UUID, made from a CSPRNG and written to the defaults at once when missing.
    static std::string userUUID();
    std::string endpointURL() const;
    bool isFinished() const { return finished_; }
    // The debug window's, while "WZTShowCloudAlertDebugWindow" is YES; else null.
    QWidget* debugWindow() const;

    // The steps, public for the tests.
    void scheduleRouteRequest(const std::string& document);
    void handleServerResponse(long status);
    void parseRouteRequestResponse(const std::string& body);
    void finishRouteRequestOnError(const std::string& message);
    void finishRouteRequestWithActionType(unsigned action, const std::optional<VirtualRequest>& request);

    // The debug window's hooks (null: none); see WZTRouteRequestDebugWindowController.
    struct DebugHooks {
        std::function<void(int severity, const std::string& text)> report;
        // Asked with the document; answers the settings (or none) through the callback.
        std::function<void(const std::string& document, std::function<void(std::optional<platform::Dictionary>)>)> settings;
        std::function<void(unsigned action, const std::optional<VirtualRequest>& request)> finished;
    };
    void setDebugHooks(DebugHooks hooks) { debug_ = std::move(hooks); }

private:
    WZTRoutingWebServiceRequest(std::shared_ptr<QzEvent> event, std::shared_ptr<ADMServiceInfo> record,
                                ResponseHandler handler);
    void log(const std::string& message) const;
    void informationArrived(const platform::Dictionary& information, const platform::Error& error);
    void deviceValuesArrived(const std::shared_ptr<WZTBlockOperation>& op, std::optional<std::string> serviceID,
                             std::optional<std::string> productNumber);
    void performPostRequest(const std::string& body);
    void responseTimerDidFire();
    void performBrevoSupplyRequestWithParameters(const platform::Dictionary& parameters);
    void gatherTrees();
    void treeArrived(const std::string& type, ADMHTTPRequest& request, const platform::Error& error);
    void createVirtualAlertRequestAndFinish();
    void stopAllOperations();
    void cancelCurrentOperation();

    std::shared_ptr<ADMServiceInfo> serviceInfo_;
    ResponseHandler routingWebServiceResponseHandler_;
    platform::Dictionary brevoSupplyRequestParameters_;
    std::map<std::string, std::string> brevoSupplyRequestXDMTrees_;
    std::shared_ptr<platform::Timer> routingWebServerResponseTimer_;
    std::shared_ptr<QzEvent> deviceEvent_;
    platform::Dictionary information_;
    std::shared_ptr<ADMDeviceStatus> status_;
    // The one operation in flight (at most one is set).
    std::shared_ptr<IDMDeviceInformation> informationOperation_;
    std::shared_ptr<WZTBlockOperation> blockOperation_;
    std::shared_ptr<WZTRoutePost> connection_;
    std::shared_ptr<ADMHTTPAccess> httpAccess_;
    std::vector<std::shared_ptr<ADMHTTPRequest>> unfinishedHTTPAccessRequests_;
    std::shared_ptr<WZTRoutingWebServiceRequest> self_;  // the start's hold on itself
    DebugHooks debug_;
    std::shared_ptr<WZTRouteRequestDebugWindowController> debugController_;
    bool finished_ = false;
    std::uint64_t generation_ = 0;  // bumps with every change of the current operation
};
