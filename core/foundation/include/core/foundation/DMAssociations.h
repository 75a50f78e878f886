// DMAssociations: the table of associated objects of one owner (an object or a class).
//
// Keys are compared by identity: the address of the key constant, never its text.
// Values are held strongly (a shared reference) or weakly (a weak reference that
// reads as empty once the value has died; it is never revived). Each read or write
// is atomic under the table's lock; nothing more is promised across calls.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

using DMAssociationKey = const void*;

// The owner of class-level associations: the class's type.
using DMClassOwner = std::type_index;
template <class T>
inline DMClassOwner DMClassOf() {
    return std::type_index(typeid(T));
}

class DMAssociations {
public:
    DMAssociations() = default;
    DMAssociations(const DMAssociations&) = delete;
    DMAssociations& operator=(const DMAssociations&) = delete;

    // Stores value (of dynamic type `type`) under key, strongly or weakly; an empty
    // value removes the entry. The old value is released outside the lock.
    void set(DMAssociationKey key, std::shared_ptr<void> value, std::type_index type, bool weak);
    // The value under key when it is alive and was stored as `type`; else empty.
    std::shared_ptr<void> get(DMAssociationKey key, std::type_index type) const;
    void removeAll();
    bool empty() const;

    // The process-wide table of a class owner (made on first use, lives for the process).
    static DMAssociations& forClass(DMClassOwner owner);

private:
    struct Entry {
        DMAssociationKey key;
        std::type_index type;
        std::shared_ptr<void> strong;  // set for the owning policies
        std::weak_ptr<void> weak;      // set for the weak policy
    };
    mutable std::mutex lock_;  // guards entries_
    std::vector<Entry> entries_;
};

DM_EXPORT_END
