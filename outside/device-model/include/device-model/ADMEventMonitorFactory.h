// ADMEventMonitorFactory: a device's front-panel event monitor and its event arbitrator.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

#include "core/services/ADMBaseFactory.h"
#include "device-model/ADMDeviceEventMonitor.h"
#include "device-model/ADMEventArbitrator.h"

class ADMEventMonitorFactory : public ADMBaseFactory {
public:
    // A new monitor (owned by the caller), or empty for a record without a network address.
    [[nodiscard]] std::shared_ptr<ADMDeviceEventMonitor> eventMonitorWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
        return ADMDeviceEventMonitor::monitorWithServiceInfo(record);
    }
    // A new arbitrator over the installed action table, or empty when the table cannot be read.
    [[nodiscard]] std::shared_ptr<ADMEventArbitrator> eventArbitratorWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
        return ADMEventArbitrator::arbitratorWithServiceInfo(record);
    }
};

DM_EXPORT_END
