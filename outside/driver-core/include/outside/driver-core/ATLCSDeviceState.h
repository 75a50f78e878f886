// ATLCSDeviceState: one named device state of the state table, and the status
// reasons (IPP printer-state-reason keywords) the table knows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Error codes of the state table, domain kTLCSDeviceStatusErrorDomain.
inline constexpr std::string_view kTLCSDeviceStatusErrorDomain = "com.orvane.tl.cs.devicestatus.error";
inline constexpr long long kTLCSStateTableError = 1;   // missing or malformed table
inline constexpr long long kTLCSScenarioError = 2;     // missing or malformed scenario
inline constexpr long long kTLCSNoStatusError = 3;     // the device answered nothing

// Immutable; shared between threads.
class ATLCSDeviceState {
public:
    // From one table entry: "name" (required), "IPPReasons" (array of keywords),
    // "severityLevel", "jobState", "message", and the creation parameters
    // "filterState" / "isPermanent". Null when the entry is malformed or a reason is
    // not a keyword ([a-z0-9][a-z0-9._-]*).
    [[nodiscard]] static std::shared_ptr<const ATLCSDeviceState> stateWithDictionary(const platform::Dictionary& entry,
                                                                                     platform::Error* error = nullptr);
    // Every state of a table file ({"states": [...]}), in file order. Empty (and
    // *error) when the file is missing, malformed or names a state twice.
    [[nodiscard]] static std::vector<std::shared_ptr<const ATLCSDeviceState>> statesFromTableFile(
        const std::string& path, platform::Error* error = nullptr);

    const std::string& name() const { return name_; }
    const std::vector<std::string>& IPPReasonCodeNames() const { return reasons_; }
    unsigned severityLevel() const { return severity_; }
    const std::string& printJobState() const { return jobState_; }  // empty: no effect on the job
    const std::string& message() const { return message_; }
    // "filterState" and "isPermanent" when the table sets them.
    const platform::Dictionary& creationParameters() const { return parameters_; }

private:
    ATLCSDeviceState() = default;
    std::string name_;
    std::vector<std::string> reasons_;
    unsigned severity_ = 0;
    std::string jobState_;
    std::string message_;
    platform::Dictionary parameters_;
};

// One status reason of the table.
struct ATLCSIPPReason {
    std::string codeName;  // the keyword with its suffix, as written to status lines
    bool isError = false;  // the keyword ends in "-error"

    const std::string& name() const { return codeName; }
};

// True when s is a keyword a status line may carry: [a-z0-9][a-z0-9._-]*.
bool TLCSIsReasonKeyword(std::string_view s);
