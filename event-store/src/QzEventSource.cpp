// QzEventSource: fields, setters that announce their change, description.
#include "event-store/QzEventSource.h"

#include "event-store/QzEventStoreConstants.h"

namespace {
// Cocoa prints a missing object as "(null)".
std::string orNull(const std::string& s) { return s.empty() ? "(null)" : s; }
}  // namespace

// An empty value changes nothing and announces nothing. Setting the value already held is still
// announced, as no comparison is made; the two name setters behave alike.
void QzEventSource::setIdentifier(std::string_view identifier) {
    if (identifier.empty()) return;
    m_pIdentifier = std::string(identifier);
    announce(kIdentifier);
}

void QzEventSource::setName(std::string_view name, std::string_view) {
    if (name.empty()) return;
    m_pName = std::string(name);
    announce(kName);
}

void QzEventSource::setAlternateName(std::string_view alternateName, std::string_view) {
    if (alternateName.empty()) return;
    m_pAlternateName = std::string(alternateName);
    announce(kAlternateName);
}

std::string QzEventSource::description() const {
    return "Qz Event Source with ID:" + orNull(m_pIdentifier) + "\n\tName : " + orNull(m_pName) +
           "\n\tAlternate Name : " + orNull(m_pAlternateName);
}

// Each registration takes the next number, so the same function added twice gets two tokens and is
// called twice.
std::uint64_t QzEventSource::addChangeCallback(ChangeCallback callback) {
    std::uint64_t token = nextToken_++;
    callbacks_.emplace_back(token, std::move(callback));
    return token;
}

// A token that is not registered matches nothing and is ignored.
void QzEventSource::removeChangeCallback(std::uint64_t token) {
    std::erase_if(callbacks_, [token](const auto& entry) { return entry.first == token; });
}

// Runs in the setter's own call, after the field has changed, so callbacks already read the new
// value. A callback removed during the round is still called once; one added waits for the next
// change.
void QzEventSource::announce(std::string_view key) {
    // A copy, so a callback may remove itself.
    auto callbacks = callbacks_;
    for (const auto& [token, callback] : callbacks) {
        if (callback) callback(*this, key);
    }
}
