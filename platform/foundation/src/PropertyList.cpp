// platform::PropertyList: libplist for writing; input is checked and decoded here,
// because libplist 2.2 trusts the binary offset table (crashes, hangs and exponential
// expansion on crafted input), truncates dates and recurses without a bound on XML.
#include "platform/foundation/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Utf16.h"
#include "XmlPropertyListReader.h"
#include "platform/foundation/Format.h"

namespace platform {
namespace {

// Objects visited with shared references expanded. Every visit of an honest file
// goes through a reference slot of at least one byte, so the input's size bounds
// it; crafted files that reuse one container many times hit the bound fast.
constexpr std::size_t kExpansionSlack = 1024;
// Bytes made while decoding: every object counts kObjectCost, strings and data their
// length as well. Shared references to one large string or data object would otherwise
// turn a small file into gigabytes; an honest file shares little more than its keys.
constexpr std::size_t kObjectCost = 16;
// Together with the slack this sets the decoding budget: a 1000-byte file may produce 1000 * 32 +
// 65536 = 97536 bytes. The slack keeps tiny files from being refused.
constexpr std::size_t kMaterialisedFactor = 32;
constexpr std::size_t kMaterialisedSlack = 64u << 10;

Error plistError(long long code, std::string text) {
    return Error::withDescription(std::string(kPlatformErrorDomain), code, std::move(text));
}

// Reports malformed input. It returns false so that functions yielding bool can write "return
// fail(...)"; those yielding an optional call it and return nullopt themselves.
bool fail(Error* error, std::string text) {
    setError(error, plistError(kPropertyListMalformedError, std::move(text)));
    return false;
}

// plist_t is a plain pointer to void, so unique_ptr<void> with this deleter can own it.
// plist_free() releases the node together with all its children.
struct PlistFree {
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// ---------------------------------------------------------------- text checks

// Single-byte strings should be ASCII; other bytes are taken as Latin-1 so every
// string handed out is valid UTF-8.
std::string latin1ToUtf8(const char* p, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Code points 0x80 to 0xFF take two bytes: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80
            // | 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---------------------------------------------------------------- binary reader

class BinaryReader {
public:
    // Keeps a view, so the bytes must outlive the reader. Call open() first and go on to top()
    // only if it succeeds, because object() relies on the offsets that open() checked.
    explicit BinaryReader(std::string_view bytes, bool allowNull = false)
        : b_(bytes),
          maxExpanded_(bytes.size() + kExpansionSlack),
          maxMaterialised_(bytes.size() * kMaterialisedFactor + kMaterialisedSlack),
          allowNull_(allowNull) {}

    // Checks the header, the trailer and the whole offset table before any object is read. The
    // smallest input accepted has 8 header bytes, one more byte and the 32-byte trailer.
    bool open(Error* error) {
        if (b_.size() < 8 + 1 + 32) return fail(error, "binary property list is truncated (too short for a trailer)");
        if (b_.substr(0, 8) != "bplist00") return fail(error, "unsupported binary property list version");
        // The trailer is the last 32 bytes: the two sizes sit at bytes 6 and 7, followed by three
        // 8-byte big-endian numbers.
        const std::size_t t = b_.size() - 32;
        offsetSize_ = byte(t + 6);
        refSize_ = byte(t + 7);
        numObjects_ = be(t + 8, 8);
        topObject_ = be(t + 16, 8);
        tableOffset_ = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8) return fail(error, "binary property list trailer has a bad offset size");
        if (refSize_ < 1 || refSize_ > 8) return fail(error, "binary property list trailer has a bad reference size");
        if (numObjects_ == 0) return fail(error, "binary property list has no objects");
        // Together with the same test in ref(), this guarantees that every index reaching object()
        // is valid for offsets_ and state_.
        if (topObject_ >= numObjects_) return fail(error, "binary property list top object is out of range");
        // The table starts after the 8-byte header and at least one object byte, and may not begin
        // beyond the trailer.
        if (tableOffset_ < 9 || tableOffset_ > t) return fail(error, "binary property list offset table is out of range");
        // Written as a division because numObjects_ * offsetSize_ could overflow with a huge
        // count. Passing it also bounds the resize below by the size of the input.
        if (numObjects_ > (t - tableOffset_) / offsetSize_)
            return fail(error, "binary property list offset table is truncated");
        offsets_.resize(numObjects_);
        for (std::uint64_t i = 0; i < numObjects_; ++i) {
            const std::uint64_t off = be(tableOffset_ + i * offsetSize_, offsetSize_);
            // Each offset must point past the header and before the table, which lets object()
            // read a marker byte without another check.
            if (off < 8 || off >= tableOffset_)
                return fail(error, formatC("binary property list object %llu has an offset outside the object area",
                                           static_cast<unsigned long long>(i)));
            offsets_[i] = off;
        }
        state_.assign(numObjects_, 0);
        return true;
    }

    std::optional<Value> top(Error* error) { return object(topObject_, 0, error); }

private:
    // Does no range check of its own; callers must have shown that the position lies inside the
    // input.
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(b_[at]); }
    // Reads n big-endian bytes, at most 8: 0x01 0x2C gives 300.
    std::uint64_t be(std::size_t at, unsigned n) const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | byte(at + i);
        return v;
    }
    // True when [at, at+n) lies inside the object area.
    bool inside(std::uint64_t at, std::uint64_t n) const { return at <= tableOffset_ && n <= tableOffset_ - at; }

    // Reads the element count of a container/string object starting at off.
    bool count(std::uint64_t off, std::uint8_t info, std::uint64_t& n, std::uint64_t& start, Error* error) {
        start = off + 1;
        // The low half of the marker holds counts up to 14 directly; 15 means that an integer
        // object with the real count follows.
        if (info != 0xF) {
            n = info;
            return true;
        }
        if (!inside(start, 1)) return fail(error, "binary property list length is truncated");
        const std::uint8_t m = byte(start);
        // The count must be an integer marker for 1, 2, 4 or 8 bytes. For 0x5F 0x10 0x14 the size
        // is 1, n becomes 20 and the characters start at off + 3.
        if ((m >> 4) != 0x1 || (m & 0xF) > 3) return fail(error, "binary property list length has a bad marker");
        const unsigned size = 1u << (m & 0xF);
        if (!inside(start + 1, size)) return fail(error, "binary property list length is truncated");
        n = be(start + 1, size);
        start += 1 + size;
        return true;
    }

    // Reads one reference of refSize_ bytes. The caller has already checked that the reference
    // list lies inside the object area.
    std::optional<std::uint64_t> ref(std::uint64_t at, Error* error) {
        const std::uint64_t r = be(at, refSize_);
        if (r >= numObjects_) {
            fail(error, "binary property list object reference is out of range");
            return std::nullopt;
        }
        return r;
    }

    // Decodes one object and, by recursion, all it refers to. A shared object is decoded again at
    // each reference, which is why the expansion and byte budgets are needed besides the depth
    // limit. A failure anywhere ends the whole read.
    std::optional<Value> object(std::uint64_t index, int depth, Error* error) {
        if (depth > PropertyList::kMaxDepth) {
            fail(error, "property list nesting is too deep");
            return std::nullopt;
        }
        // The object is still being decoded further up the call chain, so it contains itself.
        // Shared references that form no loop pass, because the mark is cleared when a container
        // is complete.
        if (state_[index] == 1) {
            fail(error, "binary property list has a reference cycle");
            return std::nullopt;
        }
        // Counts visits, not distinct objects, so a container used ten times is counted ten times
        // along with its contents.
        if (++expanded_ > maxExpanded_) {
            fail(error, "binary property list expands to too many objects");
            return std::nullopt;
        }
        if (!charge(kObjectCost, error)) return std::nullopt;
        const std::uint64_t off = offsets_[index];
        const std::uint8_t marker = byte(off);
        const std::uint8_t type = marker >> 4, info = marker & 0xF;
        // Sets the error with the object's index and gives back an empty result, so each case can
        // fail in one statement.
        auto bad = [&](const char* what) -> std::optional<Value> {
            fail(error, formatC("binary property list object %llu: %s", static_cast<unsigned long long>(index), what));
            return std::nullopt;
        };
        switch (type) {
            case 0x0:
                if (info == 0x8) return Value(false);
                if (info == 0x9) return Value(true);
                // Null is accepted only in the mode readIPC() uses.
                if (info == 0 && allowNull_) return Value();
                return bad(info == 0 ? "null is not supported" : "unknown simple value");
            case 0x1: {
                if (info > 4) return bad("bad integer size");
                // The marker holds the size as a power of two: info 0 to 4 means 1, 2, 4, 8 or 16
                // bytes.
                const unsigned size = 1u << info;
                if (!inside(off + 1, size)) return bad("integer is truncated");
                // 16-byte integers carry the value in their low 8 bytes.
                const std::uint64_t raw = size == 16 ? be(off + 9, 8) : be(off + 1, size);
                // Shorter integers are zero-extended and so never negative: one byte 0xFF is 255.
                // With 8 bytes the top bit becomes the sign, and all ones give -1.
                return Value(static_cast<long long>(raw));
            }
            case 0x2: {
                if (info != 2 && info != 3) return bad("bad real size");
                const unsigned size = 1u << info;
                if (!inside(off + 1, size)) return bad("real is truncated");
                const std::uint64_t raw = be(off + 1, size);
                if (size == 4) {
                    float f;
                    const std::uint32_t r32 = static_cast<std::uint32_t>(raw);
                    // Copies the bit pattern into the float; a cast from the integer would convert
                    // its numeric value instead.
                    std::memcpy(&f, &r32, 4);
                    return Value(static_cast<double>(f));
                }
                double d;
                std::memcpy(&d, &raw, 8);
                return Value(d);
            }
            case 0x3: {
                if (info != 3) return bad("bad date size");
                if (!inside(off + 1, 8)) return bad("date is truncated");
                const std::uint64_t raw = be(off + 1, 8);
                double d;
                std::memcpy(&d, &raw, 8);
                // A date with NaN or infinity has no place in time, so it is refused. Reals are
                // not checked this way.
                if (!std::isfinite(d)) return bad("date is not a finite number");
                return Value(Date{d});
            }
            case 0x4:
            case 0x5:
            case 0x6: {
                std::uint64_t n, start;
                if (!count(off, info, n, start, error)) return std::nullopt;
                // Strings of type 6 count UTF-16 units of two bytes each; data and single-byte
                // strings count bytes.
                const std::uint64_t unit = type == 0x6 ? 2 : 1;
                // n can be any 64-bit number, so it is bounded by division first; only then is n *
                // unit free of overflow.
                if (n > tableOffset_ / unit || !inside(start, n * unit)) return bad("data or string is truncated");
                // Charged before the copy is made, so an object over budget is refused without
                // allocating memory for it.
                if (!charge(static_cast<std::size_t>(n * unit), error)) return std::nullopt;
                const char* p = b_.data() + start;
                // Byte pointers, so the copy is one memmove rather than a converting loop.
                if (type == 0x4) {
                    const auto* u = reinterpret_cast<const std::uint8_t*>(p);
                    return Value(Data(u, u + n));
                }
                if (type == 0x5) return Value(latin1ToUtf8(p, static_cast<std::size_t>(n)));
                std::string out;
                // The units are validated while converting, so a string that is not well-formed is
                // an error.
                if (!utf16ToUtf8(start, n, out)) return bad("string is not valid UTF-16");
                return Value(std::move(out));
            }
            case 0xA:
            case 0xD: {
                std::uint64_t n, start;
                if (!count(off, info, n, start, error)) return std::nullopt;
                // A dictionary entry needs two references, one for the key and one for the value.
                const std::uint64_t refs = type == 0xD ? 2 : 1;
                // The division guards the multiplication, as for strings. It also keeps n below
                // the input size, so the reserve() for arrays can't be driven by an invented
                // count.
                if (n > tableOffset_ / (refs * refSize_) || !inside(start, n * refs * refSize_))
                    return bad("container references are truncated");
                // Marks this container as open while its children are read. Error returns below
                // leave the mark set, which doesn't matter since the read is over then.
                state_[index] = 1;
                std::optional<Value> result;
                if (type == 0xA) {
                    Array a;
                    a.reserve(static_cast<std::size_t>(n));
                    for (std::uint64_t i = 0; i < n; ++i) {
                        auto r = ref(start + i * refSize_, error);
                        if (!r) return std::nullopt;
                        auto v = object(*r, depth + 1, error);
                        if (!v) return std::nullopt;
                        a.push_back(std::move(*v));
                    }
                    result = Value(std::move(a));
                } else {
                    Dictionary d;
                    for (std::uint64_t i = 0; i < n; ++i) {
                        auto kr = ref(start + i * refSize_, error);
                        // All key references come first, then all value references. With n = 3 and
                        // 1-byte references, keys are at start + 0 to 2 and values at start + 3 to
                        // 5.
                        auto vr = kr ? ref(start + (n + i) * refSize_, error) : std::nullopt;
                        if (!vr) return std::nullopt;
                        auto k = object(*kr, depth + 1, error);
                        if (!k) return std::nullopt;
                        // Checked before the value is decoded, because string() below is
                        // dereferenced directly.
                        if (!k->isString()) return bad("dictionary key is not a string");
                        auto v = object(*vr, depth + 1, error);
                        if (!v) return std::nullopt;
                        d.set(*k->string(), std::move(*v));
                    }
                    result = Value(std::move(d));
                }
                // Clearing the mark lets another container refer to the same object again.
                state_[index] = 0;
                return result;
            }
            case 0x8: return bad("UID values are not supported");
            case 0xC: return bad("sets are not supported");
            default: return bad("unknown object type");
        }
    }

    // Counts bytes about to be made; false (error set) past the input's bound.
    bool charge(std::size_t bytes, Error* error) {
        // materialised_ never exceeds the maximum, so the subtraction can't wrap, whereas adding
        // bytes first could overflow.
        if (bytes > maxMaterialised_ - materialised_)
            return fail(error, formatC("binary property list of %zu bytes expands past %zu bytes through shared "
                                       "references",
                                       b_.size(), maxMaterialised_));
        materialised_ += bytes;
        return true;
    }

    bool utf16ToUtf8(std::uint64_t start, std::uint64_t n, std::string& out) const {
        out.reserve(static_cast<std::size_t>(n));
        // Each unit is put together from two big-endian bytes, so neither the alignment of the
        // input nor the byte order of the machine matters.
        return utf16::toUtf8(static_cast<std::size_t>(n),
                             [&](std::size_t i) { return static_cast<std::uint32_t>(be(start + 2 * i, 2)); }, out);
    }

    std::string_view b_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t numObjects_ = 0, topObject_ = 0, tableOffset_ = 0;
    // File position of each object by index, filled and range-checked by open().
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint8_t> state_;  // 1 while the object is on the current path
    std::size_t maxExpanded_;
    std::size_t expanded_ = 0;
    const std::size_t maxMaterialised_;  // bytes of strings, data and objects made
    std::size_t materialised_ = 0;
    const bool allowNull_;  // the IPC mode
};

// ---------------------------------------------------------------- writing via libplist

plist_t toNode(const Value& v, int depth, Error* error) {
    // Builds a libplist tree from a Value. The node returned belongs to the caller until it is
    // added to a container. Null means failure with the error set, and whatever was built so far
    // has been freed.
    if (depth > PropertyList::kMaxDepth) {
        fail(error, "property list nesting is too deep");
        return nullptr;
    }
    switch (v.type()) {
        case Value::Type::Null:
            setError(error, plistError(kPropertyListUnsupportedError, "property lists cannot hold null"));
            return nullptr;
        case Value::Type::Bool: return plist_new_bool(v.toBool() ? 1 : 0);
        case Value::Type::Integer: return plist_new_uint(static_cast<std::uint64_t>(v.toInt()));
        case Value::Type::Real: return plist_new_real(v.toDouble());
        case Value::Type::String:
            // Text is checked here so that invalid UTF-8 is refused with an error and never
            // reaches the output.
            if (!utf8::isValid(*v.string())) {
                setError(error, plistError(kPropertyListUnsupportedError, "string is not valid UTF-8"));
                return nullptr;
            }
            return plist_new_string(v.string()->c_str());
        case Value::Type::Data: {
            const Data& d = *v.data();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case Value::Type::Date: {
            const double s = v.date()->seconds;
            // libplist takes the seconds as a 32-bit integer. The upper limit is exclusive so that
            // the carry below still fits: 2147483646 may become 2147483647. NaN and infinity are
            // refused before the casts, where they would be undefined.
            if (!std::isfinite(s) || s < -2147483648.0 || s >= 2147483647.0) {
                setError(error, plistError(kPropertyListUnsupportedError, "date is out of the writable range"));
                return nullptr;
            }
            // Rounding down keeps the microseconds positive for negative dates too: -1.25 becomes
            // -2 seconds and 750000 microseconds.
            double whole = std::floor(s);
            long long usec = std::llround((s - whole) * 1e6);
            // Rounding can reach a full second: 1.9999996 gives 1 second and 1000000 microseconds,
            // which is turned into 2 seconds and 0.
            if (usec >= 1000000) {
                whole += 1;
                usec -= 1000000;
            }
            return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(usec));
        }
        case Value::Type::Array: {
            plist_t a = plist_new_array();
            for (const Value& item : *v.array()) {
                plist_t n = toNode(item, depth + 1, error);
                if (!n) {
                    // The array owns the items already appended, so freeing it releases them as
                    // well.
                    plist_free(a);
                    return nullptr;
                }
                // Hands n over to the array; it must not be freed separately after this.
                plist_array_append_item(a, n);
            }
            return a;
        }
        case Value::Type::Dictionary: {
            plist_t d = plist_new_dict();
            for (const auto& [key, item] : *v.dictionary()) {
                plist_t n = toNode(item, depth + 1, error);
                if (!n) {
                    plist_free(d);
                    return nullptr;
                }
                if (!utf8::isValid(key)) {
                    // At this point n is not yet part of d, so both have to be freed.
                    plist_free(n);
                    plist_free(d);
                    setError(error, plistError(kPropertyListUnsupportedError, "dictionary key is not valid UTF-8"));
                    return nullptr;
                }
                plist_dict_set_item(d, key.c_str(), n);
            }
            return d;
        }
    }
    return nullptr;
}

}  // namespace

// Decodes the complete list and throws the result away, so it accepts exactly what read() accepts
// for binary input and costs about as much.
bool PropertyList::validateBinary(std::string_view bytes, Error* error) {
    BinaryReader reader(bytes);
    return reader.open(error) && reader.top(error).has_value();
}

// Detects the encoding from the content, not from the caller: "bplist" selects the binary reader,
// and a "<" after optional whitespace selects XML. format is set once the encoding is known, so it
// may be set even if decoding then fails.
std::optional<Value> PropertyList::read(std::string_view bytes, Error* error, std::size_t maxSize, Format* format) {
    if (bytes.size() > maxSize) {
        setError(error, plistError(kPropertyListTooLargeError,
                                   formatC("property list of %zu bytes is over the limit of %zu bytes", bytes.size(),
                                           maxSize)));
        return std::nullopt;
    }
    // Compares only the name and not the version digits, so other binary versions get open()'s
    // version error and are not reported as broken XML.
    if (bytes.substr(0, 6) == "bplist") {
        if (format) *format = Format::Binary;
        BinaryReader reader(bytes);
        if (!reader.open(error)) return std::nullopt;
        return reader.top(error);
    }
    // Skips a UTF-8 byte order mark and leading whitespace. strchr() also finds the NUL that ends
    // its own string, hence the separate test for '\0' in the loop.
    std::size_t start = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    while (start < bytes.size() && std::strchr(" \t\r\n", bytes[start]) && bytes[start] != '\0') ++start;
    // UTF-16 text with a byte order mark is refused here as well, since its first byte is not "<".
    if (start >= bytes.size() || bytes[start] != '<') {
        fail(error, bytes.empty() ? "property list is empty" : "data is neither an XML nor a binary property list");
        return std::nullopt;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        fail(error, "XML property list contains a NUL byte");
        return std::nullopt;
    }
    if (format) *format = Format::XML;
    return xmlplist::read(bytes, kMaxDepth, error);
}

// Reads a payload that must be binary and, unlike read(), may contain null. The size and expansion
// limits apply in the same way.
std::optional<Value> PropertyList::readIPC(std::string_view bytes, Error* error, std::size_t maxSize) {
    if (bytes.size() > maxSize) {
        setError(error, plistError(kPropertyListTooLargeError,
                                   formatC("payload of %zu bytes is over the limit of %zu bytes", bytes.size(), maxSize)));
        return std::nullopt;
    }
    if (bytes.substr(0, 6) != "bplist") {
        fail(error, "payload is not a binary property list");
        return std::nullopt;
    }
    BinaryReader reader(bytes, true);
    if (!reader.open(error)) return std::nullopt;
    return reader.top(error);
}

std::optional<Value> PropertyList::read(const Data& bytes, Error* error, std::size_t maxSize, Format* format) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error, maxSize, format);
}

// Encodes in two steps, Value to libplist tree and tree to bytes. Values that a property list
// cannot hold are refused by toNode() before anything is encoded.
std::optional<Data> PropertyList::write(const Value& value, Format format, Error* error) {
    // A fresh tree per call: libplist 2.2 cannot write one tree twice in different formats.
    PlistPtr root(toNode(value, 0, error));
    if (!root) return std::nullopt;
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::XML) plist_to_xml(root.get(), &out, &length);
    else plist_to_bin(root.get(), &out, &length);
    // The encoders report trouble here only by leaving out null.
    if (!out) {
        setError(error, plistError(kPropertyListUnsupportedError, "property list could not be encoded"));
        return std::nullopt;
    }
    // The bytes are copied because the buffer belongs to libplist and has to be released with its
    // own matching function.
    Data bytes(out, out + length);
    if (format == Format::XML) plist_to_xml_free(out);
    else plist_to_bin_free(out);
    return bytes;
}

// Checks the size from fstat() before reading, then again while reading, as the file may grow in
// between. At most one buffer more than maxSize is held in memory.
std::optional<Value> PropertyList::readFile(const std::string& path, Error* error, std::size_t maxSize,
                                            Format* format) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error e = Error::posix(errno, "cannot open " + path);
        setError(error, e);
        return std::nullopt;
    }
    struct stat st {};
    // Directories, devices and the like are refused, because their reported size says nothing
    // about how much a read would deliver.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, plistError(kPropertyListFileError, path + " is not a regular file"));
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        ::close(fd);
        setError(error, plistError(kPropertyListTooLargeError,
                                   formatC("%s is over the size limit of %zu bytes", path.c_str(), maxSize)));
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close() may change errno.
            const int err = errno;
            ::close(fd);
            setError(error, Error::posix(err, "cannot read " + path));
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > maxSize) break;  // grew while reading; read() reports it
    }
    ::close(fd);
    return read(std::string_view(bytes), error, maxSize, format);
}

// Replaces the file in one step: the content goes to a temporary file in the same directory, which
// is then renamed over the target. Readers see either the old file or the complete new one, and a
// failure before the rename leaves the old one untouched. If path is a symlink, the link itself is
// replaced.
bool PropertyList::writeFile(const std::string& path, const Value& value, Format format, Error* error,
                             unsigned mode) {
    // Encoded before any file is created, so a value that can't be written leaves nothing behind
    // on disk.
    auto bytes = write(value, format, error);
    if (!bytes) return false;
    std::string tmp = path + ".XXXXXX";
    // mkostemp() overwrites the X characters with the name it chose, so it needs a writable,
    // NUL-terminated buffer. The name is used afterwards for the rename or the removal.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, Error::posix(errno, "cannot create a temporary file beside " + path));
        return false;
    }
    // Common exit for failures while fd is open: closes and removes the temporary file. The error
    // number comes in as a parameter because close() and unlink() may overwrite errno.
    auto abandon = [&](int err, const std::string& what) {
        ::close(fd);
        ::unlink(name.data());
        setError(error, Error::posix(err, what));
        return false;
    };
    // mkostemp() creates the file readable by its owner only. fchmod() sets the requested mode
    // exactly, without the umask taking bits away.
    if (::fchmod(fd, mode) != 0) return abandon(errno, "cannot set the mode of " + path);
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno, "cannot write " + path);
        // write() may take only part of the data, so the next round continues after the bytes
        // already written.
        done += static_cast<std::size_t>(n);
    }
    // The data has to be on disk before the rename; otherwise a crash could leave the new name
    // pointing to an empty or partial file.
    if (::fsync(fd) != 0) return abandon(errno, "cannot flush " + path);
    // Some file systems report a write error only on close. abandon() can't be used here because
    // it would close fd a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(name.data());
        setError(error, Error::posix(err, "cannot close " + path));
        return false;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(name.data());
        setError(error, Error::posix(err, "cannot replace " + path));
        return false;
    }
    // Make the rename itself durable.
    const std::size_t slash = path.rfind('/');
    // Finds the directory that holds the file: "a.plist" gives ".", "/a.plist" gives "/", and
    // "/etc/a.plist" gives "/etc".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort only: the new file is already in place, so a failure to open or flush the
    // directory is not reported.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace platform
