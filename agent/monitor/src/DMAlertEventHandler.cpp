/*
 * Prepares printer events for the user's alert and hands them to DMEventStoreHelper.
 * initWithDevice must succeed first; handleEvent then works on m_ParsedEventDetails, the state the
 * steps share. The derived handlers read live device status to drop an event or add details to it,
 * and finish in handleBaseEvent, which looks up the alert's string ID and stores the event. When
 * no status can be read, the filters that look for a more specific cause let the event through,
 * while a media prompt is dropped.
 */
#include "agent/monitor/DMAlertEventHandler.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "agent/monitor/DMEventStoreHelper.h"
#include "agent/monitor/DeviceInfoProvider.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/UserDefaults.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

const std::string S = "com.orvane.printer.state.";
std::string k(std::string_view s) { return std::string(s); }

// Guards the override below. lowInkOverride() does not lock by itself, so its callers must hold
// this mutex for as long as they use the reference.
std::mutex g_lowInkLock;
// An empty optional means that no override is set and the user defaults count. A set without
// members is an override too, and it turns the upgrade text off for all products.
std::optional<std::set<std::string>>& lowInkOverride() {
    static std::optional<std::set<std::string>> products;
    return products;
}

bool contains(const std::vector<std::int64_t>& v, std::int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Brings a state reported either as one integer or as a list into one form: 4 gives {4}, and [4,
// "x", 7] gives {4, 7}. Anything else, null included, gives an empty list, so a contains() test on
// it is false.
std::vector<std::int64_t> numbers(const Value& v) {
    std::vector<std::int64_t> out;
    if (v.isInteger()) out.push_back(v.toInt());
    if (const Array* a = v.array())
        for (const auto& e : *a)
            if (e.isInteger()) out.push_back(e.toInt());
    return out;
}

}  // namespace

// ---- base ----

bool DMAlertEventHandler::initWithDevice(const std::shared_ptr<QzDevice>& device, const std::string& eventID,
                                         const Dictionary& details, const Dictionary& record) {
    // A null device is refused before any member is assigned, so the caller has to check the
    // result before calling handleEvent.
    if (!device) return false;
    m_ParsedEventDetails = details;
    m_DeviceID = device;
    m_DeviceEvent = eventID;
    m_EventDetailsFromSxCF = record;
    return true;
}

std::shared_ptr<ADMServiceInfo> DMAlertEventHandler::serviceInfo() const { return m_DeviceID ? m_DeviceID->serviceInfo() : nullptr; }

// Blocks until the status has arrived or the wait fails. A missing interface and a failed wait
// both come back as null, so callers need just one check. Since it can be slow, several callers
// test the model data first.
std::shared_ptr<ADMStatus> DMAlertEventHandler::status(std::string_view name) const {
    auto s = DeviceInfoProvider::admStatusInterfaceForDevice(serviceInfo(), name);
    if (s && !s->waitForStatus()) return nullptr;
    return s;
}

// Tells whether the model data declares the event, by exact comparison of the whole identifier.
// The filters use it to ignore a general event only on models that have a more specific one. No
// device or no list counts as not declared.
bool DMAlertEventHandler::isEventInSxCF(const std::string& eventID) const {
    Log::WriteToLog("isEventInSxCF");
    auto list = modelEventDetails(m_DeviceID ? m_DeviceID->modelName() : std::nullopt);
    if (!list) return false;
    // An entry is either the bare identifier or a dictionary that carries it under
    // kQzEventInfoEventIDKey; entries of another shape are passed over.
    for (const auto& e : *list) {
        if (e.string() && *e.string() == eventID) return true;
        if (const Dictionary* d = e.dictionary())
            if (const Value* id = d->find(kQzEventInfoEventIDKey); id && id->string() && *id->string() == eventID) return true;
    }
    return false;
}

// Maps an event to the alert types that may describe it, in order of preference: for
// supply.status.missing, singleCartridgeMode is tried before cartridgeMissing. The low-ink event
// is absent because handleBaseEvent treats it separately. An unknown event gets the static empty
// list, so the returned reference stays valid.
const std::vector<std::string>& DMAlertEventHandler::alertTypesByEventID(const std::string& eventID) {
    static const std::map<std::string, std::vector<std::string>> table{
        {S + "supply.status.nearlyexpired", {"cartridgeNearlyExpired"}},
        {S + "supply.installed.nonqz", {"nonQzSupplyDetected"}},
        {S + "supply.installed.nonqz.acknowledge", {"nonQzSupplyDetected"}},
        {S + "supply.installed.previouslyused", {"usedConsumable"}},
        {S + "supply.installed.previouslyused.acknowledge", {"usedConsumable"}},
        {S + "supply.additionalinklevelstatus.lowonink.ostrel.intro", {"cartridgeLow"}},
        {S + "supply.installed.intro.genuine", {"genuineQz"}},
        {S + "devicestatus.traymissingoropen", {"insertOrCloseTray"}},
        {S + "devicestatus.papersizemismatch", {"sizeMismatchInTray"}},
        {S + "devicestatus.subscriptionsuccessful", {"subscriptionSuccessful"}},
        {S + "devicestatus.subscriptioncancellationsuccessful", {"subscriptionCancellationSuccessful"}},
        {S + "devicestatus.outputbinclosed", {"QzDE_OutputBinClosed"}},
        {S + "supply.status.missing", {"singleCartridgeMode", "cartridgeMissing"}},
        {S + "supply.status.outofink", {"replaceCartridgeOut"}},
        {S + "supply.status.failed", {"cartridgeFailure"}},
        {S + "supply.status.verylowonink", {"cartridgeVeryLow"}},
        {S + "supply.installed.wrongtrade", {"insertNonSETUPCartridge"}},
        {S + "supply.installed.counterfeit", {"cartridgeRefilled"}},
        {S + "devicestatus.subscriptionoptionnotset", {"consumableSubscriptionOptionNotSet"}},
        {S + "supply.status.trialconsumablerejected", {"trialConsumableCountExceeded"}},
        {S + "devicestatus.servicestall", {"serviceStationStall"}},
    };
    static const std::vector<std::string> none;
    auto it = table.find(eventID);
    return it == table.end() ? none : it->second;
}

std::set<std::string> DMAlertEventHandler::lowInkUpgradeProducts() {
    {
        // The lock covers just the look at the override and the copy of it; it is released before
        // the user defaults are read.
        std::lock_guard hold(g_lowInkLock);
        if (lowInkOverride()) return *lowInkOverride();
    }
    std::set<std::string> out;
    platform::UserDefaults defaults{std::string(kDMAgentDefaultsDomain)};
    // A missing list leaves the set empty, and entries that are empty or not strings are skipped.
    if (auto list = defaults.arrayForKey(kDMLowInkUpgradeProductsKey))
        for (const auto& v : *list)
            if (v.string() && !v.string()->empty()) out.insert(*v.string());
    return out;
}

// Passing an empty optional removes the override, and the next lookup reads the user defaults
// again.
void DMAlertEventHandler::setLowInkUpgradeProducts(std::optional<std::set<std::string>> products) {
    std::lock_guard hold(g_lowInkLock);
    lowInkOverride() = std::move(products);
}

std::string DMAlertEventHandler::userCountryCode() {
    // The first variable that is set and not empty decides, in the order in which POSIX ranks them
    // for messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string locale(v);
        // Cuts off the encoding and modifier: "en_US.UTF-8" becomes "en_US" and then yields "US".
        // A locale such as "C" has no underscore and yields an empty string, without a look at the
        // remaining variables.
        locale = locale.substr(0, locale.find_first_of(".@"));
        const auto underscore = locale.find('_');
        return underscore == std::string::npos ? std::string() : locale.substr(underscore + 1);
    }
    return {};
}

void DMAlertEventHandler::handleEvent() { handleBaseEvent(); }

// The common last step of the handlers. It looks for an alert of a fitting type on the device,
// adds that type and its string ID to the details, and stores the event. Without alert status most
// events are still stored, just without these two keys.
void DMAlertEventHandler::handleBaseEvent() {
    auto alerts = status("ADMAlertsStatus");
    Dictionary details = m_ParsedEventDetails;
    std::optional<std::pair<std::string, std::string>> pair;
    // Low ink has a single alert type but may need another text. With string ID 65557, country US
    // and a product number in the upgrade set, 65802 is stored; if any of these conditions fails,
    // the device's own ID stays.
    if (m_DeviceEvent == S + "supply.status.lowonink") {
        if (auto id = alerts ? DeviceInfoProvider::stringIDForAlertID("cartridgeLow", alerts.get()) : std::nullopt) {
            std::string stringID = *id;
            if (stringID == "65557" || stringID == "65558" || stringID == "65669") {
                const std::string country = userCountryCode();
                if (country == "US" || country == "CA") {
                    // The product number is asked for last, because it may mean waiting for a
                    // second status that other countries and string IDs do not need.
                    auto device = std::dynamic_pointer_cast<ADMDeviceStatus>(status("ADMDeviceStatus"));
                    auto product = device ? device->productNumber() : std::nullopt;
                    if (product && lowInkUpgradeProducts().count(*product)) stringID = "65802";
                }
            }
            pair.emplace("cartridgeLow", stringID);
        }
    } else {
        // The first type for which the device has a string ID wins, so the order in the table
        // matters.
        for (const auto& type : alertTypesByEventID(m_DeviceEvent)) {
            auto id = alerts ? DeviceInfoProvider::stringIDForAlertID(type, alerts.get()) : std::nullopt;
            if (id) {
                pair.emplace(type, *id);
                break;
            }
        }
        // This event is dropped when no string ID is found, whereas the other events go on to the
        // store without one.
        if (!pair && m_DeviceEvent == S + "devicestatus.outputbinclosed") {
            Log::WriteNSStringToLog("WARNING: Cannot retrieve string ID for alert ID %@ in %s",
                                    {m_DeviceEvent, std::string("-[DMAlertEventHandler handleEvent]")});
            return;
        }
        // These string IDs raise the severity to 3 whatever the event. The test sits in this
        // branch, so low-ink events are not affected.
        if (pair && (pair->second == "65587" || pair->second == "65588" || pair->second == "65567"))
            details.set(k(QzDeviceMonitoringOverriddenSeverityKey), 3);
    }
    // Both keys are written together or not at all. Without a pair, values that a derived handler
    // has already set survive, such as the "mediaPrompt" type or the reserve-mode string ID; their
    // events are not in the table for this reason to hold.
    if (pair) {
        details.set(k(QzDeviceMonitoringAlertProductStatusAlertID), pair->first);
        details.set(k(QzDeviceMonitoringAlertIOReferenceKey), pair->second);
    }
    // Written back before the hand-off, so the member matches what is stored. The call below may
    // block while the user answers a recovery question.
    m_ParsedEventDetails = details;
    (void)DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(m_DeviceEvent, m_DeviceID, m_ParsedEventDetails, 1,
                                                                       m_EventDetailsFromSxCF);
}

// ---- device status ----

bool DMDeviceStatusEventHandler::hasCDTrayEvents() const {
    // One of the two declarations is enough to treat the model as having a CD tray.
    return isEventInSxCF(S + "cdtraystatus.close") || isEventInSxCF(S + "cdprintingstatus.cdmissing");
}

bool DMDeviceStatusEventHandler::isCDTrayOpen() {
    auto trays = std::dynamic_pointer_cast<ADMTraysStatus>(status("ADMTraysStatus"));
    if (!trays) return false;
    // The first tray with the CD name settles the answer; no later tray is looked at. No tray
    // status or no such tray counts as closed.
    for (const auto& id : trays->trayIdentifiers())
        if (trays->trayNameForIdentifier(id) == std::optional<std::string>(std::string(kDMTrayNameCD))) {
            const auto states = trays->trayStatesForIdentifier(id);
            Log::WriteNSStringToLog("CD tray state is %@", {Value(static_cast<std::int64_t>(states.size()))});
            return std::find(states.begin(), states.end(), kDMTrayStateOpen) != states.end();
        }
    return false;
}

bool DMDeviceStatusEventHandler::shouldIgnoreOutOfPaperEventForDevice() {
    // The model data is tested first, so models without CD tray events never wait for the tray
    // status here.
    const bool ignore = hasCDTrayEvents() && isCDTrayOpen();
    Log::WriteNSStringToLog("Should Ignore OutOfPaper Event? [%d] (0:NO, 1:YES)", {static_cast<std::int64_t>(ignore)});
    return ignore;
}

bool DMDeviceStatusEventHandler::shouldIgnorePaperMismatchEventForDevice() {
    bool ignore = false;
    // An open CD tray settles the matter. Otherwise a model that declares a BBC size or type
    // mismatch has its bbcMediaState read, and any value but 0 means the event is ignored.
    if (hasCDTrayEvents() && isCDTrayOpen()) {
        ignore = true;
    } else if (isEventInSxCF(S + "bbcmediastatus.sizemismatch") || isEventInSxCF(S + "bbcmediastatus.typemismatch")) {
        auto device = status("ADMDeviceStatus");
        const std::int64_t bbc = device ? device->valueForFeature(kDMDeviceStateFeature, "bbcMediaState").toInt() : 0;
        Log::WriteNSStringToLog("BBC media state is %d", {bbc});
        ignore = bbc != 0;
    }
    Log::WriteNSStringToLog("Should Ignore PaperMismatch Event? %d (0:NO, 1:YES)", {static_cast<std::int64_t>(ignore)});
    return ignore;
}

bool DMDeviceStatusEventHandler::shouldIgnorePaperJamEventForDevice() {
    bool ignore = false;
    // Applies to models with their own scanner jam event. A scannerState of 4, alone or within a
    // list such as [4, 7], marks the jam as the scanner's, so the paper jam event is ignored.
    if (isEventInSxCF(S + "scanner.jam")) {
        auto device = status("ADMDeviceStatus");
        const Value state = device ? device->valueForFeature(kDMDeviceStateFeature, "scannerState") : Value();
        Log::WriteNSStringToLog("Scanner state is %@", {state});
        ignore = contains(numbers(state), 4);
    }
    Log::WriteNSStringToLog("Should Ignore Paper jam Event? %d (0:NO, 1:YES)", {static_cast<std::int64_t>(ignore)});
    return ignore;
}

bool DMDeviceStatusEventHandler::shouldIgnoreGeneralPrinterErrorEventForDevice() {
    bool ignore = false;
    auto device = status("ADMDeviceStatus");
    const Value photo = device ? device->valueForFeature(kDMDeviceStateFeature, "photoTrayState") : Value();
    // The photo tray comes first: a reported state other than 3 ignores the event and the CD
    // status is not read. With state 3, or none, the CD check below still gets its turn.
    if (isEventInSxCF(S + "phototraystatus.notengaged") && !photo.isNull() && photo.toInt() != 3) {
        Log::WriteNSStringToLog("Photo tray state is %@", {photo});
        ignore = true;
    } else if (hasCDTrayEvents()) {
        auto cd = status("ADMCDPrintingStatus");
        const Value tray = cd ? cd->valueForFeature(kDMCDPrintingFeature, "CDTrayState") : Value();
        const Value printing = cd ? cd->valueForFeature(kDMCDPrintingFeature, "CDPrintingState") : Value();
        Log::WriteNSStringToLog("CD tray state is %@", {tray});
        Log::WriteNSStringToLog("CD printing state is %@", {printing});
        // The tray state takes precedence whenever it is present, even as 0: tray 0 with printing
        // state 2 lets the event through. The printing state counts only when the tray state is
        // null.
        if (!tray.isNull()) ignore = tray.toInt() != 0;
        else if (!printing.isNull()) ignore = printing.toInt() != 0;
    }
    Log::WriteNSStringToLog("Should Ignore GeneralPrinterError Event? %d (0:NO, 1:YES)", {static_cast<std::int64_t>(ignore)});
    return ignore;
}

// Answers true when the event should go on, the opposite sense of the shouldIgnore methods, and as
// a side effect adds the media details to the event.
bool DMDeviceStatusEventHandler::shouldHandleMediaPrompt() {
    auto alerts = std::dynamic_pointer_cast<ADMAlertsStatus>(
        ADMCoreFactory::newStatusFactory()->interfaceForProtocol("ADMAlertsStatus", serviceInfo()));
    if (!alerts || !alerts->waitForStatus()) return false;
    for (const auto& id : alerts->alertsIdentifiers()) {
        // The first mediaPrompt alert decides; if its details are incomplete, later ones are not
        // tried.
        if (alerts->alertTypeForIdentifier(id) != std::optional<std::string>("mediaPrompt")) continue;
        Dictionary copy = m_ParsedEventDetails;
        copy.set(k(QzDeviceMonitoringAlertProductStatusAlertID), "mediaPrompt");
        const Dictionary d = alerts->alertDetailsForIdentifier(id);
        const Value* type = d.find("mediaType");
        const Value* size = d.find("mediaSize");
        const Value* bin = d.find("inputBin");
        // Type, size and bin are needed together. Leaving here discards the copy, so
        // m_ParsedEventDetails never holds a half-filled prompt.
        if (!type || !size || !bin || type->isNull() || size->isNull() || bin->isNull()) return false;
        copy.set(k(QzDeviceMonitoringMediaTypeKey), *type);
        copy.set(k(QzDeviceMonitoringMediaSizeKey), *size);
        copy.set(k(QzDeviceMonitoringInputBinKey), *bin);
        m_ParsedEventDetails = copy;
        return true;
    }
    return false;
}

void DMDeviceStatusEventHandler::handleEvent() {
    Log::WriteToLog("Handle device status events.");
    // Device status events without a filter below keep this false and go straight to the base
    // step.
    bool drop = false;
    if (m_DeviceEvent == S + "devicestatus.paperjam") drop = shouldIgnorePaperJamEventForDevice();
    else if (m_DeviceEvent == S + "devicestatus.papermismatch") drop = shouldIgnorePaperMismatchEventForDevice();
    else if (m_DeviceEvent == S + "devicestatus.outofpaper") drop = shouldIgnoreOutOfPaperEventForDevice();
    else if (m_DeviceEvent == S + "devicestatus.generalprintererror") drop = shouldIgnoreGeneralPrinterErrorEventForDevice();
    else if (m_DeviceEvent == S + "devicestatus.mediaprompt") drop = !shouldHandleMediaPrompt();
    if (!drop) handleBaseEvent();
}

// ---- covers ----

bool DMCoverStatusEventHandler::shouldIgnoreADFDoorOpenEventForDevice() {
    auto device = status("ADMDeviceStatus");
    const Value state = device ? device->valueForFeature(kDMDeviceStateFeature, "scannerState") : Value();
    Log::WriteNSStringToLog("Scanner state is %@", {state});
    // Both conditions must hold: a scannerState containing 7 and a model that declares its own lid
    // event. With just one of them the door event is stored as usual.
    const bool ignore = contains(numbers(state), 7) && isEventInSxCF(S + "scanner.lidopenclose");
    Log::WriteNSStringToLog("Should Ignore ADF door open Event? %d (0:NO, 1:YES)", {static_cast<std::int64_t>(ignore)});
    return ignore;
}

void DMCoverStatusEventHandler::handleEvent() {
    Log::WriteToLog("Handle cover status events.");
    const Value* cover = m_ParsedEventDetails.find(QzDeviceMonitoringCoverIDKey);
    // Only the ADF cover leads to the filter and its wait for device status. Other covers, and
    // details without a cover name, go to the base step.
    if (cover && cover->string() && *cover->string() == kDMADFCoverName && shouldIgnoreADFDoorOpenEventForDevice()) return;
    handleBaseEvent();
}

// ---- ink subscription ----

void DMCartwiseEventHandler::handleEvent() {
    Log::WriteToLog("Handle cartwise event...");
    // Each row holds the event, its log line and the alert type that must be present on the
    // device.
    static const std::vector<std::tuple<std::string, std::string, std::string>> table{
        {S + "devicestatus.subscribedpageslow", "subscribedPagesLow event", "subscribedPagesLow"},
        {S + "devicestatus.subscribedpagesverylow", "subscribedPagesveryLow event", "subscribedPagesVeryLow"},
        {S + "devicestatus.subscribedpagesout", "subscribedPagesOut event", "subscribedPagesOut"},
        {S + "devicestatus.subscriptionimportantmessageavailable", "subscriptionImportantMessageAvailable event",
         "subscriptionImportantMessageAvailable"},
    };
    for (const auto& [event, line, type] : table)
        if (m_DeviceEvent == event) {
            Log::WriteToLog(line.c_str());
            return handleCartwiseEventWithAlertID(type);
        }
    // An event that is neither in the table nor this one ends here without being stored.
    if (m_DeviceEvent == S + "devicestatus.attentionneeded.inreservemode") {
        Log::WriteToLog("inReserveMode event");
        handleReserveModeEvent();
    }
}

void DMCartwiseEventHandler::handleCartwiseEventWithAlertID(const std::string& type) {
    auto alerts = status("ADMAlertsStatus");
    Dictionary copy = m_ParsedEventDetails;
    std::optional<std::string> found;
    // Stops at the first alert of the wanted type; the checks below look at that alert alone.
    for (const auto& id : DeviceInfoProvider::alertIdentifiersForStatus(alerts.get())) {
        auto t = DeviceInfoProvider::alertTypeForIdentifier(id, alerts.get());
        Log::WriteNSStringToLog("Alert type [%@] for identifier[%@]", {t ? Value(*t) : Value(), id});
        if (t == std::optional<std::string>(type)) {
            found = id;
            break;
        }
    }
    // Without a matching alert on the device there is nothing to report, so the event is ignored.
    bool ignore = !found;
    if (found && type == "subscriptionImportantMessageAvailable") {
        // An important message needs both severity and localisation ID. They are taken from the
        // alert here because handleBaseEvent has no table row for this event.
        auto severity = DeviceInfoProvider::alertSeverityForIdentifier(*found, alerts.get());
        auto loc = DeviceInfoProvider::alertLocalizationIDForIdentifier(*found, alerts.get());
        if (severity && loc) {
            copy.set(k(QzDeviceMonitoringAlertSeverityKey), *severity);
            copy.set(k(QzDeviceMonitoringAlertIOReferenceKey), *loc);
        } else {
            ignore = true;
        }
    } else if (found) {
        // The page-count events are kept only with one of two subscription errors:
        // subscribedPagesLow with the not-connected error stores "notConnected", while no error or
        // another one drops the event.
        auto error = DeviceInfoProvider::alertSubscriptionErrorForIdentifier(*found, alerts.get());
        if (error == std::optional<std::string>(std::string(kDMSubscriptionErrorNotConnected)))
            copy.set(k(QzDeviceMonitoringSubscriptionErrorKey), "notConnected");
        else if (error == std::optional<std::string>(std::string(kDMSubscriptionErrorAccountProblem)))
            copy.set(k(QzDeviceMonitoringSubscriptionErrorKey), "accountProblem");
        else
            ignore = true;
    }
    Log::WriteNSStringToLog("Should ignore [%@] event? [%d]  (0: NO; 1: YES)", {m_DeviceEvent, static_cast<std::int64_t>(ignore)});
    // Returning before the assignment leaves m_ParsedEventDetails untouched by an ignored event.
    if (ignore) return;
    m_ParsedEventDetails = copy;
    handleBaseEvent();
}

// Picks the severity from the string ID: "65618" gives 3, while an unlisted ID or the empty string
// gives 1.
std::int64_t DMCartwiseEventHandler::reserveModeSeverityForStringID(const std::string& stringID) {
    static const std::set<std::string> high{"65618", "65619", "65696", "65697", "65785", "65786"};
    return high.count(stringID) ? 3 : 1;
}

// Second source for the reserve-mode string ID, used when the alert has none. It takes the first
// inReserveMode entry whose stringID is a string and passes over entries without one.
std::optional<std::string> DMCartwiseEventHandler::retrieveStatusStringID() {
    // The product-status tree (IXDMProductStatusDyn) as the device status carries it.
    auto device = status("ADMDeviceStatus");
    const Value list = device ? device->valueForFeature(kDMProductStatusFeature) : Value();
    if (const Array* a = list.array())
        for (const auto& entry : *a)
            if (entry["statusCategory"].stringOr() == "inReserveMode")
                if (const std::string* id = entry["stringID"].string()) return *id;
    return std::nullopt;
}

void DMCartwiseEventHandler::handleReserveModeEvent() {
    auto alerts = status("ADMAlertsStatus");
    auto supplies = status("ADMSuppliesStatus");
    Dictionary copy = m_ParsedEventDetails;
    Array colors;
    Dictionary selectability;
    // Goes through all inReserveMode alerts, since several supplies can be affected at once.
    // Alerts for cyan and magenta end as one event with two colours.
    for (const auto& id : DeviceInfoProvider::alertIdentifiersForStatus(alerts.get())) {
        if (DeviceInfoProvider::alertTypeForIdentifier(id, alerts.get()) != std::optional<std::string>("inReserveMode")) continue;
        // The first alert sets the reference, and its presence keeps later alerts from replacing
        // it. Details that arrive with a reference keep it, and severity and alert type are then
        // not set here.
        if (!copy.find(QzDeviceMonitoringAlertIOReferenceKey)) {
            auto stringID = DeviceInfoProvider::alertLocalizationIDForIdentifier(id, alerts.get());
            if (!stringID) stringID = retrieveStatusStringID();
            // If neither source has a string ID, the empty string is stored as the reference and
            // the severity becomes 1.
            const std::string sid = stringID.value_or("");
            copy.set(k(QzDeviceMonitoringOverriddenSeverityKey), reserveModeSeverityForStringID(sid));
            copy.set(k(QzDeviceMonitoringAlertIOReferenceKey), sid);
            copy.set(k(QzDeviceMonitoringAlertProductStatusAlertID), "inReserveMode");
        }
        auto* a = dynamic_cast<ADMAlertsStatus*>(alerts.get());
        const Dictionary alertDetails = a ? a->alertDetailsForIdentifier(id) : Dictionary{};
        const Value* color = alertDetails.find("supplyColorName");
        // An alert without a colour name adds nothing to the two collections. A colour reported
        // twice appears twice in the list but once in the dictionary.
        if (color && color->string()) {
            colors.emplace_back(*color->string());
            // Stays empty when the supply or its selectability number cannot be found, so each
            // listed colour still has an entry.
            std::string number;
            if (auto supply = DeviceInfoProvider::supplyIdentifierForColor(*color->string(), supplies.get()))
                if (auto* s = dynamic_cast<ADMSuppliesStatus*>(supplies.get()))
                    number = s->supplyConsumableInfoForIdentifier(*supply)["selectabilityNumber"].stringOr();
            selectability.set(*color->string(), number);
        }
    }
    // Both keys are set even when no alert matched; the event is then stored with an empty list
    // and an empty dictionary.
    copy.set(k(QzDeviceMonitoringSupplyColorNameKey), Value(colors));
    copy.set(k(QzDeviceMonitoringSupplySelectabilityNumberKey), Value(selectability));
    m_ParsedEventDetails = copy;
    handleBaseEvent();
}
