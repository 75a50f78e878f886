/*
 * Decides how a supply event is reported and completes its details before handleBaseEvent takes
 * over. handleEvent picks the path from the event name: genuine supplies, support messages, events
 * with a fixed alert ID, and the rest, which are dropped if more specific events explain them. The
 * steps pass their results on through m_ParsedEventDetails, so changes to it must come before the
 * call to handleBaseEvent. Genuine cartridges are also tracked by serial number in the shared
 * QzSupplyInfoProvider, so that one alert can stand for a series of events.
 */
#include <algorithm>
#include <tuple>

#include "agent/monitor/DMAlertEventHandler.h"
#include "agent/monitor/DeviceInfoProvider.h"
#include "agent/monitor/QzSupplyInfoProvider.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

const std::string S = "com.orvane.printer.state.";
std::string k(std::string_view s) { return std::string(s); }

Value stringList(const std::vector<std::string>& list) {
    Array a;
    for (const auto& s : list) a.emplace_back(s);
    return Value(std::move(a));
}

bool has(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::int32_t DMSuppliesStatusEventHandler::supplyTypeFromString(const std::string& type) { return QzSupplyTypeFromString(type); }

// Accepts a list of colors or a single string. Entries that are not strings are left out, and a
// missing key gives an empty list.
std::vector<std::string> DMSuppliesStatusEventHandler::detailColors() const {
    std::vector<std::string> out;
    if (const Value* v = m_ParsedEventDetails.find(QzDeviceMonitoringSupplyColorNameKey)) {
        if (const Array* a = v->array()) {
            for (const auto& c : *a)
                if (c.string()) out.push_back(*c.string());
        } else if (v->string()) {
            out.push_back(*v->string());
        }
    }
    return out;
}

std::string DMSuppliesStatusEventHandler::detailType() const {
    const Value* v = m_ParsedEventDetails.find(QzDeviceMonitoringSupplyTypeKey);
    return v ? v->stringOr() : std::string();
}

// Finds the supplies whose type and color both match the event. A supply without a color is not
// returned, whatever its type.
std::vector<std::string> DMSuppliesStatusEventHandler::suppliesIdentifiersForColors(const std::vector<std::string>& colors,
                                                                                    const std::string& type,
                                                                                    const ADMStatus* supplies) const {
    std::vector<std::string> out;
    const std::int32_t code = supplyTypeFromString(type);
    for (const auto& id : DeviceInfoProvider::suppliesIdentifiersForStatus(supplies)) {
        const std::int32_t t = DeviceInfoProvider::supplyTypeForIdentifier(id, supplies);
        // The name tonercartridge also matches supplies reported as plain toner, even if
        // supplyTypeFromString gives it another code.
        if (t != code && !(type == "tonercartridge" && t == kQzSupplyTypeToner)) continue;
        auto color = DeviceInfoProvider::supplyColorForIdentifier(id, supplies);
        if (color && has(colors, *color)) out.push_back(id);
    }
    return out;
}

// Print heads are not counted: 4 cartridges and 1 print head give 4. handleGenuineSupplyEvent
// compares this with the number of recorded supplies.
std::uint32_t DMSuppliesStatusEventHandler::supportedSuppliesCount() {
    auto supplies = status("ADMSuppliesStatus");
    std::uint32_t n = 0;
    for (const auto& id : DeviceInfoProvider::suppliesIdentifiersForStatus(supplies.get()))
        if (DeviceInfoProvider::supplyTypeForIdentifier(id, supplies.get()) != kQzSupplyTypePrintHead) ++n;
    Log::WriteNSStringToLog("Total number of supplies slot [%d]", {static_cast<std::int64_t>(n)});
    return n;
}

std::optional<std::string> DMSuppliesStatusEventHandler::selectabilityNumberForSupplyIdentifier(const std::string& id,
                                                                                                const ADMStatus* supplies) const {
    const auto* s = dynamic_cast<const ADMSuppliesStatus*>(supplies);
    if (!s) return std::nullopt;
    const Dictionary info = s->supplyConsumableInfoForIdentifier(id);
    const Value* n = info.find("selectabilityNumber");
    std::optional<std::string> out;
    if (n && n->string()) out = *n->string();
    Log::WriteNSStringToLog("Supply selectability number for identifier,[%@] is [%@]", {id, out ? Value(*out) : Value()});
    return out;
}

// Returns colors, not identifiers. The record of the current event names the feature and property
// to read for each supply; without a record or status the list is empty.
std::vector<std::string> DMSuppliesStatusEventHandler::installedGenuineSuppliesForStatus(const ADMStatus* supplies) const {
    std::vector<std::string> out;
    auto record = modelEventInfoForEventID(m_DeviceID ? m_DeviceID->modelName() : std::nullopt, m_DeviceEvent);
    Log::WriteNSStringToLog("EventData from plist %@", {record ? Value(*record) : Value()});
    if (!record || !supplies) return out;
    const std::string feature = Value(*record)[kQzEventInfoFeatureKey].stringOr();
    const std::string property = Value(*record)[kQzEventInfoPropertyKey].stringOr();
    for (const auto& id : DeviceInfoProvider::suppliesIdentifiersForStatus(supplies)) {
        const Value v = supplies->valueForFeature(feature, property, id);
        const Array* a = v.array();
        // The value must be an array holding the integer 2: [1, 2] passes, while [1, 3] and a bare
        // 2 do not. A match without a color is skipped.
        if (a && std::any_of(a->begin(), a->end(), [](const Value& x) { return x.isInteger() && x.toInt() == 2; }))
            if (auto color = DeviceInfoProvider::supplyColorForIdentifier(id, supplies)) out.push_back(*color);
    }
    return out;
}

void DMSuppliesStatusEventHandler::handleEvent() {
    Log::WriteToLog("Handle supplies status events.");
    Log::WriteNSStringToLog("Event to be handled [%@]", {m_DeviceEvent});
    // Each row holds the event name, the log line and the alert ID passed to
    // handleEventWithAlertID. Names must match exactly, including case.
    static const std::vector<std::tuple<std::string, std::string, std::string>> table{
        {S + "supply.installed.genuineqzsuppliesforanotherprinter", "Handle genuine Qz supplies for another printer event",
         "genuineQzSuppliesForAnotherPrinter"},
        {S + "supply.installed.antitheft", "Handle Anti theft supply detected event", "antiTheftEnabledSupplyDetected"},
        {S + "supply.status.verylowonink", "Handle cartridge very low event", "cartridgeVeryLow"},
        {S + "supply.status.outofink", "Handle cartridge out of ink event", "replaceCartridgeOut"},
        {S + "supply.status.alteredNotEnabled", "Handle AlteredNotEnabled event", "cartridgeAlteredNotEnabled"},
    };
    if (m_DeviceEvent == S + "supply.installed.genuineqz") {
        Log::WriteToLog("Handle genuine Qz event");
        return handleGenuineSupplyEvent();
    }
    if (m_DeviceEvent == S + "supply.installed.supportmessage") {
        Log::WriteToLog("Handle support message event");
        return handleSupportMessageEvent();
    }
    for (const auto& [event, line, type] : table)
        if (m_DeviceEvent == event) {
            Log::WriteToLog(line.c_str());
            return handleEventWithAlertID(type);
        }
    // Besides deciding, this call may shorten the color list in m_ParsedEventDetails, so it has to
    // run before handleBaseEvent.
    if (shouldIgnoreSupplyEvent()) return;
    Log::WriteToLog("Used/Incorrect/incorrectly installed/failed/secure-upgrade failed supply event");
    handleBaseEvent();
}

// Adds the alert ID and its string ID to the details and passes the event on. If no string ID is
// found for the type, the event goes on with its details unchanged.
void DMSuppliesStatusEventHandler::handleEventWithAlertID(const std::string& type) {
    auto alerts = status("ADMAlertsStatus");
    auto stringID = alerts ? DeviceInfoProvider::stringIDForAlertID(type, alerts.get()) : std::nullopt;
    if (stringID) {
        // These two string IDs end the handling, so no event reaches handleBaseEvent.
        if (*stringID == "65801" || *stringID == "65805") return;
        Dictionary copy = m_ParsedEventDetails;
        copy.set(k(QzDeviceMonitoringAlertProductStatusAlertID), type);
        copy.set(k(QzDeviceMonitoringAlertIOReferenceKey), *stringID);
        // DMEventStoreHelper applies a number under this key as the severity of the stored event
        // and does not store it as a value.
        if (*stringID == "65796") copy.set(k(QzDeviceMonitoringOverriddenSeverityKey), 0);
        // For genuine supplies the unique IDs are added by color, limited to the colors named in
        // the event. The key is left out when no supply gives an ID.
        if (type == "genuineQz") {
            auto supplies = status("ADMSuppliesStatus");
            const auto colors = detailColors();
            Dictionary unique;
            if (auto* s = dynamic_cast<ADMSuppliesStatus*>(supplies.get()))
                for (const auto& id : s->suppliesIdentifiers()) {
                    auto color = DeviceInfoProvider::supplyColorForIdentifier(id, s);
                    if (!color || !has(colors, *color)) continue;
                    const std::string uid = s->valueForFeature(kDMSupplyFeature, "uniqueID", id).stringOr();
                    if (!uid.empty()) unique.set(*color, uid);
                }
            if (!unique.empty()) copy.set(k(QzDeviceMonitoringSupplyUniqueIdentifiers), Value(unique));
        }
        m_ParsedEventDetails = copy;
    }
    handleBaseEvent();
}

// A count of 1 is recorded and reported directly, and a missing or lower count ends the handling.
// For larger counts the recorded supplies decide: only if there are as many as the printer has
// slots are cartridges handled one by one, otherwise handleMultipleCartridgesEvent reports them
// together.
void DMSuppliesStatusEventHandler::handleGenuineSupplyEvent() {
    Log::WriteToLog("Handle genuine Qz supply installed event");
    const auto colors = detailColors();
    Log::WriteNSStringToLog("Color list %@", {stringList(colors)});
    const std::string color = colors.empty() ? std::string() : colors.front();
    const Value* count = m_ParsedEventDetails.find(QzDeviceMonitoringSupplyCountKey);
    const std::int64_t n = count ? count->toInt() : 0;
    Log::WriteNSStringToLog("Installed supply count [%d]", {n});
    const std::string serial = m_DeviceID->serialNumber().value_or("");
    auto& record = QzSupplyInfoProvider::sharedSupplyInfoProvider();
    if (n == 1) {
        Log::WriteToLog("Single cartridge installed");
        record.trackSupplyInfo(color, serial);
        return handleEventWithAlertID("genuineQz");
    }
    if (n < 1) return;
    Log::WriteToLog("More than one genuine supply installed");
    auto installed = record.installedSuppliesForDevice(serial);
    Log::WriteNSStringToLog("Previously installed genuine Qz supplies [Read from plist] are %@",
                            {installed ? stringList(*installed) : Value()});
    if (!installed) {
        Log::WriteToLog("Info not present in the plist");
        return handleMultipleCartridgesEvent();
    }
    if (installed->size() != supportedSuppliesCount()) return handleMultipleCartridgesEvent();
    Log::WriteToLog("Slot count is equal to the installed cartridge count: Display per cartridge event");
    const auto current = record.currntlyInstalledSuppliesForDevice(serial).value_or(std::vector<std::string>{});
    Log::WriteNSStringToLog("supplyList %@", {stringList(current)});
    // Entries here are colors noted by handleMultipleCartridgesEvent when it reported them
    // together. With cyan and magenta listed, an event for cyan removes cyan and ends without an
    // alert; an event for another color ends silently as well.
    if (!current.empty()) {
        for (const auto& entry : current) {
            if (entry == color) record.removeCurrentyInstalledSupply(color, serial);
            else Log::WriteToLog("Dont display alert");
        }
        return;
    }
    m_ParsedEventDetails.set(k(QzDeviceMonitoringSupplyCountKey), 1);
    handleEventWithAlertID("genuineQz");
}

// Reports several cartridges with one event and keeps the events that follow for the same
// cartridges silent. With black, cyan and magenta installed and black first, cyan and magenta are
// noted and one event names the three colors. The event for cyan then finds its note, removes it
// and raises nothing, and so does the one for magenta.
void DMSuppliesStatusEventHandler::handleMultipleCartridgesEvent() {
    Log::WriteToLog("Single event with multiple cartridges info added to Corvid");
    auto supplies = status("ADMSuppliesStatus");
    const auto genuine = installedGenuineSuppliesForStatus(supplies.get());
    Log::WriteNSStringToLog("Currently installed genuine supplies list [%@]", {stringList(genuine)});
    const auto colors = detailColors();
    const std::string color = colors.empty() ? std::string() : colors.front();
    const std::string serial = m_DeviceID->serialNumber().value_or("");
    auto& record = QzSupplyInfoProvider::sharedSupplyInfoProvider();
    if (!colors.empty()) record.trackSupplyInfo(color, serial);
    // This snapshot is not refreshed when the loop below adds notes, so the later check sees the
    // state before this event.
    const auto current = record.currntlyInstalledSuppliesForDevice(serial).value_or(std::vector<std::string>{});
    if (!current.empty()) {
        Log::WriteToLog("We do have entries in the currently installed plist");
    } else {
        Log::WriteToLog("We do not have entries in the currently installed plist");
        for (const auto& g : genuine) {
            // The color being reported now must not be noted, or its next event would be taken as
            // already reported.
            if (g == color) continue;
            Log::WriteNSStringToLog("##supplyColor %@", {g});
            record.currentlyInstalledSupply(g, serial);
            Log::WriteNSStringToLog("Add the color %@ to the plist", {g});
        }
    }
    Log::WriteNSStringToLog("##Supply list [%@]", {stringList(current)});
    if (has(current, color)) {
        record.removeCurrentyInstalledSupply(color, serial);
    } else {
        Dictionary copy = m_ParsedEventDetails;
        copy.set(k(QzDeviceMonitoringSupplyColorNameKey), stringList(genuine));
        Dictionary numbers;
        // Keyed by color. A supply without a selectability number gets an empty string, and a
        // color with no supply behind it gets no entry.
        for (const auto& g : genuine)
            if (auto id = DeviceInfoProvider::supplyIdentifierForColor(g, supplies.get()))
                numbers.set(g, selectabilityNumberForSupplyIdentifier(*id, supplies.get()).value_or(""));
        copy.set(k(QzDeviceMonitoringSupplySelectabilityNumberKey), Value(numbers));
        m_ParsedEventDetails = copy;
        handleEventWithAlertID("genuineQz");
    }
    Log::WriteNSStringToLog("Supply list after adding [%@]",
                            {stringList(record.currntlyInstalledSuppliesForDevice(serial).value_or(std::vector<std::string>{}))});
}

// Collects the messages of the supplies that match the event's colors and type. The changes are
// made on a copy and taken over only if at least one message has a value; otherwise no event goes
// out and m_ParsedEventDetails stays as it was.
void DMSuppliesStatusEventHandler::handleSupportMessageEvent() {
    auto supplies = status("ADMSuppliesStatus");
    const auto ids = suppliesIdentifiersForColors(detailColors(), detailType(), supplies.get());
    Dictionary copy = m_ParsedEventDetails;
    Dictionary values;
    for (const auto& id : ids) {
        const auto messages = DeviceInfoProvider::supportMessageForIdentifier(id, supplies.get());
        if (messages.empty()) continue;
        copy.set(k(QzDeviceMonitoringSupplySupportMessageTypeKey), stringList(messages));
        for (const auto& m : messages)
            if (auto v = DeviceInfoProvider::valueForSupportMessage(m, id, supplies.get())) values.set(m, *v);
        if (!values.empty()) copy.set(k(QzDeviceMonitoringSupplySupportMessageValueKey), Value(values));
    }
    if (values.empty()) return;
    m_ParsedEventDetails = copy;
    handleBaseEvent();
}

// Removes each color whose trouble is told by a more specific event, and ignores the event when no
// color is left. Take an incorrect-supply event for cyan and magenta where only cyan has substate
// 6: if isEventInSxCF accepts the wrong-region event, cyan is removed and the event goes on for
// magenta alone.
bool DMSuppliesStatusEventHandler::shouldIgnoreSupplyEvent() {
    Log::WriteNSStringToLog("DMSuppliesStatusEventHandler shouldIgnoreSupplyEvent m_ParsedEventDetails:%@",
                            {Value(m_ParsedEventDetails)});
    auto colors = detailColors();
    auto supplies = status("ADMSuppliesStatus");
    const auto ids = suppliesIdentifiersForColors(colors, detailType(), supplies.get());
    // With no matching supply there is nothing to explain, so the event goes on with its colors
    // untouched.
    if (ids.empty()) return false;
    // Each row reads: for this event, a supply with this substate is covered by that other event.
    // Several rows may share an event, as the substate tells the causes apart.
    static const std::vector<std::tuple<std::string, std::int64_t, std::string>> explanations{
        {S + "supply.status.incorrect", 6, S + "supply.installed.wrongregion"},
        {S + "supply.status.incorrect", 5, S + "supply.installed.wrongtrade"},
        {S + "supply.status.incorrect", 29, S + "supply.installed.wronghost"},
        {S + "supply.status.incorrect", 34, S + "supply.installed.forwardincompatible"},
        {S + "supply.status.incorrectlyinstalled", 7, S + "supply.installed.wrongslot"},
        {S + "supply.status.failed", 30, S + "supply.installed.antitheft"},
        {S + "supply.status.failed", 32, S + "supply.installed.upgradefailed"},
        {S + "supply.installed.previouslyused.acknowledge", 35, S + "supply.installed.counterfeit"},
        {S + "supply.installed.previouslyused.acknowledge", 36, S + "supply.installed.counterfeit"},
        {S + "supply.installed.previouslyused.acknowledge", 37, S + "supply.installed.counterfeit"},
    };
    for (const auto& id : ids) {
        const auto substate = DeviceInfoProvider::substateForSupplyIdentifier(id, supplies.get());
        for (const auto& [event, value, explaining] : explanations) {
            if (event != m_DeviceEvent || std::find(substate.begin(), substate.end(), value) == substate.end()) continue;
            // If the explaining event is not accepted, the general one must still go out, so the
            // color stays unless a later row applies.
            if (!isEventInSxCF(explaining)) continue;
            if (auto color = DeviceInfoProvider::supplyColorForIdentifier(id, supplies.get()))
                std::erase(colors, *color);
            break;
        }
    }
    Log::WriteNSStringToLog("DMSuppliesStatusEventHandler shouldIgnoreSupplyEvent pSupplyColorlist:%@", {stringList(colors)});
    // The list had at least one color when ids was filled, so empty means the explanations took
    // all of them.
    const bool ignore = colors.empty();
    Log::WriteNSStringToLog(
        "Should ignore incorrect/incorrectly installed/failed/used/secure-upgrade failed supply event? %d (0: NO; 1: YES)",
        {static_cast<std::int64_t>(ignore)});
    // Writes back the colors still unexplained, so that the general event names only those.
    if (!ignore) m_ParsedEventDetails.set(k(QzDeviceMonitoringSupplyColorNameKey), stringList(colors));
    return ignore;
}
