/*
 * Tracks the resolving of a device's service record through two flags. The start callback raises
 * mbResolving and clears any earlier success; success and failure both lower it, and
 * mbServiceResolved tells them apart.
 */
#include "monitoring-common/DeviceServiceDelegate.h"

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/RunLoop.h"

using Log = QzDeviceMonitor_ActivityLogger;

void DeviceServiceDelegate::serviceInfoWillResolve(const std::shared_ptr<ADMServiceInfo>&) {
    Log::WriteToLog("serviceInfoWillResolve");
    mbResolving = true;
    mbServiceResolved = false;
}

void DeviceServiceDelegate::serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>& record) {
    Log::WriteToLog("serviceInfoDidResolve");
    mbServiceResolved = true;
    mbResolving = false;
    // The record leaves the run loop of the thread this callback runs on, in the resolve mode; the
    // failure callback does the same.
    if (record) record->removeFromRunLoop(platform::RunLoop::current(), kQzResolveRunLoopMode);
}

void DeviceServiceDelegate::serviceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                        const std::optional<platform::Dictionary>& error) {
    Log::WriteNSStringToLog("serviceInfo:didNotResolve %@",
                            {error ? platform::Value(*error) : platform::Value(std::string("(null)"))});
    mbServiceResolved = false;
    mbResolving = false;
    if (record) record->removeFromRunLoop(platform::RunLoop::current(), kQzResolveRunLoopMode);
}
