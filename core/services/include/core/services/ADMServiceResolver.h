// ADMServiceResolver: the resolver interface, its delegate, and the process's factory that
// keeps one resolver class per connection type.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/foundation/ADMBaseObject.h"
#include "core/services/IDMDevice.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMServiceResolverProtocol;

// Told the end of a resolution, on the resolver's run loop in one of its modes (or on the
// starting thread when the resolver refuses to start). The record is the delegate.
class ADMServiceResolverDelegate {
public:
    virtual ~ADMServiceResolverDelegate() = default;
    virtual void serviceResolverDidFinish(const std::shared_ptr<ADMServiceResolverProtocol>& resolver) = 0;
};

// The designed protocol "ADMServiceResolver" (the name is taken by the factory class).
// A resolver serves one resolution; all accessors are thread-safe.
class ADMServiceResolverProtocol : public platform::Object {
public:
    // Not owned: held weakly, never called once it died or was cleared.
    virtual std::shared_ptr<ADMServiceResolverDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<ADMServiceResolverDelegate> delegate) = 0;
    // Starts resolving record within timeout seconds (not scaled by the test clock); the
    // completion arrives on runLoop in one of modes.
    virtual void resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout,
                                DMParameterKeys parameters, const std::shared_ptr<platform::RunLoop>& runLoop,
                                const std::set<std::string>& modes) = 0;
    // Ends the resolution; no completion follows.
    virtual void stop() = 0;
    virtual platform::Dictionary resolvedInfo() const = 0;
    virtual std::shared_ptr<IDMDevice> resolvedDevice() const = 0;
    // The error dictionary ("DMErrorCode", "DMErrorDescription"), or nullopt.
    virtual std::optional<platform::Dictionary> lastError() const = 0;
    // The locking protocol: the resolver's field lock.
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// A resolver "class": the connection type it serves and how to make one.
struct ADMServiceResolverClass {
    std::string connectionType;
    std::function<std::shared_ptr<ADMServiceResolverProtocol>()> make;

    template <class T>
    static ADMServiceResolverClass of() {
        return {std::string(T::connectionType()), [] { return std::make_shared<T>(); }};
    }
};

// Contract: one shared factory per process; registration and lookup are serialised by its
// lock; resolvers are made outside it. Any thread.
class ADMServiceResolver : public ADMBaseObject {
public:
    static std::shared_ptr<ADMServiceResolver> sharedFactory();

    // Registers cls under its connection type, replacing an earlier class of that type.
    // A class without a maker is ignored.
    void addResolverClass(ADMServiceResolverClass cls);
    // A new resolver for type: the class registered for it, else the class registered by
    // name as "ADMGenericServiceResolver". Empty for an empty type.
    [[nodiscard]] std::shared_ptr<ADMServiceResolverProtocol> newServiceResolverWithConnectionType(
        std::string_view type);

private:
    mutable std::mutex lock_;  // guards classes_
    std::map<std::string, ADMServiceResolverClass, std::less<>> classes_;
};

DM_EXPORT_END
