// ADMObserverHolder: an (object, operation) pair; the object is not owned.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <functional>
#include <memory>
#include <string>

class ADMObserverHolder {
public:
    using Operation = std::function<void(const std::any& argument)>;

    // Empty when object or selector is missing, or the object does not answer the
    // operation (operation empty). The holder keeps a weak reference to object.
    [[nodiscard]] static std::shared_ptr<ADMObserverHolder> holderWithObject(const std::shared_ptr<void>& object,
                                                                           std::string selector,
                                                                           Operation operation);

    // The object while it lives, else empty.
    std::shared_ptr<void> object() const { return object_.lock(); }
    const std::string& selector() const { return selector_; }
    // Calls the operation while the object lives; false when it has gone.
    bool perform(const std::any& argument) const;

private:
    ADMObserverHolder(const std::shared_ptr<void>& object, std::string selector, Operation operation)
        : object_(object), selector_(std::move(selector)), operation_(std::move(operation)) {}
    std::weak_ptr<void> object_;
    std::string selector_;
    Operation operation_;
};

DM_EXPORT_END
