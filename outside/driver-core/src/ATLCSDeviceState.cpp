// Device states read from the state table file.
#include "outside/driver-core/ATLCSDeviceState.h"

#include <set>

#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/PropertyList.h"

// Accepts 1 to 255 characters, starting with a lower-case letter or digit: "media-empty-error"
// passes, while "Media" and "-empty" fail. The explicit ranges keep the result independent of the
// locale.
bool TLCSIsReasonKeyword(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(s[0])) return false;
    for (char c : s)
        if (!lowerOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

namespace {
platform::Error tableError(std::string text) {
    return platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain), kTLCSStateTableError,
                                            std::move(text));
}
}  // namespace

// Builds one state from a table entry, checking name, reasons and severity in that order. The
// first failure sets the error and returns null, so a half-filled state is not handed out. The
// object is mutable only in here; callers receive it as const.
std::shared_ptr<const ATLCSDeviceState> ATLCSDeviceState::stateWithDictionary(const platform::Dictionary& entry,
                                                                              platform::Error* error) {
    auto state = std::shared_ptr<ATLCSDeviceState>(new ATLCSDeviceState());
    const platform::Value* name = entry.find("name");
    if (!name || !name->string() || name->string()->empty()) {
        platform::setError(error, tableError("device state without a name"));
        return nullptr;
    }
    // Set before the other checks because their error messages quote the name.
    state->name_ = *name->string();
    if (const platform::Value* reasons = entry.find("IPPReasons")) {
        if (!reasons->array()) {
            platform::setError(error, tableError("IPPReasons of \"" + state->name_ + "\" is not an array"));
            return nullptr;
        }
        // One bad keyword rejects the whole state instead of being skipped, so a typing error in
        // the table is reported rather than silently dropping a reason.
        for (const platform::Value& r : *reasons->array()) {
            if (!r.string() || !TLCSIsReasonKeyword(*r.string())) {
                platform::setError(error, tableError("bad reason keyword in \"" + state->name_ + "\""));
                return nullptr;
            }
            state->reasons_.push_back(*r.string());
        }
    }
    // Optional, as are the keys after it: an absent key leaves the member at its initial value.
    if (const platform::Value* s = entry.find("severityLevel")) {
        if (!s->isNumber() || s->toInt() < 0) {
            platform::setError(error, tableError("bad severityLevel in \"" + state->name_ + "\""));
            return nullptr;
        }
        state->severity_ = static_cast<unsigned>(s->toInt());
    }
    if (const platform::Value* j = entry.find("jobState")) state->jobState_ = j->stringOr();
    if (const platform::Value* m = entry.find("message")) state->message_ = m->stringOr();
    // The two flags are copied only when the entry has them, so parameters_ still tells an absent
    // flag from one set to false.
    if (const platform::Value* f = entry.find(kTLCSDeviceStateFilterStateKey))
        state->parameters_.set(std::string(kTLCSDeviceStateFilterStateKey), f->toBool());
    if (const platform::Value* p = entry.find(kTLCSDeviceStatePermanentKey))
        state->parameters_.set(std::string(kTLCSDeviceStatePermanentKey), p->toBool());
    return state;
}

// All or nothing: one bad entry discards the states already read, and an empty vector means
// failure. ATLCSDeviceStatus::deviceStatusWithURI relies on this and tests only for emptiness. On
// success the vector keeps the order of the table.
std::vector<std::shared_ptr<const ATLCSDeviceState>> ATLCSDeviceState::statesFromTableFile(const std::string& path,
                                                                                           platform::Error* error) {
    platform::Error readError;
    // The table may be at most 1 MiB. The reader's own error is kept in readError and attached
    // below as the underlying error, so the message names the table and the cause is still
    // available.
    auto plist = platform::PropertyList::readFile(path, &readError, 1u << 20);
    if (!plist) {
        platform::Error e = tableError("cannot read the device-state table " + path);
        e.setUnderlying(readError);
        platform::setError(error, e);
        return {};
    }
    const platform::Value& states = (*plist)["states"];
    // An empty list has to be an error, since the caller could not tell it from a failed read.
    if (!states.array() || states.array()->empty()) {
        platform::setError(error, tableError("the device-state table " + path + " has no states"));
        return {};
    }
    std::vector<std::shared_ptr<const ATLCSDeviceState>> result;
    std::set<std::string> names;
    for (const platform::Value& v : *states.array()) {
        if (!v.dictionary()) {
            platform::setError(error, tableError("a device state is not a dictionary"));
            return {};
        }
        auto state = stateWithDictionary(*v.dictionary(), error);
        // stateWithDictionary has already set the error.
        if (!state) return {};
        // Names must be unique because states are looked up by name and the first match would hide
        // the second. The name is inserted before state is moved into the result.
        if (!names.insert(state->name()).second) {
            platform::setError(error, tableError("device state \"" + state->name() + "\" appears twice"));
            return {};
        }
        result.push_back(std::move(state));
    }
    return result;
}
