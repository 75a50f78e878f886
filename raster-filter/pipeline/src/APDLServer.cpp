// Command templates: caching, marker expansion and value formatting.
#include "raster-filter/pipeline/APDLServer.h"

#include <cstring>
#include <limits>

#include "platform/foundation/Format.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

platform::Data bytesOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

// Position of the two-byte sequence a,b at or after from, or npos.
std::size_t findPair(const platform::Data& bytes, std::size_t from, std::uint8_t a, std::uint8_t b) {
    // Comparing i + 1 with the size, not i with size() - 1, keeps the unsigned arithmetic from
    // wrapping on an empty buffer. Empty and one-byte input skip the loop and give npos.
    for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == a && bytes[i + 1] == b) return i;
    }
    return std::string::npos;
}

}  // namespace

// Merges key by key into values_, so entries whose keys are not in the argument stay as they were.
void APDLServer::setValues(const platform::Dictionary& values) {
    for (const auto& [key, value] : values) values_.set(key, value);
}

ACommandData APDLServer::commandDataWithName(std::string_view) { return std::nullopt; }

bool APDLServer::init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                      IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock) {
    // Runs before the pointers below are stored, so registration can't count on the printer
    // information or job settings passed to this call.
    registerCommandGenerators();
    printerInformation_ = printerInformation;
    jobSettings_ = jobSettings;
    renderingInfo_ = renderingInfo;
    errorBlock_ = std::move(errorBlock);
    return true;
}

ACommandData APDLServer::commandTemplateWithName(std::string_view name) {
    if (!printerInformation_) return std::nullopt;
    return printerInformation_->commandDataWithName(name);
}

// Only found templates enter the cache. A name that yields nothing is looked up again on each
// call, so a template that becomes available after init is still picked up.
ACommandData APDLServer::cachedCommandTemplate(std::string_view name) {
    if (auto it = commandCache_.find(name); it != commandCache_.end()) return it->second;
    ACommandData templ = commandTemplateWithName(name);
    if (templ) commandCache_.emplace(std::string(name), *templ);
    return templ;
}

ACommandData APDLServer::expandCommandTemplate(std::string_view name, const std::vector<ACommandData>& arguments) {
    ACommandData templ = cachedCommandTemplate(name);
    if (!templ) return std::nullopt;
    return expandTemplate(*templ, arguments);
}

// Replaces markers of the form $%n%$, where n counts arguments from 1. With "A$%1%$B" and the
// argument "xy", open is 1 and close is 4; the result is "AxyB" and the scan goes on at 3.
ACommandData APDLServer::expandTemplate(const platform::Data& templ, const std::vector<ACommandData>& arguments) {
    platform::Data result = templ;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = findPair(result, pos, '$', '%');
        if (open == std::string::npos) return result;
        // Starting behind the opener keeps its % from also serving as the closer, so "$%$" is no
        // marker. An opener without a closer ends the expansion and the rest stays literal.
        std::size_t close = findPair(result, open + 2, '%', '$');
        if (close == std::string::npos) return result;
        bool digits = true;
        // Saturating: a huge number is simply out of range, never a wrapped small one.
        std::size_t n = 0;
        for (std::size_t i = open + 2; i < close; ++i) {
            std::uint8_t c = result[i];
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            std::size_t digit = c - '0';
            // Tests whether n * 10 + digit would overflow before computing it. Once n is at the
            // maximum, this test holds for each further digit, so it stays there.
            if (n > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
                n = std::numeric_limits<std::size_t>::max();
            } else {
                n = n * 10 + digit;
            }
        }
        if (!digits) {
            // Steps over the opener only, not up to the closer, so a real marker further in is
            // still found: in "$%a$%1%$" the second opener is tried next.
            pos = open + 2;
            continue;
        }
        // One bad number fails the whole expansion instead of sending a half-filled command. An
        // empty body, "$%%$", counts as 0 and fails too.
        if (n == 0 || n > arguments.size()) return std::nullopt;
        // An argument that is present in the list but has no value just removes its marker, unlike
        // a number beyond the list.
        const ACommandData& argument = arguments[n - 1];
        platform::Data next;
        std::size_t argLength = argument ? argument->size() : 0;
        next.reserve(result.size() - (close + 2 - open) + argLength);
        next.insert(next.end(), result.begin(), result.begin() + static_cast<std::ptrdiff_t>(open));
        if (argument) next.insert(next.end(), argument->begin(), argument->end());
        next.insert(next.end(), result.begin() + static_cast<std::ptrdiff_t>(close + 2), result.end());
        result = std::move(next);
        // Resumes behind the inserted bytes, so marker-like text inside an argument is copied as
        // data and never expanded.
        pos = open + argLength;
    }
}

platform::Data APDLServer::dataWithInt(std::int32_t value) { return bytesOf(platform::formatC("%d", value)); }
platform::Data APDLServer::dataWithUnsignedInt(std::uint32_t value) { return bytesOf(platform::formatC("%u", value)); }
platform::Data APDLServer::dataWithLong(std::int64_t value) {
    return bytesOf(platform::formatC("%lld", static_cast<long long>(value)));
}
platform::Data APDLServer::dataWithUnsignedLong(std::uint64_t value) {
    return bytesOf(platform::formatC("%llu", static_cast<unsigned long long>(value)));
}
platform::Data APDLServer::dataWithLongLong(std::int64_t value) { return dataWithLong(value); }
platform::Data APDLServer::dataWithUnsignedLongLong(std::uint64_t value) { return dataWithUnsignedLong(value); }
// Ten significant digits without trailing zeros; large values turn to exponent form, so
// 12345678901 becomes "1.23456789e+10".
platform::Data APDLServer::dataWithDouble(double value) { return bytesOf(platform::formatC("%.10g", value)); }
// Keeps the low eight bits: -1 gives 0xFF and 256 gives 0.
platform::Data APDLServer::dataWithByte(std::int64_t value) {
    return platform::Data{static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFF)};
}
platform::Data APDLServer::dataWithCString(const char* text) {
    if (!text) return {};
    return platform::Data(text, text + std::strlen(text));
}
// Only strings and raw data convert. Other kinds of value give nullopt, so numbers have to go
// through the typed functions above.
ACommandData APDLServer::dataWithObject(const platform::Value& value) {
    if (const std::string* s = value.string()) return bytesOf(*s);
    if (const platform::Data* d = value.data()) return *d;
    return std::nullopt;
}
