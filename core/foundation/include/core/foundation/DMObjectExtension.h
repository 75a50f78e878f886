// Associated objects: values attached to a Core object or to a class as a whole,
// under keys compared by identity (the address of the key constant).
//
// Policies: weak (a std::weak_ptr: reads as empty once the value has died, never
// revived), strong (a shared reference) and copied (a copy of the value, held
// strongly). "atomically" is accepted for every owning policy; every single read or
// write is atomic, nothing more is promised. Setting an empty pointer removes the
// value. A read asks for the type the value was stored as; another type reads empty.
// Any thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

#include "core/foundation/ADMBaseObject.h"
#include "core/foundation/DMAssociations.h"

template <class T>
void com_qz_kpw_setWeakAssociatedObject(DMClassOwner owner, const std::shared_ptr<T>& value, DMAssociationKey key) {
    DMAssociations::forClass(owner).set(key, value, std::type_index(typeid(T)), true);
}

template <class T>
void com_qz_kpw_setStrongAssociatedObject(DMClassOwner owner, std::shared_ptr<T> value, DMAssociationKey key,
                                          bool /*atomically*/) {
    DMAssociations::forClass(owner).set(key, std::move(value), std::type_index(typeid(T)), false);
}

template <class T>
void com_qz_kpw_setStrongAssociatedObject(const ADMBaseObject& owner, std::shared_ptr<T> value,
                                          DMAssociationKey key, bool /*atomically*/) {
    owner.associations().set(key, std::move(value), std::type_index(typeid(T)), false);
}

template <class T>
void com_qz_kpw_setCopiedAssociatedObject(DMClassOwner owner, const std::shared_ptr<T>& value,
                                          DMAssociationKey key, bool /*atomically*/) {
    std::shared_ptr<T> copy = value ? std::make_shared<T>(*value) : nullptr;
    DMAssociations::forClass(owner).set(key, std::move(copy), std::type_index(typeid(T)), false);
}

// The value (a reference the caller holds as long as it keeps the pointer), or empty.
template <class T>
std::shared_ptr<T> com_qz_kpw_associatedObjectForKey(DMClassOwner owner, DMAssociationKey key) {
    return std::static_pointer_cast<T>(DMAssociations::forClass(owner).get(key, std::type_index(typeid(T))));
}

template <class T>
std::shared_ptr<T> com_qz_kpw_associatedObjectForKey(const ADMBaseObject& owner, DMAssociationKey key) {
    return std::static_pointer_cast<T>(owner.associations().get(key, std::type_index(typeid(T))));
}

// Removes every value of a class owner.
inline void com_qz_kpw_removeAssociatedObjects(DMClassOwner owner) { DMAssociations::forClass(owner).removeAll(); }

DM_EXPORT_END
