// platform::Object: the common base of classes made by name through the class registry.
#pragma once

namespace platform {

// Classes registered with ClassRegistry derive from Object, so an instance made by
// name can be turned into any interface it implements with std::dynamic_pointer_cast.
class Object {
public:
    virtual ~Object() = default;
};

}  // namespace platform
