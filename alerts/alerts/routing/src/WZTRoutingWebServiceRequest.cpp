/*
 * Asks a routing service what to do with a device alert and reports the answer as an action: show
 * the normal alert, show nothing, or open a web page with device data. The steps run in a chain on
 * the main loop: device information, slow device values read on a background queue, the POST,
 * parsing, and for a browse action the device trees to send along. Each step starts the next, and
 * the many ways to fail lead to the normal alert through finishRouteRequestOnError. The request
 * holds itself through self_ from a successful start until it finishes or is cancelled, while
 * callbacks hold it weakly. The flag finished_, the generation number and the identity of the
 * current operation keep late answers from acting on a request that has moved on.
 */
#include "routing/WZTRoutingWebServiceRequest.h"

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzUtilities.h"
#include "common-lib/WZTCancellable.h"
#include "common-lib/WZTOSVersion.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMHTTPAccess.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/ADMXDMAccess.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "routing/WZTRoutePost.h"
#include "routing/WZTRouteRequestDebugWindowController.h"

#ifndef ORVANE_ROUTE_HOST
// A build can define its own host. settings() copies it into routeHost on first use, and the
// setting is what the code reads from then on.
#define ORVANE_ROUTE_HOST ""
#endif

namespace {

using Log = QzAlerts_ActivityLogger;

// The two sets decide which alerts are routed at all and must stay disjoint in meaning: flow one
// is looked up first, so an ID in both would count as flow one.
const std::set<std::string>& flowOneIDs() {
    static const std::set<std::string> ids = {"65557", "65558", "65669", "65672", "65553", "65554", "65559", "65561"};
    return ids;
}
const std::set<std::string>& flowTwoIDs() {
    static const std::set<std::string> ids = {"65539", "65542", "65543", "65546", "65589",
                                              "65591", "65594", "65603", "65604"};
    return ids;
}

// An empty string counts as missing here, so callers need one test for both cases. Integers are
// given in decimal, which lets a numeric alert ID match the string sets above.
std::optional<std::string> text(const platform::Value& v) {
    if (const std::string* s = v.string(); s && !s->empty()) return *s;
    if (v.isInteger()) return std::to_string(v.toInt());
    return std::nullopt;
}

std::optional<std::string> field(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v ? text(*v) : std::nullopt;
}

std::string actionName(unsigned action) {
    switch (action) {
    case kWZTRouteActionShowNoAlert: return "ShowNothing";
    case kWZTRouteActionNoAction: return "ShowNormalAlert";
    case kWZTRouteActionBrowse: return "ShowVirtualAlert";
    default: return "";
    }
}

}  // namespace

// The object is created on first use and never destroyed, so code that runs during process exit
// can still read it. Callers share one mutable object, and a change affects running requests at
// their next read.
WZTRouteSettings& WZTRoutingWebServiceRequest::settings() {
    static WZTRouteSettings* s = [] {
        auto* made = new WZTRouteSettings;  // for the life of the process
        made->routeHost = ORVANE_ROUTE_HOST;
        return made;
    }();
    return *s;
}

// Gives 0 for an event that isn't routed, which includes one without an alert type or ID. For
// example, ID 65553 gives 1 and ID 65589 gives 2.
unsigned WZTRoutingWebServiceRequest::alertFlowTypeForEvent(const QzEvent& event) {
    if (!text(event.alertType())) return 0;
    auto id = text(event.alertID());
    if (!id) return 0;
    if (flowOneIDs().count(*id)) return 1;
    if (flowTwoIDs().count(*id)) return 2;
    return 0;
}

// Returns the stored identifier, or makes a random one and stores it, so later requests by the
// same user carry the same value.
std::string WZTRoutingWebServiceRequest::userUUID() {
    platform::UserDefaults defaults(settings().defaultsDomain);
    std::string uuid = defaults.stringForKey(kWZTCloudSupplyAlertsUserUUIDKey);
    if (!uuid.empty()) return uuid;
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from what it has until all 16 are filled.
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) continue;
        got += static_cast<std::size_t>(n);
    }
    // Keeps the low four bits and sets the high four to 4, so 0xAB becomes 0x4B. The next line
    // keeps six bits and sets the top two to binary 10, so 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hexadecimal digits, four hyphens and the terminating zero make 37.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    uuid = out;
    defaults.setObject(kWZTCloudSupplyAlertsUserUUIDKey, platform::Value(uuid));
    defaults.synchronize();
    return uuid;
}

// Makes a request only if the event is routed, a host is set and the device can be reached by a
// URI. On failure it logs the reason and returns null, and the handler is never called, so the
// caller must treat null as the answer.
std::shared_ptr<WZTRoutingWebServiceRequest> WZTRoutingWebServiceRequest::initWithDeviceEvent(
    const std::shared_ptr<QzEvent>& event, ResponseHandler handler) {
    auto fail = [](const char* why) -> std::shared_ptr<WZTRoutingWebServiceRequest> {
        // No request object exists yet, so a zero address takes its place in the usual log format.
        Log::WriteNSStringToLog("RWSRequest[%p]: %@", {platform::Value("0x0"), platform::Value(why)});
        return nullptr;
    };
    if (!event || alertFlowTypeForEvent(*event) == 0) return fail("Failed to create request: event not supported.");
    if (settings().routeHost.empty()) return fail("Failed to create request: no routing service is set.");
    const platform::Dictionary properties = event->deviceProperties();
    const std::string serial = field(properties, kWZTDeviceSerialNumberKey).value_or("");
    // A lookup set in the settings replaces the notification centre. Either one is asked even with
    // an empty serial number, which is then rejected below whatever the lookup returned.
    auto uris = settings().uriLookup ? settings().uriLookup(serial)
                                     : QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(serial);
    if (serial.empty() || !uris || uris->empty()) return fail("Failed to create request: cannot determine device uri");
    // The first URI is the one used when the device has several.
    platform::Dictionary spec{{std::string(kURIProp), platform::Value(uris->front())}};
    if (auto model = field(properties, kWZTDeviceModelNameKey)) spec.set(std::string(kModelNameProp), platform::Value(*model));
    auto record = ADMServiceInfo::serviceInfoWithSpec(spec);
    if (!record) return fail("Failed to create request: ADMServiceInfo was not created.");
    return std::shared_ptr<WZTRoutingWebServiceRequest>(new WZTRoutingWebServiceRequest(event, record, std::move(handler)));
}

// Creates and starts in one step. Null means that nothing is running; otherwise the request keeps
// itself alive, so the caller may drop the pointer and still get its answer.
std::shared_ptr<WZTRoutingWebServiceRequest> WZTRoutingWebServiceRequest::routingWebServiceRequestWithDeviceEvent(
    const std::shared_ptr<QzEvent>& event, ResponseHandler handler) {
    auto request = initWithDeviceEvent(event, std::move(handler));
    if (!request || !request->start()) return nullptr;
    return request;
}

WZTRoutingWebServiceRequest::WZTRoutingWebServiceRequest(std::shared_ptr<QzEvent> event,
                                                         std::shared_ptr<ADMServiceInfo> record, ResponseHandler handler)
    : serviceInfo_(std::move(record)), routingWebServiceResponseHandler_(std::move(handler)), deviceEvent_(std::move(event)) {}

// Callbacks hold weak references, so work still running can't reach the destroyed object; stopping
// it here just ends it early.
WZTRoutingWebServiceRequest::~WZTRoutingWebServiceRequest() { stopAllOperations(); }

// Writes to the activity log and, while a debug window is attached, to that window as ordinary
// progress with severity 0.
void WZTRoutingWebServiceRequest::log(const std::string& message) const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    Log::WriteNSStringToLog("RWSRequest[%p]: %@", {platform::Value(address), platform::Value(message)});
    if (debug_.report) debug_.report(0, message);
}

std::string WZTRoutingWebServiceRequest::endpointURL() const {
    return "https://" + settings().routeHost + std::string(kWZTRouteEndpointPath);
}

QWidget* WZTRoutingWebServiceRequest::debugWindow() const {
    return debugController_ ? debugController_->window() : nullptr;
}

// Begins the chain by asking for the device information. It refuses a request that has finished or
// is already running. False means that the handler won't be called for this attempt, since self_
// is set only once both device services exist.
bool WZTRoutingWebServiceRequest::start() {
    if (finished_ || self_) return false;
    std::weak_ptr<WZTRoutingWebServiceRequest> me = weak_from_this();
    // Runs when the debug window closes or its stop button is pressed. The hooks are cleared
    // first, so the finish below doesn't report to a window that is going away. With stop false
    // the request simply goes on without debugging.
    debugController_ = WZTRouteRequestDebugWindowController::debugControllerWithEvent(*deviceEvent_, [me](bool stop) {
        auto self = me.lock();
        if (!self) return;
        self->debugController_.reset();
        self->debug_ = {};
        if (stop) self->finishRouteRequestWithActionType(kWZTRouteActionNoAction, std::nullopt);
    });
    if (debugController_) debug_ = debugController_->hooks();
    log("Generating request...");
    auto factory = ADMCoreFactory::newStatusFactory();
    auto information = factory ? factory->deviceInformationWithServiceInfo(serviceInfo_) : nullptr;
    auto status = factory ? factory->interfaceForProtocol<ADMDeviceStatus>(serviceInfo_) : nullptr;
    if (!information || !status) return false;
    status_ = status;
    informationOperation_ = information;
    // The callback remembers this number. Each later step and each cancellation raises
    // generation_, so an answer that arrives after that no longer matches and is dropped.
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<WZTRoutingWebServiceRequest> weak = weak_from_this();
    // From here on the request owns itself, because its callbacks are weak and the caller may hold
    // nothing. Finishing or cancelling releases it.
    self_ = shared_from_this();
    information->scheduleInRunLoop(platform::RunLoop::main(), platform::kCommonRunLoopModes,
                                   [weak, generation](const platform::Dictionary& info, const platform::Error& error) {
                                       auto me = weak.lock();
                                       if (!me || me->generation_ != generation) return;
                                       me->informationArrived(info, error);
                                   });
    return true;
}

// Second step: keeps the information for the document, then reads the service ID and product
// number. Those calls return their values directly and may block on the device, so they run on a
// background queue and not on the main loop.
void WZTRoutingWebServiceRequest::informationArrived(const platform::Dictionary& information, const platform::Error& error) {
    informationOperation_.reset();
    if (error) return finishRouteRequestOnError("Failed to retrieve device information. Error: " + error.localizedDescription());
    information_ = information;
    std::weak_ptr<WZTRoutingWebServiceRequest> weak = weak_from_this();
    auto status = status_;
    auto op = WZTBlockOperation::create([weak, status](const WZTBlockOperation& self) {
        // Cancellation can't interrupt a read in progress, so it is checked before and after each
        // one, and a cancelled operation posts nothing.
        if (self.isCancelled()) return;
        auto serviceID = status->serviceID();
        if (self.isCancelled()) return;
        auto productNumber = status->productNumber();
        if (self.isCancelled()) return;
        // The operation travels with its result, so deviceValuesArrived can compare it with the
        // current one. The result is handed to the main loop because the request's state is used
        // there.
        auto op = const_cast<WZTBlockOperation&>(self).shared_from_this();
        platform::RunLoop::main()->performInModes(
            [weak, op, serviceID, productNumber] {
                if (auto me = weak.lock()) me->deviceValuesArrived(op, serviceID, productNumber);
            },
            {std::string(platform::kCommonRunLoopModes)});
    });
    blockOperation_ = op;
    // Makes the information callback out of date, should it be called again.
    ++generation_;
    platform::DispatchQueue::global()->async([op] { op->start(); });
}

// Third step: gathers the fields and builds the document. Missing device values stay unset, while
// alert type and country fall back to empty strings.
void WZTRoutingWebServiceRequest::deviceValuesArrived(const std::shared_ptr<WZTBlockOperation>& op,
                                                      std::optional<std::string> serviceID,
                                                      std::optional<std::string> productNumber) {
    // Cancelling may happen after the operation has posted its result. Comparing the pointer then
    // rejects it, since blockOperation_ has been reset or replaced.
    if (finished_ || op != blockOperation_ || op->isCancelled()) return;
    blockOperation_.reset();
    WZTRouteRequestFields f;
    f.userUUID = userUUID();
    f.serialNumber = field(information_, kDMInformationSerialNumberKey);
    f.makeAndModel = field(information_, kDMInformationMakeAndModelKey);
    f.deviceUUID = field(information_, kDMInformationUUIDKey);
    f.productNumber = productNumber && !productNumber->empty() ? productNumber : std::nullopt;
    f.serviceID = serviceID && !serviceID->empty() ? serviceID : std::nullopt;
    f.alertType = text(deviceEvent_->alertType()).value_or("");
    f.osVersion = WZTOSVersionHumanReadableString();
    f.country = QzUtilities::countryCode().value_or("");
    f.language = WZTRouteUserLanguage();
    scheduleRouteRequest(WZTRouteRequestDocument(f));
}

// Posts at once unless a debug window supplies settings. With one, the request waits, with no
// timer running, until the user chooses; the answer is either a document to post or an emulated
// response that skips the network.
void WZTRoutingWebServiceRequest::scheduleRouteRequest(const std::string& document) {
    if (!debug_.settings) return performPostRequest(document);
    log("Generated request:\n" + document);
    std::weak_ptr<WZTRoutingWebServiceRequest> weak = weak_from_this();
    debug_.settings(document, [weak](std::optional<platform::Dictionary> s) {
        auto me = weak.lock();
        if (!me || me->finished_) return;
        // No settings become an empty dictionary, which takes the path for a missing status code
        // below.
        const platform::Dictionary settings = s.value_or(platform::Dictionary{});
        if (const platform::Value* xml = settings.find("WZTDebugSettingsRequestXML"); xml && xml->string())
            return me->performPostRequest(*xml->string());
        const platform::Value* code = settings.find("WZTDebugSettingsServerResponse");
        // Without a code the status is 0, which isn't 200 and so ends the request with an error.
        // Emulated codes thus get the same treatment as real ones.
        me->handleServerResponse(code ? static_cast<long>(code->toInt()) : 0);
        if (me->finished_) return;
        const platform::Value* data = settings.find("WZTDebugSettingsServerResponseData");
        // A 200 without data leaves nothing to parse, so the normal alert is shown, without an
        // error message.
        if (!data || !data->string()) return me->finishRouteRequestWithActionType(kWZTRouteActionNoAction, std::nullopt);
        me->parseRouteRequestResponse(*data->string());
    });
}

// Sends the document and waits under a timer. The status arrives first and may already end the
// request; the body follows in the result callback.
void WZTRoutingWebServiceRequest::performPostRequest(const std::string& body) {
    auto post = WZTRoutePost::create(endpointURL(), body, "application/xml;", settings().caFile);
    std::weak_ptr<WZTRoutingWebServiceRequest> weak = weak_from_this();
    // The time limit is a fractional number of seconds, so 2.5 is kept as two and a half and not
    // cut to whole seconds. The timer doesn't repeat and covers the POST alone: it is removed
    // before the response is parsed.
    routingWebServerResponseTimer_ = platform::Timer::createWithDelay(
        std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(settings().timeout)), false,
        [weak](platform::Timer&) {
            if (auto me = weak.lock()) me->responseTimerDidFire();
        });
    platform::RunLoop::main()->addTimer(routingWebServerResponseTimer_, platform::kCommonRunLoopModes);
    // Stored before the start, so that cancelCurrentOperation can reach the connection even if the
    // request ends in a callback during start.
    connection_ = post;
    ++generation_;
    std::string error;
    const bool started = post && post->start(
        [weak](long status) {
            auto me = weak.lock();
            if (!me) return false;
            me->handleServerResponse(status);
            // False once the status has ended the request, so the body of a refused answer isn't
            // wanted.
            return !me->finished_;
        },
        [weak](const WZTRoutePost::Result& result) {
            auto me = weak.lock();
            if (!me || me->finished_) return;
            me->connection_.reset();
            if (!result.error.empty()) return me->finishRouteRequestOnError("Request failed with (" + result.error + ")");
            if (result.body.empty()) return me->finishRouteRequestOnError("Request finished unexpectedly: no data received.");
            // Stopped before parsing, because a browse action may still need slow device reads,
            // which the server's time limit must not cut off.
            if (me->routingWebServerResponseTimer_) me->routingWebServerResponseTimer_->invalidate();
            me->routingWebServerResponseTimer_.reset();
            me->parseRouteRequestResponse(result.body);
        },
        &error);
    // Has no effect if a callback has already finished the request, because
    // finishRouteRequestOnError checks finished_.
    if (!started) finishRouteRequestOnError("Failed to post request.");
}

void WZTRoutingWebServiceRequest::responseTimerDidFire() {
    if (finished_) return;
    finishRouteRequestOnError("Canceling request on timeout.");
}

// A status of 200 passes without any action, and the caller goes on. Any other ends the request,
// so callers must check finished_ afterwards. For example, 412 gives "Invalid server response 412
// (precondition failed).".
void WZTRoutingWebServiceRequest::handleServerResponse(long status) {
    if (status == 200) return;
    std::string reason = status == 401 ? "unauthorized" : status == 412 ? "precondition failed" : "HTTP status";
    if (status == 401) log("Routing Web Service reported authentication  error.");
    else if (status == 412) log("Routing Web Service reported parameter error or precondition failure.");
    else log("Routing Web Service reported error: " + std::to_string(status) + ".");
    finishRouteRequestOnError("Invalid server response " + std::to_string(status) + " (" + reason + ").");
}

void WZTRoutingWebServiceRequest::parseRouteRequestResponse(const std::string& body) {
    // A browse target must be on an allowed host. If none are configured, the host of the routing
    // service itself is the sole one, so an empty list doesn't mean that all hosts are accepted.
    std::vector<std::string> allowed = settings().allowedTargetHosts;
    if (allowed.empty()) allowed.push_back(WZTRouteHTTPSHost("https://" + settings().routeHost));
    WZTRouteResponse response = WZTParseRouteResponse(body, allowed);
    // A response without an action is one that couldn't be accepted, and its error text goes to
    // the log. Actions other than browse need no more data and finish at once.
    if (!response.action) return finishRouteRequestOnError(response.error);
    if (*response.action != kWZTRouteActionBrowse) return finishRouteRequestWithActionType(*response.action, std::nullopt);
    performBrevoSupplyRequestWithParameters(response.parameters);
}

// Collects the device data that the server wants posted along with the browse action. The payload
// names resource types: their URLs come from the discovery tree, and each tree is then fetched
// over HTTP from the device.
void WZTRoutingWebServiceRequest::performBrevoSupplyRequestWithParameters(const platform::Dictionary& parameters) {
    brevoSupplyRequestParameters_ = parameters;
    const platform::Value* payload = parameters.find(kWZTRoutePayloadData);
    // Nothing to collect: the alert is made at once, with an empty body.
    if (!payload || !payload->array() || payload->array()->empty()) {
        brevoSupplyRequestXDMTrees_.clear();
        return createVirtualAlertRequestAndFinish();
    }
    // The discovery tree is read synchronously: on a background queue, its answer back on
    // the main loop and dropped once it is no longer the current operation.
    auto factory = ADMCoreFactory::newXMLServiceFactory();
    auto access = factory ? factory->XDMAccessProviderWithServiceInfo(serviceInfo_) : nullptr;
    if (!access) {
        log("Failed to create ADMXDMAccess provider.");
        return finishRouteRequestOnError("Cannot retrieve needed XDM tree(s).");
    }
    std::weak_ptr<WZTRoutingWebServiceRequest> weak = weak_from_this();
    auto op = WZTBlockOperation::create([weak, access](const WZTBlockOperation& self) {
        if (self.isCancelled()) return;
        platform::Error error;
        // A blocking read, which is why it runs on the background queue. Its error is copied into
        // the main loop block together with the tree.
        auto tree = access->discoveryTree(&error);
        if (self.isCancelled()) return;
        auto op = const_cast<WZTBlockOperation&>(self).shared_from_this();
        platform::RunLoop::main()->performInModes(
            [weak, op, tree, error] {
                auto me = weak.lock();
                // Rejects a result whose request has ended or moved on to another operation while
                // the block was waiting in the main loop.
                if (!me || me->finished_ || op != me->blockOperation_ || op->isCancelled()) return;
                me->blockOperation_.reset();
                if (!tree) {
                    return me->finishRouteRequestOnError(
                        "Failed to retrieve IXDMDiscoveryTree (" +
                        (error ? error.localizedDescription() : std::string("unknown error")) + ")");
                }
                me->information_.set("discovery", platform::Value());  // nothing kept of it but the URLs
                // All URLs are worked out before a fetch begins, so one unknown type ends the
                // request without any traffic to the device.
                std::vector<std::pair<std::string, std::string>> urls;
                const platform::Value* payload = me->brevoSupplyRequestParameters_.find(kWZTRoutePayloadData);
                // The payload was checked to be a non-empty array before this operation was
                // created, and the parameters are cleared only when the request stops, which the
                // test above has ruled out.
                for (const platform::Value& v : *payload->array()) {
                    const std::string type = v.stringOr();
                    if (me->brevoSupplyRequestXDMTrees_.count(type)) continue;
                    auto url = tree->treeURLForResourceType(type);
                    if (!url) return me->finishRouteRequestOnError("Unable to determine URL for requested XDM tree type " + type);
                    urls.emplace_back(type, *url);
                }
                auto factory = ADMCoreFactory::newHTTPServiceFactory();
                me->httpAccess_ = factory ? factory->HTTPAccessProviderWithServiceInfo(me->serviceInfo_, "XDM") : nullptr;
                if (!me->httpAccess_) {
                    me->log("Failed to create HTTPAccess.");
                    return me->finishRouteRequestOnError("Cannot retrieve needed XDM tree(s).");
                }
                ++me->generation_;
                for (const auto& [type, url] : urls) {
                    auto request = me->httpAccess_->requestWithPath(url, "GET");
                    // Requests already started for earlier types are cancelled by the finish,
                    // since they are in the unfinished list.
                    if (!request) return me->finishRouteRequestOnError("Unable to determine URL for requested XDM tree type " + type);
                    // Listed before it is scheduled, because treeArrived finds the request there
                    // by its address and takes an empty list to mean that the last tree is in.
                    me->unfinishedHTTPAccessRequests_.push_back(request);
                    // A copy for the callback, as the loop variable refers into the local list,
                    // which is gone by the time the tree arrives.
                    const std::string kind = type;
                    std::weak_ptr<WZTRoutingWebServiceRequest> weakMe = me;
                    request->scheduleInRunLoop(platform::RunLoop::main(), platform::kCommonRunLoopModes,
                                               [weakMe, kind](ADMHTTPRequest& r, const platform::Error& e) {
                                                   if (auto self = weakMe.lock()) self->treeArrived(kind, r, e);
                                               });
                }
                // Reached with an empty list when each requested tree was already at hand;
                // otherwise the last treeArrived finishes.
                if (me->unfinishedHTTPAccessRequests_.empty()) me->createVirtualAlertRequestAndFinish();
            },
            {std::string(platform::kCommonRunLoopModes)});
    });
    blockOperation_ = op;
    ++generation_;
    platform::DispatchQueue::global()->async([op] { op->start(); });
}

// Called once per tree, in whatever order the device answers. One failure ends the whole request
// and cancels the other fetches. With two trees, the first arrival leaves one in the list and just
// stores its body; the second empties the list and builds the alert.
void WZTRoutingWebServiceRequest::treeArrived(const std::string& type, ADMHTTPRequest& request, const platform::Error& error) {
    if (finished_) return;
    std::erase_if(unfinishedHTTPAccessRequests_, [&](const auto& r) { return r.get() == &request; });
    if (error) return finishRouteRequestOnError("Failed to retrieve XDM tree " + request.url() + " (" + error.localizedDescription() + ")");
    // An empty body counts as a failure even with status 200, as there would be no device data to
    // send.
    if (request.statusCode() != 200 || request.responseBody().empty())
        return finishRouteRequestOnError("Failed retrieve XDM tree for URL " + request.url() + ".");
    brevoSupplyRequestXDMTrees_[type] = request.responseBody();
    if (unfinishedHTTPAccessRequests_.empty()) {
        httpAccess_.reset();
        createVirtualAlertRequestAndFinish();
    }
}

// Turns the collected parameters into the request for the web page. Of several payload types only
// the first supplies the body: with two listed, the second is fetched but its text isn't used
// here.
void WZTRoutingWebServiceRequest::createVirtualAlertRequestAndFinish() {
    VirtualRequest request;
    request.url = brevoSupplyRequestParameters_[kWZTRouteTargetURL].stringOr();
    request.method = brevoSupplyRequestParameters_[kWZTRouteVerb].stringOr();
    if (const platform::Array* payload = brevoSupplyRequestParameters_[kWZTRoutePayloadData].array(); payload && !payload->empty())
        if (auto it = brevoSupplyRequestXDMTrees_.find((*payload)[0].stringOr()); it != brevoSupplyRequestXDMTrees_.end())
            request.body = it->second;
    // URL and method are required, while a missing body is allowed, since a browse action may come
    // without a payload.
    if (request.url.empty() || request.method.empty())
        return finishRouteRequestOnError("Failed to generate virtual alert request with url: " + request.url +
                                         "; method: " + request.method + "; data: .");
    finishRouteRequestWithActionType(kWZTRouteActionBrowse, request);
}

// The common way out for failures: the user still gets the normal alert. An attached debug window
// receives the message twice, first as plain progress through log and then in red with severity 1.
void WZTRoutingWebServiceRequest::finishRouteRequestOnError(const std::string& message) {
    if (finished_) return;
    log("Error occured: " + message);
    if (debug_.report) debug_.report(1, message);
    finishRouteRequestWithActionType(kWZTRouteActionNoAction, std::nullopt);
}

// Ends the request exactly once and delivers the result. The order matters: mark as finished, take
// out the callbacks, stop the work, and then call them, so that a handler sees a request at rest.
void WZTRoutingWebServiceRequest::finishRouteRequestWithActionType(unsigned action, const std::optional<VirtualRequest>& request) {
    if (finished_) return;
    // Set before anything else, so that callbacks set off by the stopping or by the handler return
    // early and don't finish a second time.
    finished_ = true;
    log("Finished request with alert action type: '" + actionName(action) + "', parameters: " +
        (request ? request->url : std::string("(null)")) + ".");
    auto keep = shared_from_this();  // the handler or the hold's release may drop the last reference
    // Taken out first, because stopAllOperations clears the handler and the debug hooks. The copy
    // of the finished hook below is made for the same reason.
    ResponseHandler handler = std::move(routingWebServiceResponseHandler_);
    routingWebServiceResponseHandler_ = nullptr;
    auto finished = debug_.finished;
    stopAllOperations();
    if (handler) handler(action, request);
    if (finished) finished(action, request);
    self_.reset();
}

// Ends the request without telling anyone: the handler is dropped uncalled, unlike in
// finishRouteRequestWithActionType. Calling it again, or after the end, does nothing.
void WZTRoutingWebServiceRequest::cancel() {
    if (finished_) return;
    finished_ = true;
    // Holds the request until this method returns, as self_ may be the last reference. Locking the
    // weak pointer gives null rather than an exception if no shared owner exists.
    auto keep = weak_from_this().lock();
    routingWebServiceResponseHandler_ = nullptr;
    stopAllOperations();
    self_.reset();
}

// Stops whichever step is running; parts that aren't active are null or empty and are passed over.
// Raising the generation first makes a pending information callback out of date before anything is
// released.
void WZTRoutingWebServiceRequest::cancelCurrentOperation() {
    ++generation_;
    for (auto& r : unfinishedHTTPAccessRequests_) r->cancel();
    unfinishedHTTPAccessRequests_.clear();
    httpAccess_.reset();
    informationOperation_.reset();
    // A background read can't be stopped midway, but the mark makes the operation drop its result.
    // It stays alive through the queue's own reference until it returns.
    if (blockOperation_) com_orvane_ch_cancel(blockOperation_);
    blockOperation_.reset();
    if (connection_) connection_->cancel();
    // The connection may be the caller of this code: release it on the next turn.
    if (auto old = std::move(connection_))
        platform::RunLoop::main()->performInModes([old] {}, {std::string(platform::kCommonRunLoopModes)});
}

// Clears all that belongs to a run, including the handler and the debug hooks, so a caller that
// still needs those must take them out beforehand.
void WZTRoutingWebServiceRequest::stopAllOperations() {
    cancelCurrentOperation();
    brevoSupplyRequestParameters_.clear();
    brevoSupplyRequestXDMTrees_.clear();
    if (routingWebServerResponseTimer_) routingWebServerResponseTimer_->invalidate();
    routingWebServerResponseTimer_.reset();
    routingWebServiceResponseHandler_ = nullptr;
    debug_ = {};
    // Drops just this reference. The debug controller holds itself while its window is open, so
    // the log remains on screen after the request has ended.
    debugController_.reset();
}
