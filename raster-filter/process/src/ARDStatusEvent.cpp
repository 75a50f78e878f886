/*
 * Wraps a dictionary of attributes and answers questions about one status event from it. The
 * factory moves the dictionary in and hands out a shared pointer to const, so holders share one
 * event that they cannot change through it. Each getter looks its key up anew and falls back to a
 * default when the value is missing. The job-state tests build on jobState(), and the filter for a
 * printer description builds on IPPReasonCodeNames().
 */
#include "raster-filter/process/ARDStatusEvent.h"

#include <functional>

#include "outside/driver-core/ATLCSDeviceState.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/TLCSNames.h"

namespace {
constexpr std::string_view kMakerReasonPrefix = "com.qz.";
}

std::shared_ptr<const ARDStatusEvent> ARDStatusEvent::eventWithAttributes(platform::Dictionary attributes) {
    return std::shared_ptr<const ARDStatusEvent>(new ARDStatusEvent(std::move(attributes)));
}

std::string ARDStatusEvent::message() const { return platform::Value(attributes_)[kRDEventMessageKey].stringOr(); }
std::string ARDStatusEvent::localizedMessage() const {
    const platform::Value* v = attributes_.find(kRDEventLocalizedMessageKey);
    return v ? v->stringOr() : std::string();
}

// A missing key or a value that is not an array gives an empty list; entries that are not strings
// are skipped, and order is kept.
std::vector<std::string> ARDStatusEvent::IPPReasonCodeNames() const {
    std::vector<std::string> names;
    if (const platform::Value* v = attributes_.find(kRDEventIPPReasonsKey))
        if (const platform::Array* a = v->array())
            for (const auto& r : *a)
                if (r.string()) names.push_back(*r.string());
    return names;
}

// A missing level counts as 0, and so does a negative one, which would otherwise turn into a huge
// unsigned number.
unsigned ARDStatusEvent::severityLevel() const {
    const platform::Value* v = attributes_.find(kRDEventSeverityLevelKey);
    std::int64_t n = v ? v->toInt(0) : 0;
    return n < 0 ? 0u : static_cast<unsigned>(n);
}

std::string ARDStatusEvent::jobState() const {
    const platform::Value* v = attributes_.find(kRDEventJobStateKey);
    return v ? v->stringOr() : std::string();
}

bool ARDStatusEvent::representsFilterState() const {
    const platform::Value* v = attributes_.find(kRDEventFilterStateKey);
    return v && v->toBool();
}

bool ARDStatusEvent::isPermanent() const {
    const platform::Value* v = attributes_.find(kRDEventIsPermanentKey);
    return v && v->toBool();
}

bool ARDStatusEvent::blocksJob() const { return jobState() == kTLCSJobStateBlocked; }
bool ARDStatusEvent::cancelsJob() const { return jobState() == kTLCSJobStateCanceled; }
bool ARDStatusEvent::abortsJob() const { return jobState() == kTLCSJobStateAborted; }
bool ARDStatusEvent::completesJob() const { return jobState() == kTLCSJobStateCompleted; }

// Keeps the reasons that pass TLCSIsReasonKeyword. Those with the maker prefix must also be
// localised by the given description, so a null one drops them all while the others stay.
std::vector<std::string> ARDStatusEvent::supportedIPPReasonCodeNamesForPPDFile(const ComOrvaneATLPPDFile* ppd) const {
    std::vector<std::string> kept;
    for (auto& name : IPPReasonCodeNames()) {
        if (!TLCSIsReasonKeyword(name)) continue;
        bool maker = name.compare(0, kMakerReasonPrefix.size(), kMakerReasonPrefix) == 0;
        // The name is moved out only after both tests have used it; the list is a temporary, so
        // nothing else sees the emptied string.
        if (!maker || (ppd && ppd->localizesStatusReason(name))) kept.push_back(std::move(name));
    }
    return kept;
}

// Hashes the printed form of the attributes, so events that print alike hash alike. The cost grows
// with the size of the dictionary.
std::size_t ARDStatusEvent::hash() const { return std::hash<std::string>{}(platform::Value(attributes_).description()); }

std::string ARDStatusEvent::description() const { return "ARDStatusEvent " + platform::Value(attributes_).description(); }
