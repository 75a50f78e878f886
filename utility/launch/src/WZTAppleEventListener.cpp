/*
 * Turns open, reopen and get-URL requests into a device record and launch options, and hands both
 * to the delegate. Open and get-URL handling follow one path: empty device_ and options_, fill
 * them from the request, then call launchUtility, which decides whether the delegate is called at
 * all. A reopen tells the delegate first and then runs as an open event. The steps in between
 * write straight into the two shared dictionaries, so they rely on the event handler having
 * emptied them. Refused input is logged and leaves the device record as it was.
 */
#include "utility/launch/WZTAppleEventListener.h"

#include <algorithm>
#include <cctype>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTPostponedSetupOptions.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/LaunchRequest.h"
#include "platform/printing/PrintQueues.h"
#include "utility/launch/WZTDeviceString.h"

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Gives -1 for anything that is no hex digit, so callers test the sign; 'b' gives 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes every sequence to its code point to check it. For C3 A9, n is 1 and cp starts as 3, then
// becomes (3 << 6) | 0x29 = 0xE9, which is accepted. Empty text is valid.
bool isUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        // n is the number of continuation bytes the lead byte announces. A continuation byte (0x80
        // to 0xBF) in lead position matches none of the patterns and is refused.
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is refused before the missing byte is
            // read.
            if (i + k >= s.size()) return false;
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// "scheme:" with a scheme of RFC 3986's letters, and no blanks or control characters.
bool looksLikeURL(std::string_view text) {
    std::size_t colon = text.find(':');
    // Refusing a colon at 0 also guarantees that text[0] exists for the next check, even for empty
    // text.
    if (colon == 0 || colon == std::string_view::npos) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    // The bytes are unsigned here, so those from 0x80 up pass and only ASCII blanks and controls
    // are refused.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// Puts a in place of the first "%@" and b in place of any later one. Inserted text is not scanned
// again, so a "%@" inside a URL stays as it is, and any other "%" is copied.
std::string format2(const char* pattern, const std::string& a, const std::string& b) {
    std::string out;
    int n = 0;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == '@') {
            out += n++ == 0 ? a : b;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". "%00" is accepted and gives a
// NUL byte, which callers that need a C string must check for.
std::optional<std::string> WZTPercentDecodeUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" with size
        // 3 goes on.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked only once everything is decoded, since one character can span several escapes:
    // "%C3%A9" is valid as a whole, though neither byte is on its own.
    if (!isUTF8(out)) return std::nullopt;
    return out;
}

WZTPrintQueueLookup WZTPrintQueueLookup::printSystem() {
    WZTPrintQueueLookup q;
    q.queueIDsForSystemURI = [](std::string_view uri) { return QueueIDsForSystemURI(uri); };
    q.systemURIWithQueueID = [](std::string_view id) { return SystemURIWithQueueID(id); };
    q.printerNameWithQueueID = [](std::string_view id) { return PrinterNameWithQueueID(id); };
    return q;
}

WZTAppleEventListener::WZTAppleEventListener() : WZTAppleEventListener(Options{}) {}
WZTAppleEventListener::WZTAppleEventListener(Options options) : config_(std::move(options)) {}
// The server's handlers capture this, so the server has to stop before the members go.
WZTAppleEventListener::~WZTAppleEventListener() { stopListen(); }

// Builds a new server on each start from the kept configuration, so listening can begin again
// after stopListen or a failed start.
bool WZTAppleEventListener::startListen(platform::Error* error) {
    if (listening_) return true;
    platform::LaunchRequestServer::Handlers handlers;
    handlers.openURL = [this](const std::string& url) { handleOpenURLRequest(url); };
    handlers.open = [this](const platform::Dictionary& parameters) {
        // Counted here and not in handleOpenEvent, because a reopen also passes through that
        // method and would count twice. OpenURL requests are counted in handleOpenURLRequest.
        ++requests_;
        handleOpenEvent(parameters);
    };
    handlers.reopen = [this] {
        ++requests_;
        handleReopenEvent();
    };
    server_ = std::make_unique<platform::LaunchRequestServer>(config_.busName, std::move(handlers));
    // Members are added before start(), which may already run waiting requests. One that can't be
    // added is logged and does not keep the listener from starting.
    for (const auto& member : config_.members)
        if (!server_->addMember(member)) log("Can't serve the member " + member.interface + "." + member.name);
    // Listening counts from here: start() runs the requests that are already waiting.
    listening_ = true;
    // On failure the flag and the server are both reset, so the next startListen tries again
    // instead of returning true at once.
    if (!server_->start(error)) {
        listening_ = false;
        server_.reset();
        return false;
    }
    return true;
}

void WZTAppleEventListener::stopListen() {
    if (!listening_) return;
    // Cleared before the server stops, so a nested stopListen call returns at once.
    listening_ = false;
    if (server_) server_->stop();
    server_.reset();
}

void WZTAppleEventListener::log(const std::string& line) const {
    // A configured sink gets every line, whether or not the file log is enabled.
    if (config_.log) {
        config_.log(line);
        return;
    }
    // The line goes in as an argument of "%s", because URLs in it often hold "%" escapes that
    // would otherwise be read as format directives.
    if (WZTFileLogEnabled()) WZTFileLog("%s", line.c_str());
}

bool WZTAppleEventListener::uriSupported(std::string_view uri) const {
    return config_.isURISupported ? config_.isURISupported(uri) : WZTTransport::isURISupported(uri);
}

void WZTAppleEventListener::handleOpenURLRequest(const std::string& url) {
    ++requests_;
    constexpr std::string_view kFileScheme = "file://";
    if (config_.openFile && url.rfind(kFileScheme, 0) == 0) {
        std::optional<std::string> path = WZTPercentDecodeUTF8(std::string_view(url).substr(kFileScheme.size()));
        if (path && !path->empty() && path->front() == '/' && path->find('\0') == std::string::npos) {
            config_.openFile(*path);
        } else {
            log("Refused file URL: " + url);
        }
        return;
    }
    handleGetURLEvent(url);
}

void WZTAppleEventListener::handleReopenEvent(const platform::Dictionary& parameters) {
    // The delegate is told before handleOpenEvent empties the dictionaries, so during this
    // callback options() and device() still hold the previous request's values.
    if (delegate_ && delegate_->respondsToQueryToReopen())
        delegate_->eventListenerQueryToReopenApplicationWithOptions(this, nullptr);
    // A reopen from the bus has no parameters, so it leaves no device and no action, and
    // launchUtility then makes no launch call.
    handleOpenEvent(parameters);
}

void WZTAppleEventListener::handleOpenEvent(const platform::Dictionary& parameters) {
    options_.clear();
    device_.clear();
    // Null for a missing key and for a value that is not a string, so a keyword of the wrong type
    // lets the next one in the chain be tried.
    auto text = [&](std::string_view key) -> const std::string* {
        const platform::Value* v = parameters.find(key);
        return v ? v->string() : nullptr;
    };
    // At most one source names the device: queue, then URI, then device string. A queue identifier
    // that is refused does not fall back to a URI in the same request.
    if (const std::string* queue = text(kWZTEventPrintQueueKeyword)) {
        handlePrintQueueID(*queue);
    } else if (const std::string* uri = text(kWZTEventDeviceURIKeyword)) {
        handleUriEvent(*uri);
    } else if (const std::string* direct = text(kWZTEventDirectKeyword)) {
        handleQuillonEventData(*direct);
    }
    // Runs even when no device came out, since launchUtility may still accept an action that needs
    // none.
    handleEventAction(parameters);
    launchUtility();
}

void WZTAppleEventListener::handleEventAction(const platform::Dictionary& parameters) {
    const platform::Value* action = parameters.find(kWZTEventActionKeyword);
    // Without a string action the arguments are ignored too.
    if (!action || !action->string()) return;
    options_.set(std::string(kWZTLaunchOptionActionKey), *action->string());
    const platform::Value* arguments = parameters.find(kWZTEventArgumentsKeyword);
    if (!arguments || !arguments->array()) return;
    platform::Array list;
    // Items that are not strings are dropped and the rest move up, which matters to
    // canLaunchWithoutDeviceAddress, as it goes by position.
    for (const auto& item : *arguments->array())
        if (item.string()) list.emplace_back(*item.string());
    options_.set(std::string(kWZTLaunchOptionActionArgumentsKey), std::move(list));
}

void WZTAppleEventListener::handleUriEvent(const std::string& uri) {
    log("Got uri from apple event: " + uri);
    if (!uriSupported(uri)) {
        log("Refused device URI: " + uri);
        return;
    }
    std::vector<std::string> queues = config_.queues.queueIDsForSystemURI(uri);
    if (!queues.empty()) {
        // When several queues print to the same URI, the first one reported is taken.
        device_.set(std::string(kWZTDeviceInfoQueueIDKey), queues.front());
        std::string name = config_.queues.printerNameWithQueueID(queues.front());
        if (!name.empty()) device_.set(std::string(kWZTDeviceInfoNameKey), name);
    } else {
        // In a URL, "qid" may come before "uri"; the queue identifier it set must not stay with a
        // URI that has no queue.
        device_.erase(kWZTDeviceInfoQueueIDKey);
    }
    device_.set(std::string(kWZTDeviceInfoURIKey), uri);
}

void WZTAppleEventListener::handlePrintQueueID(const std::string& queueID) {
    if (!WZTIsValidQueueName(queueID)) {
        log("Refused print queue ID: " + queueID);
        return;
    }
    std::string uri = config_.queues.systemURIWithQueueID(queueID);
    // A well-formed name without a URI adds nothing, so a device set by an earlier URL parameter
    // stays.
    if (uri.empty()) {
        log("Failed to get uri for queue id:" + queueID);
        return;
    }
    log("Created uri:" + uri + " from print queue ID:" + queueID);
    device_.set(std::string(kWZTDeviceInfoURIKey), uri);
    std::string name = config_.queues.printerNameWithQueueID(queueID);
    if (!name.empty()) device_.set(std::string(kWZTDeviceInfoNameKey), name);
    device_.set(std::string(kWZTDeviceInfoQueueIDKey), queueID);
}

void WZTAppleEventListener::handleQuillonEventData(const std::string& text) {
    log("Received event: " + text);
    WZTDeviceString parsed = WZTParseDeviceString(text);
    std::string uri;
    auto qid = parsed.fields.find("QID");
    bool queueValid = qid != parsed.fields.end() && WZTIsValidQueueName(qid->second);
    if (qid != parsed.fields.end() && !queueValid) log("Refused print queue ID: " + qid->second);
    if (queueValid) uri = config_.queues.systemURIWithQueueID(qid->second);
    // Reached in three cases: no QID, a refused QID, or a valid one for which the print system
    // gave no URI.
    if (uri.empty()) {
        std::string refusal;
        std::optional<std::string> built = WZTDeviceStringURI(parsed, &refusal);
        if (!built) {
            if (!refusal.empty()) log("Refused device string: " + refusal);
            return;
        }
        uri = *built;
    }
    device_.set(std::string(kWZTDeviceInfoURIKey), uri);
    // "ZCFName" wins over "Name" when both are present.
    auto name = parsed.fields.find("ZCFName");
    if (name == parsed.fields.end()) name = parsed.fields.find("Name");
    if (name != parsed.fields.end()) device_.set(std::string(kWZTDeviceInfoNameKey), name->second);
    // Also kept when the look-up gave no URI and the address came from the other fields.
    if (queueValid) device_.set(std::string(kWZTDeviceInfoQueueIDKey), qid->second);
}

// scanQuery writes the device, action and serial number itself, but returns models and params as
// lists, because they may repeat and are stored once as arrays. Text that is no URL, or has no
// query, sets nothing, and launchUtility then makes no call.
void WZTAppleEventListener::handleGetURLEvent(const std::string& url) {
    options_.clear();
    device_.clear();
    std::vector<std::string> models, params, droppedTasks;
    int consent = -1;  // -1 none, 0 opted out, 1 opted in
    if (looksLikeURL(url)) {
        std::size_t mark = url.find('?');
        if (mark != std::string::npos) {
            std::string query = url.substr(mark + 1);
            // Cuts the fragment off before any decoding, so "uri=a#b" gives "uri=a", while an
            // escaped "%23" inside a value survives.
            if (std::size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
            if (!query.empty()) scanQuery(url, query, models, params, droppedTasks, consent);
        }
    }
    if (!models.empty()) {
        platform::Array set;
        for (const auto& m : models) set.emplace_back(m);
        options_.set(std::string(kWZTLaunchOptionDiscoverableDeviceModelNamesKey), std::move(set));
    }
    if (!params.empty()) {
        platform::Array list;
        for (const auto& p : params) list.emplace_back(p);
        options_.set(std::string(kWZTLaunchOptionActionArgumentsKey), std::move(list));
    }
    // Needs the device URI, so it follows the scan, and it precedes the launch so that the options
    // are stored by the time the delegate is called.
    storePostponedSetupOptions(droppedTasks, consent);
    launchUtility();
}

// Walks the query once from left to right. In "uri=a&flag&model=b" the first name ends at 3 and
// its value at 5, so pos becomes 6; "flag" has no "=", is logged as unknown and moves pos to 11,
// where "model" is read.
void WZTAppleEventListener::scanQuery(const std::string& url, const std::string& query,
                                      std::vector<std::string>& models, std::vector<std::string>& params,
                                      std::vector<std::string>& droppedTasks, int& consent) {
    const std::string serialKey(kWZTLaunchOptionSerialNumberKey);
    bool consentSeen = false, serialSeen = false;
    std::size_t pos = 0;
    while (pos < query.size()) {
        std::size_t end = query.find_first_of("=&", pos);
        if (end == std::string::npos) end = query.size();
        std::string name = query.substr(pos, end - pos);
        // An empty name ends the whole scan, not just this parameter: in "a=1&&b=2", "b" is not
        // read.
        if (name.empty()) break;
        if (end == query.size() || query[end] == '&') {
            log(format2("Unknown query parameter '%@' in URL: %@.", name, url));
            if (end == query.size()) break;
            pos = end + 1;
            continue;
        }
        // The value runs to the next "&", so further "=" characters belong to it.
        std::size_t valueEnd = query.find('&', end + 1);
        if (valueEnd == std::string::npos) valueEnd = query.size();
        std::string raw = query.substr(end + 1, valueEnd - end - 1);
        pos = valueEnd == query.size() ? query.size() : valueEnd + 1;
        // Decoded only after splitting, so an escaped "%26" in a value is not taken for a
        // separator. Names are compared undecoded.
        std::optional<std::string> value = WZTPercentDecodeUTF8(raw);
        if (!value) {
            log(format2("Invalid query parameter value '%@' in URL: %@.", raw, url));
            continue;
        }
        // "uri" and "qid" take effect in query order, so a later accepted one overwrites the
        // device URI of an earlier one.
        if (name == "uri") {
            handleUriEvent(*value);
        } else if (name == "qid") {
            handlePrintQueueID(*value);
        } else if (name == "action") {
            options_.set(std::string(kWZTLaunchOptionActionKey), *value);
        } else if (name == "model") {
            // Duplicates are dropped and the order of first appearance is kept.
            if (std::find(models.begin(), models.end(), *value) == models.end()) models.push_back(*value);
        } else if (name == "params") {
            // This one argument is stored in a fixed spelling whatever its case; others keep
            // theirs.
            params.push_back(lower(*value) == "wendalassistant" ? std::string("WendalAssistant") : *value);
        } else if (name == "usageDataCollectionConsent") {
            // A repeat is logged but still applied: "optedIn" then "optedOut" ends as 0, while a
            // malformed second value leaves the first in force.
            if (consentSeen) log(format2("Excessive argument %@=%@", name, *value));
            consentSeen = true;
            if (*value == "optedIn") consent = 1;
            else if (*value == "optedOut") consent = 0;
            else log(format2("Incorrect format of argument %@=%@", name, *value));
        } else if (name == "droppedTask") {
            droppedTasks.push_back(*value);
        } else if (name == serialKey) {
            if (serialSeen) log(format2("Excessive argument %@=%@", name, *value));
            serialSeen = true;
            // The last serial number wins, although the repeat is logged.
            options_.set(serialKey, *value);
        } else {
            log(format2("Unknown query parameter '%@' in URL: %@.", name, url));
        }
    }
}

void WZTAppleEventListener::storePostponedSetupOptions(const std::vector<std::string>& droppedTasks, int consent) {
    const platform::Value* uri = device_.find(kWZTDeviceInfoURIKey);
    // The options are stored per device URI, so without a device both the dropped tasks and the
    // consent are discarded.
    if (!uri || !uri->string() || uri->string()->empty()) return;
    platform::Dictionary stored;
    if (!droppedTasks.empty()) {
        platform::Array list;
        for (const auto& t : droppedTasks) list.emplace_back(t);
        stored.set(std::string(kKVRPostponedSetupOptionsDroppedTasksKey), std::move(list));
    }
    // With -1 the key is left out, which keeps "not stated" apart from an explicit false.
    if (consent >= 0)
        stored.set(std::string(kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey), consent == 1);
    if (config_.defaults) {
        com_orvane_ch_addPostponedSetupOptions(*config_.defaults, stored, *uri->string());
    } else {
        // Uses the utility's fixed domain and not config_.busName, so a listener under another bus
        // name still writes there unless defaults is set.
        platform::UserDefaults defaults{std::string(kWZTUtilityBusName)};
        com_orvane_ch_addPostponedSetupOptions(defaults, stored, *uri->string());
    }
}

bool WZTAppleEventListener::canLaunchWithoutDeviceAddress() const {
    const platform::Value* action = options_.find(kWZTLaunchOptionActionKey);
    // The action must match exactly, whereas the argument tested at the end is compared without
    // regard to case.
    if (!action || action->stringOr() != "orvaneassistant") return false;
    const platform::Value* arguments = options_.find(kWZTLaunchOptionActionArgumentsKey);
    std::vector<std::string> args;
    if (arguments && arguments->array())
        for (const auto& a : *arguments->array()) args.push_back(a.stringOr());
    if (args.empty()) return true;
    if (args.size() == 1 && args[0] == "HWGuideAssistant") return true;
    // A leading "HWGuideAssistant" is skipped and the argument after it decides:
    // "HWGuideAssistant", "SkyHitch" is tested as "skyhitch" and passes, while "HWGuideAssistant",
    // "Other" fails. Arguments further on are not looked at.
    std::string tested = args[0] == "HWGuideAssistant" ? (args.size() > 1 ? args[1] : std::string()) : args[0];
    tested = lower(tested);
    return tested == "skyhitch" || tested == "wayfinder" || tested == "wendalassistant";
}

void WZTAppleEventListener::launchUtility() {
    if (!delegate_ || !delegate_->respondsToQueryToLaunch()) return;
    std::shared_ptr<WZTDeviceInfo> device;
    // A record without a URI is not turned into a device, whatever else it holds.
    if (device_.contains(kWZTDeviceInfoURIKey)) device = WZTDeviceInfo::deviceInfoWithDictionary(device_);
    // With no device and an action that needs one, the request ends here and the delegate hears
    // nothing.
    if (device || canLaunchWithoutDeviceAddress())
        delegate_->eventListenerQueryToLaunchUtilityForDevice(this, device, options_);
}
