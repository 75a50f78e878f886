/*
 * Binds an operation to an observer without keeping that observer alive; once it is gone, perform
 * reports false and the operation is not run.
 */
#include "core/foundation/ADMObserverHolder.h"

std::shared_ptr<ADMObserverHolder> ADMObserverHolder::holderWithObject(const std::shared_ptr<void>& object,
                                                                       std::string selector,
                                                                       Operation operation) {
    if (!object || selector.empty() || !operation) return nullptr;
    return std::shared_ptr<ADMObserverHolder>(new ADMObserverHolder(object, std::move(selector), std::move(operation)));
}

bool ADMObserverHolder::perform(const std::any& argument) const {
    // The strong reference is held until return, so the observer cannot be destroyed during the
    // operation.
    auto strong = object_.lock();
    if (!strong) return false;
    operation_(argument);
    return true;
}
