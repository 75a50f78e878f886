// ADMInterfaceInitialization: objects made for one service record (mock implementers,
// functional services).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

class ADMServiceInfo;

class ADMInterfaceInitialization {
public:
    virtual ~ADMInterfaceInitialization() = default;
    // False: the object cannot serve record and is dropped.
    virtual bool initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) = 0;
};

DM_EXPORT_END
