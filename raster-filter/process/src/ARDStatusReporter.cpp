/*
 * Turns errors, device states and status events into prefixed log lines such as STATE, INFO, ATTR
 * and PAGE. An error maps to a state name, the name is looked up in the context's device status,
 * the state becomes an attribute dictionary, and the event made from it passes the filter in
 * reportEvent. The last reported event is the shared state: it decides whether a new event is
 * dropped and which reasons are withdrawn. The context is held weakly, so once it is gone the
 * lookups and STATE lines stop while page lines still go out.
 */
#include "raster-filter/process/ARDStatusReporter.h"

#include <cstdio>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/ComOrvaneTLCUPSLog.h"
#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/StringTable.h"
#include "raster-filter/process/RDErrorDomains.h"

// The format is loaded once here, and a null context gives no reporter. When there is no resources
// path, or the text found fails the check, the key itself becomes the format unchecked, so the key
// has to take two integers as well.
std::shared_ptr<ARDStatusReporter> ARDStatusReporter::reporterWithContext(
    const std::shared_ptr<IRDStatusReporterContext>& context) {
    if (!context) return nullptr;
    auto reporter = std::shared_ptr<ARDStatusReporter>(new ARDStatusReporter(context));
    std::string format;
    std::string resources = context->filterResourcesPath();
    if (!resources.empty()) {
        std::string locale;
        if (auto env = context->environment()) locale = env->environmentValue("LANG");
        auto table = platform::StringTable::load(resources, "Localizable", languagesForLocale(locale));
        format = table.text(kRDProcessingPageFormatKey);
    }
    // A translation that does not take exactly the two numbers would misread the arguments.
    reporter->processingPageLocalizedFormat_ =
        isProgressFormat(format) ? format : std::string(kRDProcessingPageFormatKey);
    return reporter;
}

// Cuts the encoding and modifier, then lists the full name before the bare language: "de_AT.UTF-8"
// gives "de_AT" and "de", while "C.UTF-8" becomes "C" and, like an empty name, gives no languages.
std::vector<std::string> ARDStatusReporter::languagesForLocale(std::string_view locale) {
    std::string name(locale.substr(0, locale.find_first_of(".@")));
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::vector<std::string> languages{name};
    std::size_t sep = name.find_first_of("_-");
    if (sep != std::string::npos && sep > 0) languages.push_back(name.substr(0, sep));
    return languages;
}

// Accepts a format with exactly two integer conversions, both numbered or neither. "%2$d%% of page
// %1$d" passes, "%d %s" and "%1$d %d" do not. A "*" width, a precision or a length such as "%ld"
// stops at the type check, since it would change how snprintf reads the arguments. A space is a
// flag, so "50% done" counts as one conversion.
bool ARDStatusReporter::isProgressFormat(std::string_view fmt) {
    int conversions = 0, positional = 0;
    bool seen[3] = {false, false, false};
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        if (++i >= fmt.size()) return false;
        if (fmt[i] == '%') continue;
        // Optional "n$" with n 1 or 2.
        if ((fmt[i] == '1' || fmt[i] == '2') && i + 1 < fmt.size() && fmt[i + 1] == '$') {
            int n = fmt[i] - '0';
            // Refusing a repeated number means two positional conversions can only be 1 and 2, so
            // both arguments are used.
            if (seen[n]) return false;
            seen[n] = true;
            ++positional;
            i += 2;
        }
        while (i < fmt.size() && std::string_view("-+ 0#").find(fmt[i]) != std::string_view::npos) ++i;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
        if (i >= fmt.size() || (fmt[i] != 'd' && fmt[i] != 'i' && fmt[i] != 'u')) return false;
        ++conversions;
    }
    return conversions == 2 && (positional == 0 || positional == 2);
}

bool ARDStatusReporter::supportsIPPReasons() const {
    auto context = context_.lock();
    auto env = context ? context->environment() : nullptr;
    return env && env->acceptsStatusReasons();
}

// Drops null events and repeats of the last one. An event about the filter state must also be at
// least as severe as the last: after severity 2, such an event of severity 1 is dropped, while
// other events of severity 1 still pass.
void ARDStatusReporter::reportEvent(const std::shared_ptr<const ARDStatusEvent>& event) {
    if (!event) return;
    if (reportedEvent_ && *event == *reportedEvent_) return;
    unsigned current = reportedEvent_ ? reportedEvent_->severityLevel() : 0;
    if (event->representsFilterState() && event->severityLevel() < current) return;
    ComOrvaneTLCUPSLog("DEBUG: ", "Status event %s", event->description().c_str());
    // Has to run before reportedEvent_ is replaced, because it withdraws the reasons of the
    // previous event.
    reportIPPReasonsForEvent(*event);
    reportedEvent_ = event;
    if (auto delegate = delegate_.lock()) delegate->statusReporterDidReportEvent(*this, event);
}

void ARDStatusReporter::reportEventWithAttributes(platform::Dictionary attributes) {
    reportEvent(ARDStatusEvent::eventWithAttributes(std::move(attributes)));
}

bool ARDStatusReporter::reportIPPReasonsForEvent(const ARDStatusEvent& event) {
    if (!supportsIPPReasons()) return false;
    auto context = context_.lock();
    auto env = context ? context->environment() : nullptr;
    std::shared_ptr<ComOrvaneATLPPDFile> ppd = env ? env->ppdFile() : nullptr;
    // The old reasons go first, so one that both events share is removed and then set again
    // instead of ending up cleared. A permanent event keeps its reasons.
    if (reportedEvent_ && !reportedEvent_->isPermanent())
        for (const auto& reason : reportedEvent_->supportedIPPReasonCodeNamesForPPDFile(ppd.get()))
            ComOrvaneTLCUPSLog("STATE: - ", "%s", reason.c_str());
    auto added = event.supportedIPPReasonCodeNamesForPPDFile(ppd.get());
    for (const auto& reason : added) ComOrvaneTLCUPSLog("STATE: + ", "%s", reason.c_str());
    return !added.empty();
}

void ARDStatusReporter::reportAboutDeviceState(const ATLCSDeviceState& state) {
    platform::Dictionary attributes;
    if (!state.IPPReasonCodeNames().empty()) {
        platform::Array reasons;
        for (const auto& r : state.IPPReasonCodeNames()) reasons.emplace_back(r);
        attributes.set(std::string(kRDEventIPPReasonsKey), std::move(reasons));
    }
    attributes.set(std::string(kRDEventSeverityLevelKey), static_cast<std::int64_t>(state.severityLevel()));
    if (!state.printJobState().empty()) attributes.set(std::string(kRDEventJobStateKey), state.printJobState());
    const platform::Dictionary& parameters = state.creationParameters();
    // The permanent flag is copied only along with a filter state.
    if (const platform::Value* filter = parameters.find(kTLCSDeviceStateFilterStateKey)) {
        attributes.set(std::string(kRDEventFilterStateKey), *filter);
        if (const platform::Value* permanent = parameters.find(kTLCSDeviceStatePermanentKey))
            attributes.set(std::string(kRDEventIsPermanentKey), *permanent);
    }
    reportEventWithAttributes(std::move(attributes));
}

void ARDStatusReporter::reportAboutDeviceStateWithName(std::string_view name) {
    if (name.empty()) return;
    auto context = context_.lock();
    auto status = context ? context->deviceStatus() : nullptr;
    if (!status) return;
    if (auto state = status->deviceStateWithName(name)) reportAboutDeviceState(*state);
}

void ARDStatusReporter::reportAboutOpeningConnection() {
    reportAboutDeviceStateWithName(kTLCSDeviceStateOpeningConnectionName);
}

void ARDStatusReporter::reportAboutJobCancelling() { reportAboutDeviceStateWithName(kTLCSDeviceStateCancelingName); }

// Builds the event directly, so it needs no device status. As it is permanent, the next event does
// not withdraw its reason.
void ARDStatusReporter::reportAboutSoftwareCorruption() {
    reportEventWithAttributes({{std::string(kRDEventIPPReasonsKey), platform::Array{"cups-missing-filter-error"}},
                               {std::string(kRDEventJobStateKey), std::string(kTLCSJobStateBlocked)},
                               {std::string(kRDEventSeverityLevelKey), 2},
                               {std::string(kRDEventFilterStateKey), true},
                               {std::string(kRDEventIsPermanentKey), true}});
}

void ARDStatusReporter::reportError(const platform::Error& error) {
    struct Mapping {
        std::string_view domain;
        long long code;
        std::string_view state;
    };
    static constexpr Mapping kMappings[] = {
        {kRDJobSettingsErrorDomain, 0, kTLCSDeviceStateCustomSizesFailedName},
        {kRDJobSettingsErrorDomain, 1, kTLCSDeviceStateCustomSizeFailedName},
        {kRDConnectionErrorDomain, 1, kTLCSDeviceStateConnectionFailedName},
        {kRDConnectionErrorDomain, 2, kTLCSDeviceStateOpenConnectionFailedName},
        {kRDRenderingErrorDomain, 1, kTLCSDeviceStateSoftwareCorruptedFailedName},
        {kRDRenderingErrorDomain, 2, kTLCSDeviceStateSoftwareCorruptedInformativeName},
        {kRDPDLGenerationErrorDomain, 1, kTLCSDeviceStateSoftwareCorruptedInformativeName},
    };
    // The first matching pair wins, and an error that matches none is dropped without a line: the
    // connection domain has entries for codes 1 and 2, nothing for 3.
    for (const Mapping& m : kMappings)
        if (error.domain() == m.domain && error.code() == m.code) return reportAboutDeviceStateWithName(m.state);
}

void ARDStatusReporter::reportPrintingPageWithNumber(std::uint64_t page, std::uint64_t copy) {
    // The casts match "%d"; a 64-bit argument would not.
    ComOrvaneTLCUPSLog("PAGE: ", "%d %d", static_cast<int>(page), static_cast<int>(copy));
}

void ARDStatusReporter::reportProcessingPageWithNumber(std::uint64_t page, std::uint64_t percentage) {
    char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Checked by isProgressFormat: two integer conversions, nothing else.
    std::snprintf(text, sizeof text, processingPageLocalizedFormat_.c_str(), static_cast<int>(page),
                  static_cast<int>(percentage));
#pragma GCC diagnostic pop
    // The text goes out as it is; passing it as an argument keeps its "%" literal.
    ComOrvaneTLCUPSLog("INFO: ", "%s", text);
    ComOrvaneTLCUPSLog("ATTR: ", "job-media-progress=%d", static_cast<int>(percentage));
}

void ARDStatusReporter::clearIPPReasonsIncludingErrors(bool includingErrors) {
    if (!supportsIPPReasons()) return;
    auto context = context_.lock();
    auto status = context ? context->deviceStatus() : nullptr;
    if (!status) return;
    // Goes through the supported reasons whether or not this reporter set them, and leaves those
    // marked as errors unless includingErrors is true.
    for (const auto& reason : status->supportedIPPReasons()) {
        if (reason.isError && !includingErrors) continue;
        if (TLCSIsReasonKeyword(reason.codeName)) ComOrvaneTLCUPSLog("STATE: - ", "%s", reason.codeName.c_str());
    }
}
