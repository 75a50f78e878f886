// XDM requests by resource type, through the discovery tree; raw commands.
#include "device-model/ADMXDMAccess.h"

#include <any>

#include "DMDeviceCommand.h"
#include "DMDeviceRefresher.h"
#include "DMScheduledAnswers.h"
#include "core/foundation/ADMMessageQueue.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Fetches XDM trees by resource type and sends raw text commands to a device. A request first
// reads the discovery tree to learn where the device serves the wanted type, then fetches that
// path on a thread of its own and gives its delegate a tree or an error on the scheduled loop.
// Cancelling sets a flag and stops the HTTP request in flight. Commands run as jobs of
// DMScheduledAnswers, which also carries their completions.
double timeoutFrom(const platform::Dictionary& parameters) {
    const platform::Value* t = parameters.find(kDMParameterOperationTimeoutKey);
    // Accepts more than 0 and up to 86400 seconds; 0, -5 or 90000 fall back to the default.
    if (t && (t->isInteger() || t->isReal()) && t->toDouble() > 0 && t->toDouble() <= 24 * 3600) return t->toDouble();
    return kDMDefaultOperationTimeout;
}

platform::Error xdmError(DMDeviceModelError code, std::string text) {
    return platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), code, std::move(text));
}

// A served path must stay on the device: an absolute path without scheme, host or "..".
bool isDevicePath(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.find("//") == std::string::npos && path.find("..") == std::string::npos &&
           path.find_first_of(" \\#") == std::string::npos;
}

}  // namespace

// A tree of another type or without a list gives nullopt, while an empty list gives an empty
// status.
std::optional<IXDMProductStatusDyn> IXDMProductStatusDyn::fromTree(const XDMTree& tree) {
    if (tree.resourceType != "xdm:qzXdmProductStatusDyn") return std::nullopt;
    const platform::Array* list = xdm::at(tree.content, "statusList").array();
    if (!list) return std::nullopt;
    IXDMProductStatusDyn status;
    for (const auto& entry : *list) {
        const std::string* category = entry["statusCategory"].string();
        const std::string* id = entry["stringID"].string();
        // An entry lacking either string is skipped and the rest are still used.
        if (category && id) status.statusList_.push_back({*category, *id});
    }
    return status;
}

std::shared_ptr<ADMXDMAccess> ADMXDMAccess::accessWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                const platform::Dictionary& parameters) {
    const std::string base = DMBaseURLForServiceInfo(record);
    if (base.empty()) return nullptr;
    std::shared_ptr<ADMXDMAccess> access(new ADMXDMAccess);
    access->baseURL_ = base;
    access->timeout_ = timeoutFrom(parameters);
    return access;
}

std::optional<IXDMDiscoveryTree> ADMXDMAccess::discoveryTree(platform::Error* error) {
    std::string body;
    const long status = DMHTTPExchange(baseURL_ + "/xdm/discovery", kDMHTTPGetMethod, {}, {}, timeout_, &body, error);
    if (!DMCheckDeviceAnswer(status, error)) return std::nullopt;
    // The parser's error is kept apart, so callers see one "no discovery tree" error for an
    // unreadable body and for a wrong tree alike.
    platform::Error parseError;
    auto tree = xdm::parseTree(body, &parseError);
    if (!tree || tree->resourceType != "xdm:qzXdmDiscoveryTree")
        return platform::setError(error, xdmError(kDMErrorBadAnswer, "no discovery tree")), std::nullopt;
    return IXDMDiscoveryTree(std::move(*tree));
}

std::shared_ptr<ADMXDMRequest> ADMXDMAccess::requestWithResourceType(std::string resourceType) {
    if (resourceType.empty()) return nullptr;
    // Passes shared ownership of the access to the request, so the access itself must be held by a
    // shared_ptr.
    return std::shared_ptr<ADMXDMRequest>(new ADMXDMRequest(shared_from_this(), std::move(resourceType)));
}

ADMXDMRequest::~ADMXDMRequest() {
    // Cancelled first so that the join below need not wait out the timeout. The join is needed
    // because the worker uses this object through a plain pointer.
    cancel();
    if (worker_.joinable()) {
        // A thread cannot join itself, so it is detached if the destructor runs on the worker.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void ADMXDMRequest::cancel() {
    // Set before the lock is taken. Either exchange() sees the flag under the lock and does not
    // start, or the request is already in inflight_ and is cancelled below.
    cancelled_ = true;
    std::lock_guard guard(lock_);
    if (inflight_) inflight_->cancel();
}

// Performs one GET that cancel() can reach. It returns 0 when there was no answer, and then leaves
// the body untouched.
long ADMXDMRequest::exchange(const std::string& url, std::string* body, platform::Error* error) {
    auto request = ADMHTTPRequest::requestWithURL(url);
    request->setTimeout(access_->timeout());
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return platform::setError(error, xdmError(kDMErrorCancelled, "request cancelled")), 0;
        inflight_ = request;
    }
    // Runs without the lock; otherwise cancel() would block until the request was over.
    const bool ok = request->perform(error);
    {
        std::lock_guard guard(lock_);
        inflight_.reset();
    }
    if (!ok) return 0;
    *body = request->responseBody();
    return request->statusCode();
}

// Makes two exchanges, discovery and then the tree, each with the full timeout, so a slow device
// can take up to about twice that long.
std::optional<XDMTree> ADMXDMRequest::fetch(platform::Error* error) {
    std::string body;
    if (!DMCheckDeviceAnswer(exchange(access_->baseURL() + "/xdm/discovery", &body, error), error)) return std::nullopt;
    auto discovery = xdm::parseTree(body, error);
    if (!discovery) return std::nullopt;
    const auto path = xdm::treeURLForResourceType(*discovery, resourceType_);
    // The path comes from the device's own answer, so it is checked before it is joined to the
    // base URL.
    if (!path || !isDevicePath(*path))
        return platform::setError(error, xdmError(kDMErrorBadAnswer, "the device serves no " + resourceType_)), std::nullopt;
    if (!DMCheckDeviceAnswer(exchange(access_->baseURL() + *path, &body, error), error)) return std::nullopt;
    auto tree = xdm::parseTree(body, error);
    // Discovery may name a path that serves something else, so the type is compared with the one
    // asked for.
    if (tree && tree->resourceType != resourceType_)
        return platform::setError(error, xdmError(kDMErrorBadAnswer, "the device answered another tree")), std::nullopt;
    return tree;
}

void ADMXDMRequest::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    // As the worker stays joinable until the destructor, a request can be scheduled once.
    if (!loop || worker_.joinable()) return;
    struct Answer {
        std::optional<XDMTree> tree;
        platform::Error error;
    };
    // The answer does not keep the request alive: if it was released meanwhile, the delegate is
    // not called.
    std::weak_ptr<ADMXDMRequest> weak = shared_from_this();
    auto queue = ADMMessageQueue::createWithInvocation([weak](ADMMessageQueue& q, const std::any& object) {
        q.invalidate();
        auto self = weak.lock();
        if (!self) return;
        const auto& a = std::any_cast<const Answer&>(object);
        if (auto delegate = self->delegate_.lock()) delegate->xdmRequest(*self, a.tree, a.error);
    });
    queue->scheduleInRunLoop(loop, mode);
    worker_ = std::thread([this, queue] {
        Answer a;
        a.tree = fetch(&a.error);
        // Makes sure the delegate gets an error whenever it gets no tree.
        if (!a.tree && !a.error) a.error = xdmError(kDMErrorBadAnswer, "no tree");
        // A cancel that comes after the fetch has succeeded still wins here, and the tree is
        // discarded.
        if (cancelled_) a = Answer{std::nullopt, xdmError(kDMErrorCancelled, "request cancelled")};
        queue->addObject(std::any(std::move(a)));
    });
}

std::shared_ptr<ADMOrvaneStatusProvider> ADMOrvaneStatusProvider::providerWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record, const platform::Dictionary& parameters) {
    const std::string base = DMBaseURLForServiceInfo(record);
    if (base.empty()) return nullptr;
    std::shared_ptr<ADMOrvaneStatusProvider> provider(new ADMOrvaneStatusProvider);
    provider->baseURL_ = base;
    provider->timeout_ = timeoutFrom(parameters);
    return provider;
}

ADMOrvaneStatusProvider::ADMOrvaneStatusProvider() : answers_(std::make_unique<DMScheduledAnswers>()) {}

// Defined here, where DMScheduledAnswers is a complete type, as unique_ptr needs that to delete
// it.
ADMOrvaneStatusProvider::~ADMOrvaneStatusProvider() = default;

void ADMOrvaneStatusProvider::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->scheduleInRunLoop(loop, mode);
}

void ADMOrvaneStatusProvider::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->removeFromRunLoop(loop, mode);
}

void ADMOrvaneStatusProvider::cancelAllActions() { answers_->cancelAll(); }

void ADMOrvaneStatusProvider::sendOrvaneCommand(std::string command, Completion completion) {
    // Without an explicit schedule the completion is answered on the run loop of the calling
    // thread.
    if (!answers_->isScheduled()) answers_->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    // The job holds copies of all it needs and not this, so it does not depend on the provider's
    // lifetime.
    answers_->run([command = std::move(command), completion = std::move(completion), url = baseURL_ + "/xdm/command",
                   timeout = timeout_](DMScheduledAnswers::Job& job) -> DMScheduledAnswers::Answer {
        platform::Error error;
        // Reported through the completion like any other failure, and nothing is sent.
        if (command.empty()) {
            error = xdmError(kDMErrorBadArgument, "empty command");
        } else {
            auto request = ADMHTTPRequest::requestWithURL(url, kDMHTTPPostMethod);
            request->setBody(command, "text/plain");
            request->setTimeout(timeout);
            // Lets a cancel of the job stop the exchange while perform() is blocking; the hook is
            // cleared once the exchange is over.
            job.setCancelHook([request] { request->cancel(); });
            // A completed exchange may still carry a refusing status, which the check turns into
            // an error.
            if (request->perform(&error)) (void)DMCheckDeviceAnswer(request->statusCode(), &error);
            job.clearCancelHook();
        }
        if (!completion) return nullptr;
        // Success is the absence of an error, so the flag and the error cannot disagree.
        return [completion, error = std::move(error)] { completion(!error, error); };
    });
}
