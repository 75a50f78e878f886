// QzMailManager: who gets a mail for an ink-level event, and the mailed alert records that keep
// a condition from being mailed twice.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "email-alerts/QzMail.h"
#include "platform/foundation/Value.h"

class QzEvent;
class QzInkLevelAlert;
class QzMailScript;

// Contract:
// - Main thread, except sendMail, which runs on a mail's own thread and only reads the script
//   maker (made before the first thread starts, see QzEmailAlertAppDelegate).
// - Records live in the defaults domain, under the event source's identifier (the serial
//   number), as an array of {supply identifier, colour, [classes]}; every edit is written at
//   once. A serial number that is empty or over 256 bytes has no records and gets no mail.
// - Repetition: per supply, the first of low, very low and out is mailed; after a low one very
//   low or out; after a very low or out only a low; after two mails nothing. A replacement
//   (a supply installed) removes every record of its colour.
// - A failed send undoes only its own entry (undoSupplyDetailsForMail): its class leaves its
//   record, and the record goes when its list is empty.
class QzMailManager {
public:
    struct Settings {
        bool sendsEmailAlerts = false;
        platform::Array recipients;
    };
    struct Options {
        std::string defaultsDomain;  // empty: the program's
        // The device's e-mail settings; null: the monitor link's settings proxy.
        std::function<std::optional<Settings>(const std::string& serialNumber)> settingsForDevice;
        // The alert text of an event; null: QzInkLevelAlert with its defaults.
        std::function<std::unique_ptr<QzInkLevelAlert>(const std::shared_ptr<QzEvent>&)> alertForEvent;
        std::shared_ptr<QzMailScript> script;  // null: from the defaults domain
    };

    QzMailManager();
    explicit QzMailManager(Options options);
    ~QzMailManager();

    std::optional<QzMail> mailForQzEvent(const std::shared_ptr<QzEvent>& event);
    bool sendMail(const QzMail& mail) const;
    void removeSupplyDetailsForEvent(const QzEvent& event);
    void updateSupplyDetailsForEvent(const QzEvent& event);
    void undoSupplyDetailsForMail(const QzMail& mail);
    std::optional<Settings> settingsProxyForEvent(const QzEvent& event) const;
    static std::optional<std::string> supplyColorWithPartNumberForEvent(const QzEvent& event);
    // The recipients, or nothing for no mail.
    std::optional<platform::Array> emailRecipientsForEvent(const QzEvent& event);

    // The device's records as stored.
    platform::Array recordsForDevice(const std::string& serialNumber);
    const std::shared_ptr<QzMailScript>& script() const { return script_; }

private:
    void storeRecords(const std::string& serialNumber, const platform::Array& records);

    Options options_;
    std::shared_ptr<QzMailScript> script_;
};
