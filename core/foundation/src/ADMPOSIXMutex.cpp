/*
 * Wraps a heap-allocated pthread mutex, normal or recursive, whose lock calls hand back the
 * pthread result code. Construction goes through create, which returns null if any step fails.
 */
#include "core/foundation/ADMPOSIXMutex.h"

#include <new>

std::shared_ptr<ADMPOSIXMutex> ADMPOSIXMutex::newMutex() { return create(false); }
std::shared_ptr<ADMPOSIXMutex> ADMPOSIXMutex::newRecursiveMutex() { return create(true); }

std::shared_ptr<ADMPOSIXMutex> ADMPOSIXMutex::create(bool recursive) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return nullptr;
    // Relocking by the owning thread deadlocks a normal mutex, while a recursive one counts and
    // needs as many unlocks.
    if (pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL) != 0) {
        pthread_mutexattr_destroy(&attr);
        return nullptr;
    }
    auto* mutex = new (std::nothrow) pthread_mutex_t;
    // A mutex whose initialisation failed is freed without pthread_mutex_destroy, which is meant
    // for initialised ones.
    if (!mutex || pthread_mutex_init(mutex, &attr) != 0) {
        delete mutex;
        pthread_mutexattr_destroy(&attr);
        return nullptr;
    }
    pthread_mutexattr_destroy(&attr);
    std::shared_ptr<ADMPOSIXMutex> result(new (std::nothrow) ADMPOSIXMutex());
    if (!result) {
        pthread_mutex_destroy(mutex);
        delete mutex;
        return nullptr;
    }
    result->mutex_ = mutex;
    return result;
}

ADMPOSIXMutex::~ADMPOSIXMutex() {
    if (mutex_) {
        pthread_mutex_destroy(mutex_);
        delete mutex_;
    }
}

int ADMPOSIXMutex::lock() { return pthread_mutex_lock(mutex_); }
int ADMPOSIXMutex::unlock() { return pthread_mutex_unlock(mutex_); }
// Does not block: gives EBUSY if the mutex is already held.
int ADMPOSIXMutex::trylock() { return pthread_mutex_trylock(mutex_); }
