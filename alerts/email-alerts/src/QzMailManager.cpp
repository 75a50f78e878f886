/*
 * Decides whether an event is worth a mail, fills the mail in, and remembers in the user defaults
 * what was mailed. Under a device's serial number lies a list of records, one for each supply
 * identifier, holding its colour and the event classes mailed so far. mailForQzEvent only reads
 * them: the caller adds the class with updateSupplyDetailsForEvent before sending, and takes it
 * back with undoSupplyDetailsForMail when the send fails. sendMail uses the script alone and
 * leaves the records untouched.
 */
#include "email-alerts/QzMailManager.h"

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "email-alerts/QzEmailAlertConstants.h"
#include "email-alerts/QzInkLevelAlert.h"
#include "email-alerts/QzMailScript.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using Log = QzAlerts_ActivityLogger;
constexpr std::size_t kMaxSerialLength = 256;
constexpr std::size_t kMaxRecords = 64;  // supplies of one device kept; the oldest go first

// The serial is the key in the defaults. One that is missing or longer than 256 bytes counts as
// none, so the event has no settings and gets no mail.
std::string serialOf(const QzEvent& event) {
    const auto& source = event.source();
    const std::string serial = source ? source->identifier() : std::string();
    return serial.size() <= kMaxSerialLength ? serial : std::string();
}

std::optional<std::string> firstColor(const QzEvent& event) {
    const platform::Value& colors = event.valueForKey(QzDeviceMonitoringSupplyColorNameKey);
    if (const platform::Array* a = colors.array(); a && !a->empty() && (*a)[0].string() && !(*a)[0].string()->empty())
        return *(*a)[0].string();
    return std::nullopt;
}

std::string text(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v && v->string() ? *v->string() : std::string();
}

platform::Array classesOf(const platform::Dictionary& record) {
    const platform::Value* v = record.find(kQzEmailAlertEventClassIDs);
    return v && v->array() ? *v->array() : platform::Array{};
}

}  // namespace

QzMailManager::QzMailManager() : QzMailManager(Options{}) {}

QzMailManager::QzMailManager(Options options) : options_(std::move(options)) {
    // The domain must be filled in before the script below is made from it.
    if (options_.defaultsDomain.empty()) options_.defaultsDomain = std::string(kQzEmailAlertsBusName);
    script_ = options_.script ? options_.script : std::make_shared<QzMailScript>(options_.defaultsDomain);
}

QzMailManager::~QzMailManager() = default;

// The key that tells supplies apart: colour "black" with part "X12" gives "black:X12", without a
// part number just "black". No colour gives nullopt, and such events are not recorded.
std::optional<std::string> QzMailManager::supplyColorWithPartNumberForEvent(const QzEvent& event) {
    const auto color = firstColor(event);
    if (!color) return std::nullopt;
    const platform::Value& part = event.valueForKey(QzDeviceMonitoringSupplyPartNumberKey);
    if (part.string() && !part.string()->empty()) return *color + ":" + *part.string();
    return *color;
}

std::optional<QzMailManager::Settings> QzMailManager::settingsProxyForEvent(const QzEvent& event) const {
    const std::string serial = serialOf(event);
    if (serial.empty()) return std::nullopt;
    if (options_.settingsForDevice) return options_.settingsForDevice(serial);
    auto manager = DMMDeviceMonitorManagerFromLibrary();
    auto proxy = manager ? manager->settingsProxyForDevice(serial) : nullptr;
    if (!proxy) return std::nullopt;
    // An unset recipient list becomes an empty one, which emailRecipientsForEvent treats as nobody
    // to mail.
    return Settings{proxy->sendsEmailAlerts(), proxy->emailAlertRecipients().value_or(platform::Array{})};
}

// Each value returned is a dictionary with a supply identifier. The other methods dereference
// dictionary() without a test and depend on this filter.
platform::Array QzMailManager::recordsForDevice(const std::string& serialNumber) {
    if (serialNumber.empty()) return {};
    platform::UserDefaults defaults(options_.defaultsDomain);
    platform::Array out;
    for (const platform::Value& v : defaults.arrayForKey(serialNumber).value_or(platform::Array{}))
        if (const platform::Dictionary* d = v.dictionary(); d && !text(*d, kQzEmailAlertSupplyIdentifier).empty())
            out.push_back(v);  // anything else in the file is not a record
    return out;
}

void QzMailManager::storeRecords(const std::string& serialNumber, const platform::Array& records) {
    platform::UserDefaults defaults(options_.defaultsDomain);
    platform::Error error;
    // An empty list removes the key, so a device without records leaves no entry behind.
    const bool ok = records.empty() ? defaults.removeObject(serialNumber, &error)
                                    : defaults.setObject(serialNumber, platform::Value(records), &error);
    // A failed write is only logged; the mail still goes ahead, but the history then lacks this
    // change.
    if (!ok || !defaults.synchronize(&error))
        Log::WriteNSStringToLog("[QzMailManager] records not written: %@", {error.localizedDescription()});
}

// Gives nullopt when no mail is due, either because of the settings or because the supply's
// history says so.
std::optional<platform::Array> QzMailManager::emailRecipientsForEvent(const QzEvent& event) {
    const auto settings = settingsProxyForEvent(event);
    if (!settings || !settings->sendsEmailAlerts) return std::nullopt;
    if (settings->recipients.empty()) return std::nullopt;
    const auto identifier = supplyColorWithPartNumberForEvent(event);
    // Without an identifier there is no history to consult, so the settings alone decide.
    if (!identifier) return settings->recipients;
    for (const platform::Value& v : recordsForDevice(serialOf(event))) {
        const platform::Dictionary& record = *v.dictionary();
        if (text(record, kQzEmailAlertSupplyIdentifier) != *identifier) continue;
        const platform::Array mailed = classesOf(record);
        // Two classes already mailed silence this supply until its records are cleared or one of
        // the mails is undone.
        if (mailed.size() >= 2) return std::nullopt;
        if (mailed.empty()) return settings->recipients;
        const std::string last = mailed[0].stringOr();
        // From here exactly one class has been mailed. After low, another low is held back but
        // very low or out goes through; after very low, out is held back while low is mailed.
        if (last == event.classID()) return std::nullopt;
        if (event.classID() == kQzSupplyLowClass) return settings->recipients;
        if (last == kQzSupplyVeryLowClass || last == kQzSupplyOutClass) return std::nullopt;
        return settings->recipients;
    }
    return settings->recipients;
}

// Takes out the supply's record, or starts one, adds the event class and puts it back last. Events
// without a usable serial or a colour change nothing.
void QzMailManager::updateSupplyDetailsForEvent(const QzEvent& event) {
    const std::string serial = serialOf(event);
    const auto identifier = supplyColorWithPartNumberForEvent(event);
    if (serial.empty() || !identifier) return;
    platform::Array records = recordsForDevice(serial);
    platform::Dictionary record;
    bool found = false;
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (text(*it->dictionary(), kQzEmailAlertSupplyIdentifier) != *identifier) continue;
        record = *it->dictionary();
        records.erase(it);
        found = true;
        // The loop must end here, since erase has made its iterator invalid.
        break;
    }
    if (!found) {
        record.set(std::string(kQzEmailAlertSupplyIdentifier), *identifier);
        record.set(std::string(kQzEmailAlertSupplyColor), firstColor(event).value_or(""));
    }
    platform::Array classes = classesOf(record);
    classes.push_back(event.classID());
    record.set(std::string(kQzEmailAlertEventClassIDs), classes);
    records.emplace_back(std::move(record));  // an update moves the record to the end
    while (records.size() > kMaxRecords) records.erase(records.begin());
    storeRecords(serial, records);
}

// Matches by colour instead of the full identifier. The delegate calls it before mailForQzEvent,
// which then sees a supply without history.
void QzMailManager::removeSupplyDetailsForEvent(const QzEvent& event) {
    const std::string serial = serialOf(event);
    const auto color = firstColor(event);
    if (serial.empty() || !color) return;
    // Every record of the colour: a stale one of another part number would hold its mails back.
    platform::Array records = recordsForDevice(serial), kept;
    for (const platform::Value& v : records)
        if (text(*v.dictionary(), kQzEmailAlertSupplyColor) != *color) kept.push_back(v);
    storeRecords(serial, kept);
}

// Works from the fields that mailForQzEvent stored in the mail, so the event itself is not needed.
// From the classes low and very low, undoing very low leaves low, and a later very low event is
// mailed again.
void QzMailManager::undoSupplyDetailsForMail(const QzMail& mail) {
    if (mail.serialNumber.empty() || !mail.supplyIdentifier) return;
    platform::Array records = recordsForDevice(mail.serialNumber);
    for (auto it = records.begin(); it != records.end(); ++it) {
        platform::Dictionary record = *it->dictionary();
        if (text(record, kQzEmailAlertSupplyIdentifier) != *mail.supplyIdentifier) continue;
        platform::Array classes = classesOf(record);
        for (auto c = classes.begin(); c != classes.end(); ++c)
            if (c->stringOr() == mail.eventClassID) {
                classes.erase(c);
                break;
            }
        // A record without classes is dropped entirely; kept, it would use up one of the 64
        // places.
        if (classes.empty()) {
            records.erase(it);
        } else {
            record.set(std::string(kQzEmailAlertEventClassIDs), classes);
            *it = platform::Value(record);
        }
        storeRecords(mail.serialNumber, records);
        return;
    }
}

std::optional<QzMail> QzMailManager::mailForQzEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event) return std::nullopt;
    const auto recipients = emailRecipientsForEvent(*event);
    auto alert = options_.alertForEvent ? options_.alertForEvent(event) : std::make_unique<QzInkLevelAlert>(event);
    // Checked before eventMail, which may wait for the device, so that a mail nobody receives
    // costs no such wait.
    if (!alert || !alert->canSupportEmailAlert() || !recipients || recipients->empty()) return std::nullopt;
    QzMail mail = alert->eventMail();
    mail.recipients = *recipients;
    // These three fields let a failed send find its record again.
    mail.serialNumber = serialOf(*event);
    mail.supplyIdentifier = supplyColorWithPartNumberForEvent(*event);
    mail.eventClassID = event->classID();
    return mail;
}

// Called on a mail thread by the delegate. A missing script counts as a failed send, which leads
// to the record being undone.
bool QzMailManager::sendMail(const QzMail& mail) const {
    const bool ok = script_ && script_->send(mail);
    Log::WriteNSStringToLog("[QzMailManager] -> sent: %@", {ok});
    return ok;
}
