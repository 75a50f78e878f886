/*
 * Stores values under keys, each held strongly or weakly and tagged with a type that the reader
 * must match. A linear search finds the key and set() replaces in place, so a key has at most one
 * entry. lock_ guards the table, and values pushed out of it are released after unlocking.
 */
#include "core/foundation/DMAssociations.h"

#include <map>

void DMAssociations::set(DMAssociationKey key, std::shared_ptr<void> value, std::type_index type, bool weak) {
    std::shared_ptr<void> released;  // dropped after the lock, so a destructor may use the table
    std::lock_guard lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key != key) continue;
        // Leaves strong empty, so a weak replacement is not hidden by the old value in get().
        released = std::move(it->strong);
        if (!value) {
            entries_.erase(it);
            return;
        }
        it->type = type;
        if (weak) {
            it->weak = value;
        } else {
            it->weak.reset();
            it->strong = std::move(value);
        }
        return;
    }
    if (!value) return;
    Entry entry{key, type, {}, {}};
    if (weak) {
        entry.weak = value;
    } else {
        entry.strong = std::move(value);
    }
    entries_.push_back(std::move(entry));
}

std::shared_ptr<void> DMAssociations::get(DMAssociationKey key, std::type_index type) const {
    std::lock_guard lock(lock_);
    for (const auto& e : entries_) {
        if (e.key != key) continue;
        if (e.type != type) return nullptr;
        // A weak value that has expired gives null, although its entry stays.
        return e.strong ? e.strong : e.weak.lock();
    }
    return nullptr;
}

void DMAssociations::removeAll() {
    // Outlives the inner lock, so destructors run unlocked.
    std::vector<Entry> released;
    {
        std::lock_guard lock(lock_);
        released.swap(entries_);
    }
}

bool DMAssociations::empty() const {
    std::lock_guard lock(lock_);
    return entries_.empty();
}

DMAssociations& DMAssociations::forClass(DMClassOwner owner) {
    // Leaked on purpose: class tables live for the process, also during exit.
    static auto* mutex = new std::mutex;
    static auto* tables = new std::map<std::type_index, std::unique_ptr<DMAssociations>>;
    std::lock_guard lock(*mutex);
    auto& slot = (*tables)[owner];
    if (!slot) slot = std::make_unique<DMAssociations>();
    return *slot;
}
