// ARDStatusEvent: one immutable status event (device or filter state) and its
// effect on the job.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class ComOrvaneATLPPDFile;

// Attribute keys.
inline constexpr std::string_view kRDEventMessageKey = "message";
inline constexpr std::string_view kRDEventLocalizedMessageKey = "localizedMessage";
inline constexpr std::string_view kRDEventIPPReasonsKey = "IPPReasons";
inline constexpr std::string_view kRDEventSeverityLevelKey = "severityLevel";
inline constexpr std::string_view kRDEventJobStateKey = "jobState";
inline constexpr std::string_view kRDEventFilterStateKey = "filterState";
inline constexpr std::string_view kRDEventIsPermanentKey = "isPermanent";

// Immutable, so events may be shared freely; a missing attribute reads as empty, 0 or false.
class ARDStatusEvent {
public:
    [[nodiscard]] static std::shared_ptr<const ARDStatusEvent> eventWithAttributes(platform::Dictionary attributes);

    const platform::Dictionary& attributes() const { return attributes_; }
    std::string message() const;
    std::string localizedMessage() const;
    std::vector<std::string> IPPReasonCodeNames() const;
    unsigned severityLevel() const;
    std::string jobState() const;
    bool representsFilterState() const;
    bool isPermanent() const;

    bool blocksJob() const;
    bool cancelsJob() const;
    bool abortsJob() const;
    bool completesJob() const;

    // The reasons, in order, that a status line may carry for this PPD: every
    // keyword ([a-z0-9][a-z0-9._-]*) outside the "com.qz." space, and those inside
    // it that the PPD localizes (a *cupsIPPReason entry). No PPD: none of the latter.
    std::vector<std::string> supportedIPPReasonCodeNamesForPPDFile(const ComOrvaneATLPPDFile* ppd) const;

    bool operator==(const ARDStatusEvent& other) const { return attributes_ == other.attributes_; }
    std::size_t hash() const;
    // "ARDStatusEvent <attributes>".
    std::string description() const;

private:
    explicit ARDStatusEvent(platform::Dictionary attributes) : attributes_(std::move(attributes)) {}
    platform::Dictionary attributes_;
};
