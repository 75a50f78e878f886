// Events, a private home and a fixed alert text for the e-mail alert tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "email-alerts/QzInkLevelAlert.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"

namespace email_test {

inline const std::string kPrefix = "com.orvane.printer.state.supply.";

// The constructor takes the fields that tests vary most, in order: {"status.lowonink", {"Cyan"},
// "C1"} is a low cyan cartridge with part C1 on device SN1. The remaining fields have defaults and
// can be set afterwards.
struct EventSpec {
    EventSpec(std::string suffix, std::vector<std::string> c = {}, std::string p = {}, std::string s = "SN1")
        : classSuffix(std::move(suffix)), colors(std::move(c)), part(std::move(p)), serial(std::move(s)) {}
    std::string classSuffix;  // after "com.orvane.printer.state.supply."
    std::vector<std::string> colors;
    std::string part;
    std::string serial;
    std::string type = "inkcartridge";
    std::string selectability;
    std::string model = "QX90";
};

// The counter gives E1, E2 and so on, so two events from the same spec still have different IDs
// within one process. Apart from the class suffix, an empty field leaves its value unset on the
// event instead of storing an empty one.
inline std::shared_ptr<QzEvent> makeEvent(const EventSpec& s) {
    static int next = 0;
    auto event = std::make_shared<QzEvent>("E" + std::to_string(++next));
    event->setClassID(kPrefix + s.classSuffix);
    // An empty serial makes an event with no source at all, and then the model is not used either.
    if (!s.serial.empty()) {
        auto source = std::make_shared<QzEventSource>();
        source->setIdentifier(s.serial);
        source->setName(s.model);
        event->setSource(source);
    }
    if (!s.colors.empty()) {
        platform::Array a;
        for (const auto& c : s.colors) a.push_back(platform::Value(c));
        event->setValue(platform::Value(a), QzDeviceMonitoringSupplyColorNameKey);
    }
    if (!s.part.empty()) event->setValue(platform::Value(s.part), QzDeviceMonitoringSupplyPartNumberKey);
    if (!s.selectability.empty())
        event->setValue(platform::Value(s.selectability), QzDeviceMonitoringSupplySelectabilityNumberKey);
    if (!s.type.empty()) event->setValue(platform::Value(s.type), QzDeviceMonitoringSupplyTypeKey);
    return event;
}

// A temporary home: XDG_CONFIG_HOME (the defaults) points into it for the object's life.
class PrivateHome {
public:
    PrivateHome() {
        // mkdtemp() replaces the six X characters in place, so it needs the string's own writable
        // buffer. The folder name holds spaces, and so does any path built below it.
        std::string pattern = (std::filesystem::temp_directory_path() / "email alerts XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The old value is copied because the pointer from getenv() may no longer be valid after
        // setenv().
        if (old) old_ = old;
        // Kept apart from the text so that a variable that was set but empty is restored as empty,
        // not removed.
        hadOld_ = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    }
    ~PrivateHome() {
        if (hadOld_) ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        // The error code form reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_, old_;
    bool hadOld_ = false;
};

// Alert texts without a printer: no URI, so no device record.
inline QzInkLevelAlert::Options offlineAlertOptions(std::string stringsFolder = {}) {
    QzInkLevelAlert::Options o;
    o.stringsFolder = std::move(stringsFolder);
    // Returns an empty optional, not an empty list: the device has no URI information.
    o.urisForDevice = [](const std::string&) { return std::optional<std::vector<std::string>>(); };
    return o;
}

}  // namespace email_test
