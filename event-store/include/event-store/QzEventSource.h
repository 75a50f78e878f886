// QzEventSource: the device an event comes from, as a value object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

// Contract:
// - A plain value object owned by its callers (shared through std::shared_ptr where the
//   store's source cache hands one object to every caller of a process). Not thread-safe:
//   use one object from one thread at a time.
// - The three setters ignore an empty value and the language, and announce a change to the
//   change callbacks with the key "identifier", "name" or "alternateName" (kIdentifier,
//   kName, kAlternateName), synchronously on the calling thread, after the field changed.
class QzEventSource {
public:
    using ChangeCallback = std::function<void(const QzEventSource& source, std::string_view key)>;

    QzEventSource() = default;
    QzEventSource(const QzEventSource&) = delete;
    QzEventSource& operator=(const QzEventSource&) = delete;

    const std::string& identifier() const { return m_pIdentifier; }
    const std::string& name() const { return m_pName; }
    const std::string& alternateName() const { return m_pAlternateName; }
    const platform::Dictionary& localizedDetails() const { return m_pLocalizedDetails; }

    void setIdentifier(std::string_view identifier);
    void setName(std::string_view name, std::string_view language = {});
    void setAlternateName(std::string_view alternateName, std::string_view language = {});

    // Valid when it has an identifier and a name.
    bool isValidSource() const { return !m_pIdentifier.empty() && !m_pName.empty(); }

    // "Qz Event Source with ID:%@\n\tName : %@\n\tAlternate Name : %@".
    std::string description() const;

    // Returns a token for removeChangeCallback.
    std::uint64_t addChangeCallback(ChangeCallback callback);
    void removeChangeCallback(std::uint64_t token);

private:
    void announce(std::string_view key);

    std::string m_pIdentifier;                // device serial number
    std::string m_pName;                      // model name
    std::string m_pAlternateName;             // name shown to the user
    platform::Dictionary m_pLocalizedDetails; // declared, never set
    std::vector<std::pair<std::uint64_t, ChangeCallback>> callbacks_;
    std::uint64_t nextToken_ = 1;
};
