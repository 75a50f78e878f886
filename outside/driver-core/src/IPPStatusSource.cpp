// The IPP status source: Get-Printer-Attributes through libcups, 1 s time-outs,
// one request per second at most whatever the number of pollers.
#include <cups/cups.h>
#include <cups/ipp.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "DeviceStatusSource.h"
#include "outside/driver-core/TLCSNames.h"

namespace outside {
namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr double kIOTimeoutSeconds = 1.0;
// Answers and failures alike are reused this long, counted from the start of the request.
constexpr std::chrono::milliseconds kCacheLife{1000};

// A single value comes back plain and several as an array, so "printer-state-reasons" is a string
// with one reason and an array with two; readers must handle both. Types not listed give null:
// alone, that makes refreshLocked() drop the attribute; in a list, the element is left out and
// later ones move up.
platform::Value valueOfAttribute(ipp_attribute_t* attr) {
    int count = ippGetCount(attr);
    auto one = [attr](int i) -> platform::Value {
        switch (ippGetValueTag(attr)) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            return platform::Value(ippGetInteger(attr, i));
        case IPP_TAG_BOOLEAN:
            return platform::Value(ippGetBoolean(attr, i) != 0);
        case IPP_TAG_TEXT:
        case IPP_TAG_NAME:
        case IPP_TAG_KEYWORD:
        case IPP_TAG_URI:
        case IPP_TAG_CHARSET:
        case IPP_TAG_LANGUAGE:
        case IPP_TAG_MIMETYPE:
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_NAMELANG: {
            const char* s = ippGetString(attr, i, nullptr);
            return platform::Value(std::string(s ? s : ""));
        }
        default:
            return platform::Value();
        }
    };
    if (count == 1) return one(0);
    platform::Array values;
    for (int i = 0; i < count; ++i) {
        platform::Value v = one(i);
        if (!v.isNull()) values.push_back(std::move(v));
    }
    return platform::Value(std::move(values));
}

// Strips one severity ending, so "media-empty-warning" and "media-empty-error" both become
// "media-empty". A reason that consists of the ending alone stays whole.
std::string withoutSuffix(const std::string& reason) {
    for (const char* suffix : {"-error", "-warning", "-report"}) {
        std::size_t n = std::strlen(suffix);
        if (reason.size() > n && reason.compare(reason.size() - n, n, suffix) == 0)
            return reason.substr(0, reason.size() - n);
    }
    return reason;
}

// Both queries take lock_, let refreshLocked() renew the cache if it is old, and read attributes_
// only when that succeeds. The lock is held through the network request, so other callers wait for
// it and can then use its answer while it is fresh.
class IPPStatusSource final : public DeviceStatusSource {
public:
    IPPStatusSource(std::string uri, std::string host, int port, std::string resource, bool tls,
                    std::vector<std::shared_ptr<const ATLCSDeviceState>> states)
        : uri_(std::move(uri)), host_(std::move(host)), port_(port), resource_(std::move(resource)), tls_(tls),
          states_(std::move(states)) {}

    const char* kind() const override { return "ipp"; }
    bool isSupported() const override { return true; }

    // Matches the reported reasons against the table of device states, and falls back on
    // printer-state when none fits.
    std::optional<std::string> primaryStateName(platform::Error* error) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!refreshLocked(error)) return std::nullopt;
        std::vector<std::string> reported;
        if (const platform::Value* r = attributes_.find("printer-state-reasons")) {
            if (r->string()) reported.push_back(withoutSuffix(*r->string()));
            else if (r->array())
                for (const auto& v : *r->array()) reported.push_back(withoutSuffix(v.stringOr()));
        }
        // The most severe device state of the table that names a reported reason.
        const ATLCSDeviceState* best = nullptr;
        for (const auto& state : states_) {
            // States that carry the filter key are never chosen by this loop.
            if (state->creationParameters().contains(kTLCSDeviceStateFilterStateKey)) continue;
            for (const auto& reason : state->IPPReasonCodeNames()) {
                bool hit = false;
                // Both sides lose their severity ending, so a table entry matches whatever
                // severity the printer reports; "none" means that there is no reason at all.
                for (const auto& r : reported) hit = hit || (r != "none" && r == withoutSuffix(reason));
                // Strictly greater, so among equally severe states the first in the table wins.
                if (hit && (!best || state->severityLevel() > best->severityLevel())) best = state.get();
            }
        }
        if (best) return best->name();
        // Only processing gives the printing name; any other state, or a missing one, counts as
        // idle.
        std::int64_t printerState = attributes_["printer-state"].toInt(IPP_PSTATE_IDLE);
        return std::string(printerState == IPP_PSTATE_PROCESSING ? kTLCSDeviceStatePrintingName
                                                                 : kTLCSDeviceStateIdleName);
    }

    std::optional<platform::Value> valueForKey(std::string_view key, platform::Error* error) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!refreshLocked(error)) return std::nullopt;
        // Returned by value, because the next refresh replaces the contents of the dictionary.
        if (const platform::Value* v = attributes_.find(key)) return *v;
        platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                   kTLCSNoStatusError,
                                                                   "the device does not answer " + std::string(key)));
        return std::nullopt;
    }

private:
    // The caller must hold lock_. Returns true when attributes_ holds a usable answer, otherwise
    // sets the error and returns false.
    bool refreshLocked(platform::Error* error) {
        auto now = std::chrono::steady_clock::now();
        // Within the second nothing is sent: a request begun at 10.0 s serves calls until 11.0 s,
        // and a failed one repeats a failure.
        if (fetched_ && now - fetchedAt_ < kCacheLife) return answered_ || failLocked(error);
        fetched_ = true;
        fetchedAt_ = now;
        // Cleared before the attempt, so an early exit leaves a failure in the cache; the old
        // attributes may remain but are not read.
        answered_ = false;
        // ipps encrypts from the start, ipp only when the server asks for it.
        http_t* http = httpConnect2(host_.c_str(), port_, nullptr, AF_UNSPEC,
                                    tls_ ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, kConnectTimeoutMs,
                                    nullptr);
        if (!http) return failLocked(error);
        httpSetTimeout(http, kIOTimeoutSeconds, nullptr, nullptr);
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ipp_t* response = cupsDoRequest(http, request, resource_.c_str());  // frees request
        // Success codes are the lowest ones, so this also takes answers that ignored some
        // attributes.
        if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
            attributes_.clear();
            for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
                // Other groups, and the nameless separators between groups, are skipped.
                if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !ippGetName(a)) continue;
                platform::Value v = valueOfAttribute(a);
                if (!v.isNull()) attributes_.set(ippGetName(a), std::move(v));
            }
            answered_ = true;
        }
        // response is null when the request got no answer, which ippDelete() accepts.
        ippDelete(response);
        httpClose(http);
        return answered_ || failLocked(error);
    }

    // The result is always false, so that callers can return it directly after a failure.
    static bool failLocked(platform::Error* error) {
        platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                   kTLCSNoStatusError, "the device did not answer"));
        return false;
    }

    // Fixed at construction, so these need no lock.
    const std::string uri_, host_;
    const int port_;
    const std::string resource_;
    const bool tls_;
    const std::vector<std::shared_ptr<const ATLCSDeviceState>> states_;
    std::mutex lock_;  // guards the cache below; one request at a time
    platform::Dictionary attributes_;
    bool fetched_ = false, answered_ = false;
    std::chrono::steady_clock::time_point fetchedAt_;
};

}  // namespace

std::unique_ptr<DeviceStatusSource> makeIPPStatusSource(const std::string& uri,
                                                        std::vector<std::shared_ptr<const ATLCSDeviceState>> states,
                                                        platform::Error* error) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    // Codes above OK are warnings and pass; those below are errors.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass, sizeof userpass, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        (std::strcmp(scheme, "ipp") != 0 && std::strcmp(scheme, "ipps") != 0) || !*host) {
        platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                   kTLCSNoStatusError, "not an IPP device URI"));
        return nullptr;
    }
    // The printer-uri operand carries no credentials.
    char clean[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, clean, sizeof clean, scheme, nullptr, host, port, resource);
    return std::make_unique<IPPStatusSource>(clean, host, port, resource, std::strcmp(scheme, "ipps") == 0,
                                             std::move(states));
}

}  // namespace outside
