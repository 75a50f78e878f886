/*
 * Joins a table of named device states with a status source that reports which state the device is
 * in. The factory loads the table, collects its reasons and then picks a scripted, IPP or
 * unsupported source from the parameters, the environment or the URI. Later queries go to that
 * source, and the state name it returns is looked up in the table. The factory returns an object
 * only when both table and source exist, so the other methods use the source without a null test.
 */
#include "outside/driver-core/ATLCSDeviceStatus.h"

#include <cstdlib>
#include <set>

#include "DeviceStatusSource.h"
#include "outside/driver-core/DeviceURI.h"
#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/Paths.h"

namespace {
// A non-empty string parameter wins over the environment variable; an empty or non-string one
// counts as not given. The result is empty when neither is set.
std::string parameterOrVariable(const platform::Dictionary& parameters, std::string_view key, const char* variable) {
    if (const platform::Value* v = parameters.find(key))
        if (v->string() && !v->string()->empty()) return *v->string();
    const char* e = std::getenv(variable);
    return e ? e : "";
}

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the suffix.
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::string ATLCSDeviceStatus::defaultStateTablePath() {
    const char* e = std::getenv(kTLCSStateTableVariable);
    if (e && *e) return e;
    return platform::paths::data() + "/device-status/states.plist";
}

std::shared_ptr<ATLCSDeviceStatus> ATLCSDeviceStatus::deviceStatusWithURI(std::string_view deviceURI,
                                                                        const platform::Dictionary& parameters,
                                                                        platform::Error* error) {
    auto status = std::shared_ptr<ATLCSDeviceStatus>(new ATLCSDeviceStatus());
    status->uri_ = std::string(deviceURI);
    status->parameters_ = parameters;
    std::string table = parameterOrVariable(parameters, kTLCSStateTablePathKey, kTLCSStateTableVariable);
    if (table.empty()) table = defaultStateTablePath();
    status->states_ = ATLCSDeviceState::statesFromTableFile(table, error);
    if (status->states_.empty()) return nullptr;
    // Each reason is listed once, at its first appearance, even if several states share it. The
    // flag marks errors by suffix: "media-jam-error" gives true, "media-low-warning" gives false.
    std::set<std::string> seen;
    for (const auto& state : status->states_)
        for (const auto& reason : state->IPPReasonCodeNames())
            if (seen.insert(reason).second) status->reasons_.push_back({reason, endsWith(reason, "-error")});

    std::string kind = parameterOrVariable(parameters, kTLCSStatusSourceKey, kTLCSStatusSourceVariable);
    std::string scenario = parameterOrVariable(parameters, kTLCSStatusScenarioPathKey, kTLCSStatusScenarioVariable);
    if (kind.empty()) {
        std::string scheme = outside::deviceURIScheme(deviceURI);
        kind = !scenario.empty() ? "scripted" : (scheme == "ipp" || scheme == "ipps") ? "ipp" : "unsupported";
    }
    if (kind == "scripted") {
        status->source_ = outside::makeScriptedStatusSource(scenario, status->states_, error);
    } else if (kind == "ipp") {
        status->source_ = outside::makeIPPStatusSource(status->uri_, status->states_, error);
    } else if (kind == "unsupported") {
        status->source_ = outside::makeUnsupportedStatusSource();
    } else {
        platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                   kTLCSScenarioError,
                                                                   "unknown status source \"" + kind + "\""));
    }
    // Catches both an unknown kind and a factory that failed.
    if (!status->source_) return nullptr;
    return status;
}

ATLCSDeviceStatus::~ATLCSDeviceStatus() = default;

bool ATLCSDeviceStatus::isStatusSupported() const { return source_->isSupported(); }
const char* ATLCSDeviceStatus::sourceKind() const { return source_->kind(); }

// Null has two meanings: the source gave no name, or it gave one that the table does not hold. The
// second case sets no error here.
ATLCSDeviceStatus::State ATLCSDeviceStatus::primaryDeviceState(platform::Error* error) const {
    auto name = source_->primaryStateName(error);
    return name ? deviceStateWithName(*name) : nullptr;
}

std::optional<platform::Value> ATLCSDeviceStatus::statusValueForKey(std::string_view key, platform::Error* error) const {
    return source_->valueForKey(key, error);
}

ATLCSDeviceStatus::State ATLCSDeviceStatus::deviceStateWithName(std::string_view name) const {
    for (const auto& s : states_)
        if (s->name() == name) return s;
    return nullptr;
}
