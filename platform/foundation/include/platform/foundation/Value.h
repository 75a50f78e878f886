// platform::Value: the property-list value every component passes around.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

// Seconds since 2001-01-01 00:00:00 UTC, the reference date the suite counts from.
struct Date {
    double seconds = 0;  // since the reference date; negative before it

    static constexpr double kUnixOffset = 978307200.0;  // seconds from 1970 to 2001

    static Date now();
    static Date fromUnix(double unixSeconds) { return Date{unixSeconds - kUnixOffset}; }
    double unixTime() const { return seconds + kUnixOffset; }
    // "2026-12-19T02:10:00Z"; fractions are dropped.
    std::string iso8601() const;

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;

// Insertion-ordered dictionary with string keys. Small dictionaries (records,
// payloads) are searched linearly; larger ones keep a hash index of positions, so
// a dictionary read from outside costs linear time however many keys it has.
// Keys must not be changed through the mutable iterators.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    // Returns the value under key, or nullptr. The pointer is valid until the next change.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets key to value, keeping its position when it exists already.
    void set(std::string key, Value value);
    // Returns the value under key, inserting null at the end when absent.
    Value& operator[](std::string_view key);
    bool erase(std::string_view key);

    // Defined after Value: clang instantiates vector members eagerly.
    std::size_t size() const;
    bool empty() const;
    void clear();
    std::vector<std::string> keys() const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    // Equal when both hold the same keys with equal values; order does not matter.
    bool operator==(const Dictionary& other) const;

private:
    static constexpr std::size_t kIndexedSize = 16;  // entries from which the index is kept

    std::size_t position(std::string_view key) const;  // entries_.size() when absent
    void append(std::string key, Value value);
    void rebuildIndex();
    void indexEntry(std::size_t position);

    std::vector<Entry> entries_;
    // Open-addressing hash index: position + 1 of an entry, 0 for a free slot; a power
    // of two at least twice the entries, or empty while the dictionary is small.
    std::vector<std::uint32_t> slots_;
};

// A null, bool, integer, real, string, data, date, array or dictionary.
//
// Equality follows the property-list collections: numbers compare by value across
// integer and real, a bool equals the numbers 0 and 1, a string never equals a
// number, and dictionaries compare without regard to key order.
class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

    Value(const Value& other);
    Value& operator=(const Value& other);
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBool(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Lenient readers: numbers convert between each other and bool; anything
    // else gives the fallback.
    bool toBool(bool fallback = false) const;
    std::int64_t toInt(std::int64_t fallback = 0) const;
    double toDouble(double fallback = 0) const;

    // Strict readers: nullptr unless the value has that type.
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Data* data() const { return std::get_if<Data>(&v_); }
    const Date* date() const { return std::get_if<Date>(&v_); }
    const Array* array() const;
    const Dictionary* dictionary() const;
    // Mutable access to a container; the container is unshared first.
    Array* mutableArray();
    Dictionary* mutableDictionary();

    // The string, or fallback when the value is not a string.
    std::string stringOr(std::string_view fallback = {}) const;

    // Dictionary shortcut: the value under key, or a null value.
    const Value& operator[](std::string_view key) const;
    // Array shortcut: the element at index, or a null value.
    const Value& at(std::size_t index) const;

    bool operator==(const Value& other) const;

    // Canonical printed form: JSON-like, dictionary keys sorted, data as <hex>,
    // dates as ISO 8601. Stable across runs, for golden files and logs.
    std::string description() const;

    static const Value& null();

private:
    // Containers are shared copy-on-write, so passing records around is cheap.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date,
                 std::shared_ptr<Array>, std::shared_ptr<Dictionary>>
        v_;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::clear() {
    entries_.clear();
    slots_.clear();
}

}  // namespace platform
