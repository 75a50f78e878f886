// ADMBaseServiceResolver: a resolver's state and its one-shot time-out timer.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/services/ADMServiceResolver.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

// Contract:
// - Every field is guarded by the field lock (lock()/unlock(), recursive).
// - The time-out timer fires on the resolver's run loop in any of its modes; it is one-shot
//   and removed by stop().
// - resolveService() here only resets and stores the state; subclasses start the work.
// - Make resolvers with std::make_shared (the timer and the queue hold them weakly).
class ADMBaseServiceResolver : public ADMServiceResolverProtocol,
                               public std::enable_shared_from_this<ADMBaseServiceResolver> {
public:
    ADMBaseServiceResolver() = default;
    ~ADMBaseServiceResolver() override;
    ADMBaseServiceResolver(const ADMBaseServiceResolver&) = delete;
    ADMBaseServiceResolver& operator=(const ADMBaseServiceResolver&) = delete;

    // The connection type the class serves; none for the base.
    static std::string_view connectionType() { return {}; }

    std::shared_ptr<ADMServiceResolverDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<ADMServiceResolverDelegate> delegate) override;
    // Clears the last error, results and sets the resolving flag; stores the arguments.
    void resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout, DMParameterKeys parameters,
                        const std::shared_ptr<platform::RunLoop>& runLoop,
                        const std::set<std::string>& modes) override;
    // Clears the resolving flag and removes the timer.
    void stop() override;

    // With a run loop and at least one mode: a one-shot timer of the time-out calling
    // timeoutDidFire() on that loop in every mode.
    void setupTimer();
    // Forgets the timer, clears the resolving flag and sets the time-out error.
    virtual void timeoutDidFire();

    platform::Dictionary resolvedInfo() const override;
    std::shared_ptr<IDMDevice> resolvedDevice() const override;
    std::optional<platform::Dictionary> lastError() const override;
    void setResolvedInfo(platform::Dictionary info, std::shared_ptr<IDMDevice> device);
    void setLastError(std::optional<platform::Dictionary> error);
    bool isResolving() const;
    void setResolving(bool resolving);
    double timeout() const;
    void setTimeout(double timeout);
    std::shared_ptr<platform::RunLoop> runLoop() const;
    void setRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop);
    std::set<std::string> modes() const;
    void setModes(std::set<std::string> modes);
    DMParameterKeys parameters() const;
    void setParameters(DMParameterKeys parameters);
    void removeTimer();

    void lock() override { lock_.lock(); }
    void unlock() override { lock_.unlock(); }

    // {"DMErrorCode": -1, "DMErrorDescription": description}.
    static platform::Dictionary errorWithDescription(std::string_view description);

protected:
    // Serialises the end of a resolution (thread end, stop, time-out): whichever clears the
    // resolving flag first under it ends the resolution.
    std::mutex objectLock_;

private:
    mutable std::recursive_mutex lock_;  // the field lock: guards every member below
    std::weak_ptr<ADMServiceResolverDelegate> delegate_;
    std::weak_ptr<platform::RunLoop> runLoop_;  // not owned
    std::set<std::string> modes_;
    platform::Dictionary resolvedInfo_;
    std::shared_ptr<IDMDevice> device_;
    std::optional<platform::Dictionary> lastError_;
    bool resolving_ = false;
    double timeout_ = 0;
    DMParameterKeys parameters_;
    std::shared_ptr<platform::Timer> timer_;  // the run loop holds it too
};

DM_EXPORT_END
