#include "core/services/ADMServiceResolver.h"

#include "core/foundation/ADMClassLoader.h"
#include "core/services/ADMGenericServiceResolver.h"

// Registered in this file so that a program linking the factory always has the class.
PLATFORM_REGISTER_CLASS(ADMGenericServiceResolver, "ADMThreadedServiceResolver", "ADMServiceResolver",
                        "IDMDeviceHandler");

std::shared_ptr<ADMServiceResolver> ADMServiceResolver::sharedFactory() {
    // The generic resolver registers with the factory as it is made, once per process.
    static const std::shared_ptr<ADMServiceResolver> factory = [] {
        auto made = std::make_shared<ADMServiceResolver>();
        made->addResolverClass(ADMServiceResolverClass::of<ADMGenericServiceResolver>());
        return made;
    }();
    return factory;
}

void ADMServiceResolver::addResolverClass(ADMServiceResolverClass cls) {
    if (!cls.make) return;
    std::lock_guard guard(lock_);
    classes_.insert_or_assign(cls.connectionType, std::move(cls));
}

std::shared_ptr<ADMServiceResolverProtocol> ADMServiceResolver::newServiceResolverWithConnectionType(
    std::string_view type) {
    if (type.empty()) return nullptr;
    std::function<std::shared_ptr<ADMServiceResolverProtocol>()> make;
    {
        std::lock_guard guard(lock_);
        if (auto it = classes_.find(type); it != classes_.end()) make = it->second.make;
    }
    if (make) return make();
    auto cls = DMClassFromString("ADMGenericServiceResolver");
    return cls ? std::dynamic_pointer_cast<ADMServiceResolverProtocol>(cls->make()) : nullptr;
}
