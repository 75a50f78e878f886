// ADMServiceDiscoveryBase: the base class of a plug-in's discovery session. It keeps the
// session's settings, hands start, stop and interruption to its back end and announces
// services to its delegate (the engine); it also gives access to the shared discovery thread.
//
// Contract:
// - Made by name (default constructor), then initWithServiceName; a subclass makes its back
//   end there (after the base's init) and sets it with setDiscovery.
// - announceService calls the delegate synchronously on the calling thread (normally the
//   shared discovery thread, inside a run-loop callback).
// - The shared thread is made by the first retainThread of the process and lives as long as
//   the process; the class lock guards only the reference to it, work on it runs outside.
// - Accessors are thread-safe (the session's recursive lock). Destruction stops the back end
//   and detaches it.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/discovery/ADMDiscoveryThread.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMBaseObject.h"

class ADMDiscoveryProvider;

class ADMServiceDiscoveryBase : public ADMBaseObject, public IDMServiceDiscovery {
public:
    ADMServiceDiscoveryBase() = default;
    ~ADMServiceDiscoveryBase() override;

    // False unless both the service name and the connection type are given.
    bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                             const platform::Dictionary& parameters) override;
    // The back end's startDiscovery(serviceName, no scope); see IDMServiceDiscovery.
    bool startServiceDiscovery(platform::Dictionary* error = nullptr) override;
    void stop() override;
    void willInterrupt() override;
    // Calls the delegate's find (removed false) or disappear (removed true) on this thread.
    void announceService(const std::shared_ptr<ADMServiceInfo>& record, bool removed);

    // ---- Shared discovery thread ----
    // Makes the shared thread when there is none.
    void retainThread();
    // Does nothing: the shared thread is never destroyed.
    void releaseThread() {}
    // The shared thread's run loop; empty without thread.
    std::shared_ptr<platform::RunLoop> runloop() const;
    // The shared thread lock's results; -1 without thread.
    int lock();
    int unlock();
    std::shared_ptr<IDMLock> lockObject() const;
    // The shared thread's performAction; nothing without thread.
    void performAction(DMDiscoveryAction function, void* argument);
    // The shared thread, for tests and diagnostics; empty before the first retainThread.
    static std::shared_ptr<ADMDiscoveryThread> sharedThread();

    // ---- Settings ----
    std::shared_ptr<ADMDiscoveryProvider> discovery() const;
    void setDiscovery(std::shared_ptr<ADMDiscoveryProvider> discovery);
    std::shared_ptr<IDMServiceDiscoveryDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<IDMServiceDiscoveryDelegate> delegate) override;
    const std::string& serviceName() const { return serviceName_; }
    const std::string& connectionType() const { return connectionType_; }
    DMParameterKeys resolveParameters() const;
    void setParametersToResolve(DMParameterKeys keys) override;
    const platform::Dictionary& parameters() const { return parameters_; }

private:
    mutable std::recursive_mutex lock_;  // guards discovery_, delegate_, resolveParameters_
    std::shared_ptr<ADMDiscoveryProvider> discovery_;
    std::weak_ptr<IDMServiceDiscoveryDelegate> delegate_;
    DMParameterKeys resolveParameters_;
    // Set once by initWithServiceName, read-only after.
    std::string serviceName_;
    std::string connectionType_;
    platform::Dictionary parameters_;
};

DM_EXPORT_END
