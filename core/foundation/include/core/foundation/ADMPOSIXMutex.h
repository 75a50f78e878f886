// ADMPOSIXMutex: a POSIX mutex, normal or recursive, behind IDMLock.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <pthread.h>

#include <memory>

#include "core/foundation/IDMLock.h"

class ADMPOSIXMutex final : public IDMLock {
public:
    // A normal (non-recursive) mutex; empty when it cannot be initialised.
    [[nodiscard]] static std::shared_ptr<ADMPOSIXMutex> newMutex();
    [[nodiscard]] static std::shared_ptr<ADMPOSIXMutex> newRecursiveMutex();
    [[nodiscard]] static std::shared_ptr<ADMPOSIXMutex> create(bool recursive = false);

    ~ADMPOSIXMutex() override;
    ADMPOSIXMutex(const ADMPOSIXMutex&) = delete;
    ADMPOSIXMutex& operator=(const ADMPOSIXMutex&) = delete;

    // The pthread_mutex_* status, as is.
    int lock() override;
    int unlock() override;
    int trylock() override;

private:
    ADMPOSIXMutex() = default;
    pthread_mutex_t* mutex_ = nullptr;  // heap-allocated, destroyed and freed with the object
};

DM_EXPORT_END
