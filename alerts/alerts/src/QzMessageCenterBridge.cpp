/*
 * Finds the device behind a stored event or a serial number and opens the device utility at the
 * matching place through a launch URL. Both ways in go through pickURI, which asks the device
 * monitor for the device's URIs and prefers one that begins with "usb". The event path reports the
 * step that failed as an error code, while the preference path returns true whatever happens. The
 * event lookup is shared by the whole process, and a test may replace it.
 */
#include "alerts/QzMessageCenterBridge.h"

#include <cstdint>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "common-lib/WZTLaunchURL.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/system/Workspace.h"

namespace {

using Log = QzAlerts_ActivityLogger;

// An empty function here means that events come from the event store.
QzMessageCenterBridge::EventLookup& eventLookup() {
    static QzMessageCenterBridge::EventLookup lookup;
    return lookup;
}

// The next code point of UTF-8 text at i (advancing i); 0xFFFD for a bad sequence.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    // The top bits of the first byte give the number of bytes that follow: 0xC3 >> 5 is 6, so one.
    // A continuation byte such as 0x9C fits no pattern and gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the text is bad too. Stepping one byte keeps the caller's
    // loop moving and lets the next byte start a new sequence.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask drops the length bits. For 0xC3 0x9C it is 0x1F, leaving 3, and (3 << 6) | 0x1C
    // gives 0xDC, a U with diaeresis.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

// The base letter of a Latin letter with diacritics, lower case; other code points as they are.
char32_t foldLetter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // U, S and B with diacritics (Latin-1 Supplement, Latin Extended-A and -B, fullwidth).
    if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC) || (c >= 0x168 && c <= 0x173) || c == 0x1AF ||
        c == 0x1B0 || (c >= 0x1D3 && c <= 0x1DC))
        return 'u';
    if ((c >= 0x15A && c <= 0x161) || c == 0x218 || c == 0x219) return 's';
    if (c == 0x180 || c == 0x181 || c == 0x182 || c == 0x183 || c == 0x1E02 || c == 0x1E03) return 'b';
    if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0xFF41 + 'a';
    return c;
}

// Tests just the first three letters and needs no "://" after them. Text that ends before the
// third letter does not match.
bool beginsWithUSB(std::string_view uri) {
    static constexpr char32_t want[] = {'u', 's', 'b'};
    std::size_t i = 0, matched = 0;
    while (matched < 3 && i < uri.size()) {
        char32_t c = nextCodePoint(uri, i);
        // Skipped without using up a letter, so "u" followed by U+0308 and then "sb" still
        // matches.
        if (c >= 0x300 && c <= 0x36F) continue;  // combining marks
        if (foldLetter(c) != want[matched]) return false;
        ++matched;
    }
    return matched == 3;
}

std::optional<std::string> pickURI(const std::string& serialNumber) {
    if (serialNumber.empty()) return std::nullopt;
    auto uris = QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(serialNumber);
    std::string listed;
    if (uris)
        for (const auto& u : *uris) listed += (listed.empty() ? "" : ", ") + u;
    Log::WriteNSStringToLog("Device URIs [%@]", {listed});
    if (!uris || uris->empty()) return std::nullopt;
    auto usb = QzMessageCenterBridge::filterUSBUris(*uris);
    // The filter keeps the order of the list, so this is the first USB URI, or the first of all
    // when there is none.
    return usb.empty() ? uris->front() : usb.front();
}

bool fail(platform::Error* error, int code) {
    if (error) *error = platform::Error(std::string(kQzMessageCenterLauncherErrorDomain), code);
    return false;
}

}  // namespace

void QzMessageCenterBridge::setEventLookupForTesting(EventLookup lookup) { eventLookup() = std::move(lookup); }

std::vector<std::string> QzMessageCenterBridge::filterUSBUris(const std::vector<std::string>& uris) {
    std::vector<std::string> usb;
    for (const auto& u : uris)
        if (beginsWithUSB(u)) usb.push_back(u);
    return usb;
}

std::optional<std::string> QzMessageCenterBridge::uriForEvent(const QzEvent& event) {
    if (!event.source()) return std::nullopt;
    return pickURI(event.source()->identifier());
}

std::optional<std::string> QzMessageCenterBridge::uriForSerialNumber(const std::string& serialNumber) {
    return pickURI(serialNumber);
}

bool QzMessageCenterBridge::showEventInMessageCenter(const std::string& eventID, platform::Error* error) {
    std::shared_ptr<QzEvent> event;
    if (!eventID.empty()) event = eventLookup() ? eventLookup()(eventID) : std::shared_ptr<QzEvent>(eventWithEventID(eventID));
    if (!event) return fail(error, kQzMessageCenterEventNotFound);
    auto uri = uriForEvent(*event);
    if (!uri || uri->empty()) return fail(error, kQzMessageCenterNoDeviceURI);
    // The source is not null here: uriForEvent gives no URI for an event without one, and that
    // case has returned above.
    auto url = com_qz_ch_launchUtilityURLWithDeviceURI(*uri, event->source()->identifier(),
                                                        kQzMessageCenterSelectEventAction, {event->identifier()});
    if (!url || !platform::system::Workspace::openURL(*url)) return fail(error, kQzMessageCenterCannotOpen);
    return true;
}

// A missing URI or URL is passed over silently, so the result tells the caller nothing about
// whether a window opened.
bool QzMessageCenterBridge::showMessageCenterPrefrence(const std::string& serialNumber) {
    auto uri = uriForSerialNumber(serialNumber);
    if (!uri || uri->empty()) return true;
    if (auto url = com_qz_ch_launchUtilityURLWithDeviceURI(*uri, serialNumber, kQzMessageCenterShowPreferenceAction))
        platform::system::Workspace::openURL(*url);
    return true;
}
