// platform::Value: storage, equality and the canonical printed form.
#include "platform/foundation/Value.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

#include "platform/foundation/Format.h"

namespace platform {

Date Date::now() {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnix(unix);
}

std::string Date::iso8601() const {
    // A date from outside (a property list, a device) may be any double: kept within the years
    // 1 to 9999 that the format can write, so the conversion below is always defined.
    constexpr double kFirst = -62135596800.0, kLast = 253402300799.0;
    // Rounds down, also before the epoch: -0.5 becomes -1, where a plain cast would give 0.
    double unix = std::floor(unixTime());
    // Must come before the clamp, which lets NaN through, and converting NaN to an integer is
    // undefined. Infinities also become the epoch here, not the nearest limit.
    if (!std::isfinite(unix)) unix = 0;
    unix = std::clamp(unix, kFirst, kLast);
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    // Goes through set, so a repeated key keeps its first place and takes the last value.
    for (const auto& e : entries) set(e.first, e.second);
}

namespace {
std::size_t keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }
}  // namespace

// Returns the entry's index, or entries_.size() when the key is absent. Small dictionaries are
// scanned; larger ones use slots_, an open-addressing table where 0 means free and any other
// number is the index plus one.
std::size_t Dictionary::position(std::string_view key) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return entries_.size();
    }
    const std::size_t mask = slots_.size() - 1;
    // The table size is a power of two, so the mask replaces a modulo and wraps the probe from the
    // last slot to the first. The search ends because at least half the slots are free.
    for (std::size_t at = keyHash(key) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) return entries_.size();
        if (entries_[slot - 1].first == key) return slot - 1;
    }
}

// Puts an entry in the first free slot from its hash onwards, the same path position follows. With
// 32 slots and slot 31 taken, it goes on to slot 0. The table must have a free slot, and the entry
// must not be indexed yet.
void Dictionary::indexEntry(std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = keyHash(entries_[position].first) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(position + 1);
}

void Dictionary::rebuildIndex() {
    // Starts at 32 slots and doubles until at most half are used: 16 entries fit in 32, while 17
    // need 64.
    std::size_t size = 32;
    while (size < entries_.size() * 2) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) indexEntry(i);
}

// The caller must have checked that the key is absent, as a second entry with the same key would
// break the lookup. The entry is stored first, so a rebuild already covers it and only the last
// branch indexes it separately.
void Dictionary::append(std::string key, Value value) {
    entries_.emplace_back(std::move(key), std::move(value));
    if (slots_.empty()) {
        if (entries_.size() >= kIndexedSize) rebuildIndex();
    } else if (entries_.size() * 2 > slots_.size()) {
        rebuildIndex();
    } else {
        indexEntry(entries_.size() - 1);
    }
}

// The pointer leads into entries_, so inserting or erasing can make it invalid.
const Value* Dictionary::find(std::string_view key) const {
    const std::size_t at = position(key);
    return at < entries_.size() ? &entries_[at].second : nullptr;
}

Value* Dictionary::find(std::string_view key) {
    const std::size_t at = position(key);
    return at < entries_.size() ? &entries_[at].second : nullptr;
}

// An existing key keeps its place in the order; a new one goes to the end.
void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    append(std::move(key), std::move(value));
}

// Reading a missing key through this operator inserts it with a null value; use find to look
// without changing anything.
Value& Dictionary::operator[](std::string_view key) {
    if (Value* existing = find(key)) return *existing;
    append(std::string(key), Value());
    return entries_.back().second;
}

bool Dictionary::erase(std::string_view key) {
    const std::size_t at = position(key);
    if (at == entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    // The positions after it moved: the erase is linear anyway, so is the rebuild.
    if (!slots_.empty()) rebuildIndex();
    return true;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

// Order doesn't matter. Keys are unique, so equal sizes and a match for each entry here are
// enough, with no check the other way.
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& e : entries_) {
        const Value* o = other.find(e.first);
        if (!o || !(*o == e.second)) return false;
    }
    return true;
}

// Copies share arrays and dictionaries through their shared_ptr; mutableArray and
// mutableDictionary separate them when one is to be changed.
Value::Value(const Value& other) = default;
Value& Value::operator=(const Value& other) = default;

// One shared null that lives for the whole program, so operator[] and at can return a reference
// for a missing element. Lookups can then be chained without checking each step.
const Value& Value::null() {
    static const Value kNull;
    return kNull;
}

bool Value::toBool(bool fallback) const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_);
        case Type::Integer: return std::get<std::int64_t>(v_) != 0;
        case Type::Real: return std::get<double>(v_) != 0;
        case Type::String: {
            const auto& s = std::get<std::string>(v_);
            // Just these spellings count. Others, such as "Yes", give the fallback.
            if (s == "YES" || s == "yes" || s == "true" || s == "TRUE" || s == "1") return true;
            if (s == "NO" || s == "no" || s == "false" || s == "FALSE" || s == "0") return false;
            return fallback;
        }
        default: return fallback;
    }
}

std::int64_t Value::toInt(std::int64_t fallback) const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Type::Integer: return std::get<std::int64_t>(v_);
        case Type::Real: {
            const double d = std::get<double>(v_);
            // Casting a real that doesn't fit is undefined, so NaN gives the fallback, and values
            // at or beyond 2^63 either way, infinities included, go to the nearest limit. The rest
            // are cut towards zero: -2.9 gives -2.
            if (std::isnan(d)) return fallback;
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        case Type::String: {
            long long v;
            // The integer parse comes first because a double can't hold every integer above 2^53.
            // Text that parses only as a real follows the Real case, so a parsed 3.7 gives 3.
            if (parseInt64(std::get<std::string>(v_), v)) return v;
            double d;
            if (parseDouble(std::get<std::string>(v_), d)) return Value(d).toInt(fallback);
            return fallback;
        }
        default: return fallback;
    }
}

double Value::toDouble(double fallback) const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Type::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::Real: return std::get<double>(v_);
        case Type::String: {
            double d;
            if (parseDouble(std::get<std::string>(v_), d)) return d;
            return fallback;
        }
        default: return fallback;
    }
}

const Array* Value::array() const {
    auto p = std::get_if<std::shared_ptr<Array>>(&v_);
    return p ? p->get() : nullptr;
}

const Dictionary* Value::dictionary() const {
    auto p = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    return p ? p->get() : nullptr;
}

// Copy on write: if another Value shares the array, this one gets its own copy before the pointer
// is handed out. After b = a, changing b through this leaves a alone. Don't keep the pointer
// across a later copy of the Value, since writing through it would change both.
Array* Value::mutableArray() {
    auto p = std::get_if<std::shared_ptr<Array>>(&v_);
    if (!p) return nullptr;
    if (p->use_count() > 1) *p = std::make_shared<Array>(**p);
    return p->get();
}

Dictionary* Value::mutableDictionary() {
    auto p = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    if (!p) return nullptr;
    // The copy is one level deep. Nested containers stay shared until they are opened for change
    // themselves.
    if (p->use_count() > 1) *p = std::make_shared<Dictionary>(**p);
    return p->get();
}

std::string Value::stringOr(std::string_view fallback) const {
    if (auto s = string()) return *s;
    return std::string(fallback);
}

// A value that isn't a dictionary acts like one without the key, so both cases give null.
const Value& Value::operator[](std::string_view key) const {
    if (auto d = dictionary())
        if (auto v = d->find(key)) return *v;
    return null();
}

const Value& Value::at(std::size_t index) const {
    if (auto a = array())
        if (index < a->size()) return (*a)[index];
    return null();
}

bool Value::operator==(const Value& other) const {
    // Numbers are compared before the types are, so Bool true, Integer 1 and Real 1.0 are all
    // equal. NaN differs even from itself.
    if (isNumber() && other.isNumber()) {
        // Integers compare exactly; a real against anything compares as a real.
        if ((isInteger() || isBool()) && (other.isInteger() || other.isBool()))
            return toInt() == other.toInt();
        return toDouble() == other.toDouble();
    }
    // From here on both sides have the same type, so the accessors below can't return null.
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Null: return true;
        case Type::String: return *string() == *other.string();
        case Type::Data: return *data() == *other.data();
        case Type::Date: return *date() == *other.date();
        case Type::Array: return *array() == *other.array();
        case Type::Dictionary: return *dictionary() == *other.dictionary();
        default: return false;
    }
}

namespace {

void appendQuoted(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Appends the printed form of v to out and calls itself for nested values, so one string is built
// throughout.
void describe(const Value& v, std::string& out) {
    switch (v.type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: out += v.toBool() ? "true" : "false"; break;
        case Value::Type::Integer: out += std::to_string(v.toInt()); break;
        // Seventeen significant digits are enough to recover the exact double, at the price of
        // forms like 0.10000000000000001 for 0.1.
        case Value::Type::Real: out += formatC("%.17g", v.toDouble()); break;
        case Value::Type::String: appendQuoted(out, *v.string()); break;
        case Value::Type::Data: {
            static const char* hex = "0123456789abcdef";
            out += '<';
            for (auto b : *v.data()) {
                // High half first, so the byte 0x3F is written as 3f.
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            out += '>';
            break;
        }
        case Value::Type::Date: out += v.date()->iso8601(); break;
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : *v.array()) {
                if (!first) out += ',';
                first = false;
                describe(e, out);
            }
            out += ']';
            break;
        }
        case Value::Type::Dictionary: {
            auto keys = v.dictionary()->keys();
            // Sorting makes the output independent of insertion order, matching operator==, which
            // ignores the order too.
            std::sort(keys.begin(), keys.end());
            out += '{';
            bool first = true;
            for (const auto& k : keys) {
                if (!first) out += ',';
                first = false;
                appendQuoted(out, k);
                out += ':';
                describe(*v.dictionary()->find(k), out);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, out);
    return out;
}

}  // namespace platform
