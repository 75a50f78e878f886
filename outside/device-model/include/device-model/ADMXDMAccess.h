// XDM access: a device's trees by resource type, fetched through its discovery tree, and
// commands in the device's own text.
//
// Contract:
// - ADMXDMRequest fetches one tree on a thread of its own and answers its delegate once, on
//   the run loop it is scheduled in; cancel() (any thread) ends it with kDMErrorCancelled.
// - Trees are read under the device reader's caps and type checks (XDMDocument).
// - Time-outs come from the provider's parameters (kDMParameterOperationTimeoutKey, 60 s).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device-model/XDMDocument.h"
#include "platform/foundation/Error.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMXDMRequest;
class ADMHTTPRequest;
class DMScheduledAnswers;

// The discovery tree of a device.
class IXDMDiscoveryTree {
public:
    explicit IXDMDiscoveryTree(XDMTree tree) : tree_(std::move(tree)) {}
    // The URL path of the tree of resourceType (at revision, when given); nullopt when not served.
    std::optional<std::string> treeURLForResourceType(std::string_view resourceType,
                                                      std::optional<std::uint64_t> revision = std::nullopt) const {
        return xdm::treeURLForResourceType(tree_, resourceType, revision);
    }
    const XDMTree& tree() const { return tree_; }
private:
    XDMTree tree_;
};

// The product-status tree: the device's status list.
class IXDMProductStatusDyn {
public:
    struct Status {
        std::string statusCategory;
        std::string stringID;
    };
    // nullopt when tree is not a product-status tree.
    static std::optional<IXDMProductStatusDyn> fromTree(const XDMTree& tree);
    const std::vector<Status>& statusList() const { return statusList_; }
private:
    std::vector<Status> statusList_;
};

class ADMXDMRequestDelegate {
public:
    virtual ~ADMXDMRequestDelegate() = default;
    // tree is empty when error is set.
    virtual void xdmRequest(ADMXDMRequest& request, const std::optional<XDMTree>& tree, const platform::Error& error) = 0;
};

class ADMXDMAccess : public std::enable_shared_from_this<ADMXDMAccess> {
public:
    [[nodiscard]] static std::shared_ptr<ADMXDMAccess> accessWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                           const platform::Dictionary& parameters = {});
    // The discovery tree, read within the time-out (synchronous).
    std::optional<IXDMDiscoveryTree> discoveryTree(platform::Error* error = nullptr);
    // A request for the tree of resourceType; schedule it to run it.
    [[nodiscard]] std::shared_ptr<ADMXDMRequest> requestWithResourceType(std::string resourceType);
    const std::string& baseURL() const { return baseURL_; }
    double timeout() const { return timeout_; }

private:
    ADMXDMAccess() = default;
    std::string baseURL_;
    double timeout_ = 60.0;
};

class ADMXDMRequest : public std::enable_shared_from_this<ADMXDMRequest> {
public:
    ~ADMXDMRequest();
    const std::string& resourceType() const { return resourceType_; }
    void setDelegate(std::weak_ptr<ADMXDMRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void cancel();

private:
    friend class ADMXDMAccess;
    ADMXDMRequest(std::shared_ptr<ADMXDMAccess> access, std::string resourceType)
        : access_(std::move(access)), resourceType_(std::move(resourceType)) {}
    // Discovery, then the tree; honours cancel between and during the exchanges.
    std::optional<XDMTree> fetch(platform::Error* error);
    long exchange(const std::string& url, std::string* body, platform::Error* error);

    const std::shared_ptr<ADMXDMAccess> access_;
    const std::string resourceType_;
    std::weak_ptr<ADMXDMRequestDelegate> delegate_;
    std::thread worker_;
    std::atomic<bool> cancelled_{false};
    std::mutex lock_;  // guards inflight_
    std::shared_ptr<ADMHTTPRequest> inflight_;
};

// Commands in the device's own text ("_PCMDE 0X37\r").
//
// Contract:
// - sendOrvaneCommand sends on a thread of its own and calls completion once, on a run loop
//   (and mode) the provider is scheduled in; a provider scheduled nowhere at the call is
//   scheduled in the calling thread's run loop, default mode, first.
// - cancelAllActions() (on the scheduling loop's thread) ends every command in flight, its
//   exchange cancelled, and no completion of those commands is called afterwards; nor after
//   removal from the last loop, nor once the provider is gone.
class ADMOrvaneStatusProvider {
public:
    using Completion = std::function<void(bool accepted, const platform::Error& error)>;
    [[nodiscard]] static std::shared_ptr<ADMOrvaneStatusProvider> providerWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record, const platform::Dictionary& parameters = {});
    ~ADMOrvaneStatusProvider();
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void sendOrvaneCommand(std::string command, Completion completion);
    void cancelAllActions();

private:
    ADMOrvaneStatusProvider();
    std::string baseURL_;
    double timeout_ = 60.0;
    std::unique_ptr<DMScheduledAnswers> answers_;
};

class ADMXMLServiceFactory {
public:
    [[nodiscard]] std::shared_ptr<ADMXDMAccess> XDMAccessProviderWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                               const platform::Dictionary& parameters = {}) {
        return ADMXDMAccess::accessWithServiceInfo(record, parameters);
    }
    [[nodiscard]] std::shared_ptr<ADMOrvaneStatusProvider> orvaneStatusProviderWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record, const platform::Dictionary& parameters = {}) {
        return ADMOrvaneStatusProvider::providerWithServiceInfo(record, parameters);
    }
};

DM_EXPORT_END
