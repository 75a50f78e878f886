// IDMLock: the small lock interface of Core.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

class IDMLock {
public:
    virtual ~IDMLock() = default;
    // Each returns 0 on success, otherwise the POSIX error number (EBUSY from trylock
    // when the lock is held).
    virtual int lock() = 0;
    virtual int unlock() = 0;
    virtual int trylock() = 0;
};

DM_EXPORT_END
