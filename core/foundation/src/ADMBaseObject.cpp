#include "core/foundation/ADMBaseObject.h"

#include <map>
#include <mutex>

namespace {

// One lock per class, recursive so that a shared instance's init may consult its own class.
std::recursive_mutex& classLock(DMClassOwner owner) {
    static auto* mutex = new std::mutex;
    static auto* locks = new std::map<std::type_index, std::unique_ptr<std::recursive_mutex>>;
    std::lock_guard lock(*mutex);
    auto& slot = (*locks)[owner];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

const std::type_index kStoredType = std::type_index(typeid(ADMBaseObject));

std::shared_ptr<ADMBaseObject> storedInstance(DMClassOwner owner) {
    return std::static_pointer_cast<ADMBaseObject>(DMAssociations::forClass(owner).get(kDMSharedInstanceKey, kStoredType));
}

}  // namespace

ADMBaseObject::ADMBaseObject() : allocator_(std::make_unique<ADMAllocator>()) {}

ADMBaseObject::~ADMBaseObject() = default;

void ADMBaseObject::setAllocator(std::unique_ptr<ADMAllocator> allocator) {
    if (allocator) allocator_ = std::move(allocator);
}

std::shared_ptr<ADMBaseObject> ADMBaseObject::sharedInstanceFor(DMClassOwner owner) {
    std::lock_guard lock(classLock(owner));
    return storedInstance(owner);
}

std::shared_ptr<ADMBaseObject> ADMBaseObject::createSharedInstanceFor(
    DMClassOwner owner, const std::function<std::shared_ptr<ADMBaseObject>()>& make) {
    std::lock_guard lock(classLock(owner));
    if (auto existing = storedInstance(owner)) return existing;
    auto made = make();
    if (made) DMAssociations::forClass(owner).set(kDMSharedInstanceKey, made, kStoredType, false);
    return made;
}

void ADMBaseObject::destroySharedInstanceFor(DMClassOwner owner) {
    std::shared_ptr<ADMBaseObject> released;
    {
        std::lock_guard lock(classLock(owner));
        released = storedInstance(owner);
        DMAssociations::forClass(owner).set(kDMSharedInstanceKey, nullptr, kStoredType, false);
    }
}

void ADMBaseObject::associateSharedInstanceFor(DMClassOwner owner, std::shared_ptr<ADMBaseObject> object) {
    std::lock_guard lock(classLock(owner));
    DMAssociations::forClass(owner).set(kDMSharedInstanceKey, std::move(object), kStoredType, false);
}

void DMCoreInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // POSIX threads need no switch into multi-threaded mode, so there is nothing
        // to start; the once-guard keeps later calls free.
    });
}

namespace {
// Core's module initialiser runs when the library's objects are loaded.
[[maybe_unused]] const bool kCoreInitialised = (DMCoreInit(), true);
}  // namespace
