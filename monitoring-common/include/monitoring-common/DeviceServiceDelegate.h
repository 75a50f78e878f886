// DeviceServiceDelegate: the resolve delegate a device handle sets on its service record
// while it waits for a resolution.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "core/services/ADMServiceInfo.h"

// The private run-loop mode a resolution is waited for in.
inline constexpr std::string_view kQzResolveRunLoopMode = "aMode";

// Contract:
// - isResolving() is YES from serviceInfoWillResolve until either end callback;
//   serviceResolved() is YES after serviceInfoDidResolve only.
// - Both end callbacks take the record out of the current run loop in "aMode", so they are
//   expected on the thread whose loop the record was scheduled in (the resolving thread).
// - The flags may be read from any thread.
class DeviceServiceDelegate : public ADMServiceInfoDelegate {
public:
    void serviceInfoWillResolve(const std::shared_ptr<ADMServiceInfo>& record) override;
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>& record) override;
    // serviceInfo:didNotResolve:
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                     const std::optional<platform::Dictionary>& error) override;

    bool serviceResolved() const { return mbServiceResolved.load(); }
    bool isResolving() const { return mbResolving.load(); }

private:
    std::atomic<bool> mbServiceResolved{false};
    std::atomic<bool> mbResolving{false};
};

// The e-mail alert program's name for it.
using QzEmailDeviceServiceDelegate = DeviceServiceDelegate;
