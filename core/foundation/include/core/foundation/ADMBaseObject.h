// ADMBaseObject: the root of Core's objects, with a scratch allocator, associated
// objects and one shared instance per class.
//
// Shared instances: each class T has its own slot (a class-level associated object
// under "SharedInstanceKey"), read and changed under T's own lock. Core's singletons
// are these shared instances:
//     auto manager = ADMBaseObject::createSharedInstance<ADMModelInfoManager>();
// createSharedInstance<T> makes the instance with T::create() when T has such a
// static factory (an empty result stores nothing, and the next call tries again),
// else with std::make_shared<T>().
//
// Objects are owned through std::shared_ptr; weak_from_this() is available to every
// subclass through the base.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>

#include "core/foundation/ADMAllocator.h"
#include "core/foundation/DMAssociations.h"

// The class-level key of the shared instance.
inline constexpr char kDMSharedInstanceKey[] = "SharedInstanceKey";

class ADMBaseObject : public std::enable_shared_from_this<ADMBaseObject> {
public:
    ADMBaseObject();
    virtual ~ADMBaseObject();
    ADMBaseObject(const ADMBaseObject&) = delete;
    ADMBaseObject& operator=(const ADMBaseObject&) = delete;

    ADMAllocator& allocator() { return *allocator_; }
    // Replaces the allocator (freeing the old one's tracked blocks); null is ignored.
    void setAllocator(std::unique_ptr<ADMAllocator> allocator);

    // Instance-level associated objects (see DMObjectExtension.h).
    DMAssociations& associations() const { return associations_; }

    // T's shared instance or empty; never creates one. Any thread.
    template <class T>
    static std::shared_ptr<T> sharedInstance() {
        return std::dynamic_pointer_cast<T>(sharedInstanceFor(DMClassOf<T>()));
    }
    // T's shared instance, made on first call. Any thread.
    template <class T>
    static std::shared_ptr<T> createSharedInstance() {
        static_assert(std::is_base_of_v<ADMBaseObject, T>);
        return std::dynamic_pointer_cast<T>(createSharedInstanceFor(DMClassOf<T>(), [] {
            if constexpr (requires { { T::create() } -> std::convertible_to<std::shared_ptr<T>>; }) {
                return std::shared_ptr<ADMBaseObject>(T::create());
            } else {
                return std::shared_ptr<ADMBaseObject>(std::make_shared<T>());
            }
        }));
    }
    // Drops T's shared instance (the class's reference).
    template <class T>
    static void destroySharedInstance() {
        destroySharedInstanceFor(DMClassOf<T>());
    }
    // Stores object as T's shared instance when it is a T (or of a subclass of T);
    // false and nothing stored otherwise.
    template <class T>
    static bool associateSharedInstance(const std::shared_ptr<ADMBaseObject>& object) {
        if (!std::dynamic_pointer_cast<T>(object)) return false;
        associateSharedInstanceFor(DMClassOf<T>(), object);
        return true;
    }

private:
    static std::shared_ptr<ADMBaseObject> sharedInstanceFor(DMClassOwner owner);
    static std::shared_ptr<ADMBaseObject> createSharedInstanceFor(
        DMClassOwner owner, const std::function<std::shared_ptr<ADMBaseObject>()>& make);
    static void destroySharedInstanceFor(DMClassOwner owner);
    static void associateSharedInstanceFor(DMClassOwner owner, std::shared_ptr<ADMBaseObject> object);

    std::unique_ptr<ADMAllocator> allocator_;
    mutable DMAssociations associations_;
};

// Core's module initialiser; runs once per process (later calls return at once).
void DMCoreInit();

DM_EXPORT_END
