/*
 * Writes the text of a supply alert mail for one event. The constructor uses the event's source to
 * find a device record; eventMail then joins names, summary, detail, part number, page estimate
 * and web address, filling tokens in localized templates. The parts are worked out on first use
 * and cached, so the first eventMail call may wait for the device while later ones do not. Without
 * an event or a device the text is still built, with the affected parts blank, marked unknown or
 * left out.
 */
#include "email-alerts/QzInkLevelAlert.h"

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "email-alerts/QzEmailAlertConstants.h"
#include "email-alerts/QzEmailDeviceServiceInfo.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringTable.h"

namespace {

using Log = QzAlerts_ActivityLogger;
constexpr std::string_view kPrefix = "com.orvane.printer.state.supply.";

// Continues after the inserted text, so a replacement that contains the token is not expanded
// again. The token must not be empty: it would match at each position and the loop would not end.
void replaceAll(std::string& s, std::string_view token, std::string_view with) {
    for (std::size_t at = 0; (at = s.find(token, at)) != std::string::npos; at += with.size()) s.replace(at, token.size(), with);
}

std::string stringValue(const QzEvent& e, std::string_view key) {
    const platform::Value& v = e.valueForKey(key);
    return v.string() ? *v.string() : std::string();
}

// Gives nullopt when there is no record, no supplies interface, no supply of a matching colour or
// no page count. approximatePagesInfo shows all of these as unknown.
std::optional<long long> pagesFromPrinter(const std::shared_ptr<ADMServiceInfo>& record, const platform::Array& colors) {
    auto factory = ADMCoreFactory::newStatusFactory();
    auto supplies = factory && record ? factory->interfaceForProtocol<ADMSuppliesStatus>(record) : nullptr;
    if (!supplies) return std::nullopt;
    const auto id = QzInkLevelAlert::matchingSupplyIdentifier(
        supplies->suppliesIdentifiers(), [&](const std::string& i) { return supplies->supplyColorNameForIdentifier(i); },
        colors);
    if (!id) return std::nullopt;  // nothing matches: not asked
    Log::WriteNSStringToLog("Matching supply identifier is [%@]", {*id});
    const auto pages = supplies->supplyRemainingPagesForIdentifier(*id);
    return pages ? std::optional<long long>(*pages) : std::nullopt;
}

}  // namespace

QzInkLevelAlert::QzInkLevelAlert(std::shared_ptr<QzEvent> event) : QzInkLevelAlert(std::move(event), Options{}) {}

QzInkLevelAlert::QzInkLevelAlert(std::shared_ptr<QzEvent> event, Options options)
    : event_(std::move(event)), options_(std::move(options)) {
    // An empty folder means the installed one; it has to be filled in before localized reads a
    // template.
    if (options_.stringsFolder.empty()) options_.stringsFolder = platform::paths::data() + "/email-alerts";
    if (event_) setDeviceServiceInfoForEvent();
}

QzInkLevelAlert::~QzInkLevelAlert() = default;

// Leaves device_ null when the source, its identifier, its URI or the record is missing. The mail
// then has no host name and no web address, and its page count is unknown.
void QzInkLevelAlert::setDeviceServiceInfoForEvent() {
    const auto& source = event_->source();
    if (!source || source->identifier().empty()) return;
    const auto uris = options_.urisForDevice ? options_.urisForDevice(source->identifier())
                                             : QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(source->identifier());
    // Only the first URI is used; a missing list and an empty one both become an empty string.
    const std::string first = uris && !uris->empty() ? uris->front() : std::string();
    Log::WriteNSStringToLog("Device Uri for event is = %@", {first});
    if (first.empty()) return;
    platform::Dictionary spec{{std::string(kURIProp), first}};
    // The model name is left out of the spec when it is empty, instead of being passed as a blank
    // value.
    if (!source->name().empty()) spec.set(std::string(kModelNameProp), source->name());
    auto record = ADMServiceInfo::serviceInfoWithSpec(spec);
    if (!record) return;
    device_ = options_.deviceRecord ? options_.deviceRecord(std::move(record))
                                    : QzEmailDeviceServiceInfo::withService(std::move(record));
}

// Sorts the event class by what follows the common prefix, which picks the templates for summary
// and detail. For example, the prefix followed by "status.outofink" gives Out. A class not listed
// gives None, and both texts stay empty.
QzInkLevelAlert::Group QzInkLevelAlert::group() const {
    if (!event_) return Group::None;
    const std::string& id = event_->classID();
    if (id.rfind(kPrefix, 0) != 0) return Group::None;
    const std::string_view rest = std::string_view(id).substr(kPrefix.size());
    // The whole rest must be equal. A search for "lowonink" would also hit "verylowonink" and
    // choose the wrong text.
    for (auto c : {"status.lowonink", "additionalinklevelstatus.lowonink.ostrel", "additionalinklevelstatus.lowonink.ostrel.intro",
                   "additionalinklevelstatus.lowonink.intro"})
        if (rest == c) return Group::Low;
    for (auto c : {"additionalinklevelstatus.verylowonink.ostrel", "additionalinklevelstatus.verylowonink.ostrel.intro",
                   "status.verylowonink"})
        if (rest == c) return Group::VeryLow;
    for (auto c : {"additionalinklevelstatus.outofink.ostrel.intro", "additionalinklevelstatus.outofink.ostrel", "status.outofink"})
        if (rest == c) return Group::Out;
    return Group::None;
}

std::string QzInkLevelAlert::localized(std::string_view key) const {
    return platform::StringTable::load(options_.stringsFolder, "Localizable").text(key);
}

// Tests the class constants, while group() tests suffixes. A class added here needs its suffix
// there as well, or the mail goes out with an empty subject.
bool QzInkLevelAlert::canSupportEmailAlert() const {
    if (!event_) return false;
    const std::string& id = event_->classID();
    return id == kQzSupplyLowClass || id == kQzSupplyVeryLowClass || id == kQzSupplyOutClass;
}

// Both ink types share one word. Other types give an empty string, which then stands in for the
// supply type in the summary and detail.
std::string QzInkLevelAlert::supplyType() const {
    const std::string type = event_ ? stringValue(*event_, QzDeviceMonitoringSupplyTypeKey) : std::string();
    if (type == "ink" || type == "inkcartridge") return localized("Cartridge");
    if (type == "tonercartridge") return localized("Toner");
    return {};
}

// The first colour names the supply, even when the event lists several; the page lookup compares
// against the whole list.
std::string QzInkLevelAlert::supplyColor() const {
    if (!event_) return {};
    const platform::Array* colors = event_->valueForKey(QzDeviceMonitoringSupplyColorNameKey).array();
    if (!colors || colors->empty() || !(*colors)[0].string()) return {};
    return localized(*(*colors)[0].string());
}

std::string QzInkLevelAlert::supplyName() const { return supplyColor() + " " + supplyType(); }

// With selectability number "64" and part number "X12" the result is "64 (X12)". With one of them
// it is that one alone, and with neither nullopt.
std::optional<std::string> QzInkLevelAlert::supplyPartNumber() const {
    if (!event_) return std::nullopt;
    const std::string selectability = stringValue(*event_, QzDeviceMonitoringSupplySelectabilityNumberKey);
    const std::string part = stringValue(*event_, QzDeviceMonitoringSupplyPartNumberKey);
    if (!selectability.empty() && !part.empty()) return selectability + " (" + part + ")";
    if (!selectability.empty()) return selectability;
    if (!part.empty()) return part;
    return std::nullopt;
}

// The summary is both the mail's subject and a line of its body; caching it keeps the two the
// same.
const std::string& QzInkLevelAlert::alertSummary() {
    if (!summary_) {
        const Group g = group();
        std::string s = g == Group::Low       ? localized("<NAME_SUPPLY> Low")
                        : g == Group::VeryLow ? localized("<NAME_SUPPLY> Very Low")
                        : g == Group::Out     ? localized("Replace <NAME_SUPPLY>")
                                              : std::string();
        replaceAll(s, "<NAME_SUPPLY>", supplyName());
        summary_ = std::move(s);
    }
    return *summary_;
}

const std::string& QzInkLevelAlert::alertDetail() {
    if (!detail_) {
        const Group g = group();
        std::string s = g == Group::Low       ? localized("LowOnInkMessage")
                        : g == Group::VeryLow ? localized("VeryLowOnInkMessage")
                        : g == Group::Out     ? localized("OutOfInkMessage")
                                              : std::string();
        replaceAll(s, "<SUPPLY_TYPE>", supplyType());
        detail_ = std::move(s);
    }
    return *detail_;
}

const std::string& QzInkLevelAlert::orderSupply() {
    // A supply without either number shows the label alone.
    if (!order_) order_ = localized("Order Genuine Qz Part:") + " " + supplyPartNumber().value_or("");
    return *order_;
}

// Keeps an unknown count apart from zero: no value gives ": ?", 0 gives ": --" and 1200 gives "*:
// 1200". The text replaces the <APR> token.
std::string QzInkLevelAlert::pagesValueText(std::optional<long long> pages) {
    if (!pages) return ": ?";
    if (*pages == 0) return ": --";
    return platform::formatC("*: %lld", *pages);
}

// Returns the first identifier whose colour equals one of the given colours, case included, so the
// order of the identifiers decides between several matches. Identifiers without a colour are
// passed over, and an empty colour list matches nothing.
std::optional<std::string> QzInkLevelAlert::matchingSupplyIdentifier(
    const std::vector<std::string>& identifiers, const std::function<std::optional<std::string>(const std::string&)>& colorOf,
    const platform::Array& colors) {
    for (const auto& id : identifiers) {
        const auto color = colorOf(id);
        if (!color) continue;
        for (const platform::Value& c : colors)
            if (c.string() && *c.string() == *color) return id;
    }
    return std::nullopt;
}

const std::string& QzInkLevelAlert::approximatePagesInfo() {
    if (!pages_) {
        std::optional<long long> pages;
        if (device_ && event_) {
            const platform::Array* colors = event_->valueForKey(QzDeviceMonitoringSupplyColorNameKey).array();
            // Stands in when the event has no colour array; pagesFromPrinter then finds no match
            // and does not ask for pages.
            const platform::Array none;
            pages = options_.remainingPages ? options_.remainingPages(device_->serviceInfo(), colors ? *colors : none)
                                            : pagesFromPrinter(device_->serviceInfo(), colors ? *colors : none);
        }
        std::string s = localized("ApproxiamtePagesRemainingInfo");
        replaceAll(s, "<APR>", pagesValueText(pages));
        pages_ = std::move(s);
    }
    return *pages_;
}

// The cache is an optional inside an optional: the outer one tells whether the line was worked
// out, the inner one whether there is a line. That way "no address" is remembered too.
const std::optional<std::string>& QzInkLevelAlert::deviceInfo() {
    if (!deviceInfo_) {
        // May block while the device is resolved. The device object keeps the parameters, so
        // networkName and this method share one wait.
        const auto domain = device_ ? device_->bonjourDomainName() : std::nullopt;
        deviceInfo_ = domain ? std::optional<std::string>(localized("DeviceInfo") + " http://" + *domain) : std::nullopt;
    }
    return *deviceInfo_;
}

std::optional<std::string> QzInkLevelAlert::networkName() { return device_ ? device_->deviceHostName() : std::nullopt; }

// Fills in subject and content only; QzMailManager::mailForQzEvent adds the recipients and the
// fields needed to undo the record.
QzMail QzInkLevelAlert::eventMail() {
    QzMail mail;
    mail.subject = alertSummary();
    if (!content_) {
        std::string c = event_ && event_->source() ? event_->source()->name() : std::string();
        // Present only for network devices that gave a name, so a USB printer's mail goes from the
        // source name straight to the summary.
        if (auto name = networkName()) c += "\n" + *name;
        c += "\n\n" + alertSummary() + "\n" + alertDetail() + "\n\n" + orderSupply();
        c += "\n\n" + approximatePagesInfo();  // always present
        if (const auto& line = deviceInfo()) c += "\n\n" + *line + "\n\n" + localized("ThanksString");
        else c += "\n\n" + localized("ThanksString");
        content_ = std::move(c);
    }
    mail.content = *content_;
    return mail;
}
