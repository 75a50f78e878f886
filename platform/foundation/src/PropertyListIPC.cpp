// PropertyList::writeIPC: a binary property list writer of our own, because the
// format's null (marker 0x00) is needed for IPC payloads and libplist cannot write it.
#include <cmath>
#include <cstring>

#include "platform/foundation/PropertyList.h"

#include "Utf16.h"

namespace platform {
namespace {

Error ipcError(long long code, std::string text) {
    return Error::withDescription(std::string(kPlatformErrorDomain), code, std::move(text));
}

// Decodes UTF-8 into UTF-16 code units; false when s is not valid UTF-8.
bool toUtf16(std::string_view s, std::vector<std::uint16_t>& out, bool& ascii) {
    // Records whether the text stayed within ASCII, so the caller can choose a string form. out
    // keeps whatever was decoded before a failure, so it is meaningful only when the result is
    // true.
    ascii = true;
    return utf8::decode(s, [&](std::uint32_t cp) {
        if (cp >= 0x80) ascii = false;
        // Code points above the 16-bit range become a surrogate pair. U+1F600 minus 0x10000 is
        // 0xF600, whose top ten bits (0x3D) give 0xD83D and whose low ten bits (0x200) give
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
    });
}

// Works in two passes: collect numbers every object, then emit writes them in that order, because
// a container needs its children's indices before they are written. Nothing resets objects_, so
// one instance serves a single write.
class BinaryWriter {
public:
    std::optional<Data> write(const Value& top, Error* error) {
        if (!collect(&top, nullptr, 0, error)) return std::nullopt;
        const std::uint64_t n = objects_.size();
        // Every reference has the same width, chosen from the object count: 200 objects need one
        // byte each, 300 need two. It must be settled before the first emit, since refs relies on
        // it.
        refSize_ = n < 0x100 ? 1 : n < 0x10000 ? 2 : 4;
        out_.reserve(64 + 16 * n);  // most payloads are small: one allocation, not a chain of them
        out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& o : objects_) {
            // The offset is taken before the object's bytes go out, so entry i of the table points
            // at the marker of object i.
            offsets.push_back(out_.size());
            if (!emit(o, error)) return std::nullopt;
        }
        const std::uint64_t tableOffset = out_.size();
        // The table follows all objects, so its own offset is larger than any offset stored in it.
        // A table at 300 means two-byte entries throughout.
        const unsigned offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : tableOffset < 0x100000000ull ? 4 : 8;
        for (std::uint64_t off : offsets) be(off, offsetSize);
        // The trailer is always 32 bytes, which lets a reader find it from the end of the data:
        // six zeros, two width bytes, then three eight-byte numbers.
        for (int i = 0; i < 6; ++i) out_.push_back(0);
        out_.push_back(static_cast<std::uint8_t>(offsetSize));
        out_.push_back(static_cast<std::uint8_t>(refSize_));
        be(n, 8);
        be(0, 8);  // the top object is the first one collected
        be(tableOffset, 8);
        return std::move(out_);
    }

private:
    // Both pointers borrow from the caller's value tree, which must stay unchanged until write
    // returns.
    struct Object {
        const Value* value;               // null for a dictionary key
        const std::string* key;           // the key's text when value is null
        std::vector<std::uint64_t> refs;  // containers: element (or key then value) indices
    };

    // Depth first, parents before children. For [1, {"a": 2}] the array gets index 0, the 1 gets
    // 1, the dictionary 2, its key 3 and the 2 gets 4; the array then refers to {1, 2} and the
    // dictionary to {3, 4}.
    bool collect(const Value* v, const std::string* key, int depth, Error* error) {
        if (depth > PropertyList::kMaxDepth) {
            setError(error, ipcError(kPropertyListUnsupportedError, "property list nesting is too deep"));
            return false;
        }
        // Kept as an index, not a reference: the recursive calls below grow objects_ and may move
        // its elements.
        const std::size_t index = objects_.size();
        objects_.push_back(Object{v, key, {}});
        if (!v) return true;
        std::vector<std::uint64_t> refs;
        if (const Array* a = v->array()) {
            for (const Value& item : *a) {
                refs.push_back(objects_.size());
                if (!collect(&item, nullptr, depth + 1, error)) return false;
            }
        } else if (const Dictionary* d = v->dictionary()) {
            std::vector<std::uint64_t> values;
            for (const auto& [k, item] : *d) {
                refs.push_back(objects_.size());
                // The result can be ignored here: depth is the only thing that fails a key, and
                // the value collected next is at the same depth and fails with it.
                collect(nullptr, &k, depth + 1, error);
                values.push_back(objects_.size());
                if (!collect(&item, nullptr, depth + 1, error)) return false;
            }
            // The format wants all key references first, then all value references in the same
            // order, although keys and values were numbered alternately.
            refs.insert(refs.end(), values.begin(), values.end());
        }
        objects_[index].refs = std::move(refs);
        return true;
    }

    // Writes the low n bytes, most significant first: 0x1234 with n = 2 becomes 12 34.
    void be(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Counts up to 14 fit in the low half of the marker byte. From 15 on that half is 0xF and an
    // integer object follows: an ASCII string of 20 bytes starts 5F 10 14.
    void marker(std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>(type << 4 | count));
            return;
        }
        out_.push_back(static_cast<std::uint8_t>(type << 4 | 0xF));
        integer(static_cast<std::int64_t>(count));
    }
    // Picks the shortest form: 200 becomes 10 C8, while -1 needs 0x13 and eight FF bytes, since
    // the shorter forms cannot carry a sign.
    void integer(std::int64_t v) {
        // One, two and four byte integers are unsigned; eight bytes are signed.
        if (v >= 0 && v < 0x100) { out_.push_back(0x10); be(static_cast<std::uint64_t>(v), 1); }
        else if (v >= 0 && v < 0x10000) { out_.push_back(0x11); be(static_cast<std::uint64_t>(v), 2); }
        else if (v >= 0 && v < 0x100000000ll) { out_.push_back(0x12); be(static_cast<std::uint64_t>(v), 4); }
        else { out_.push_back(0x13); be(static_cast<std::uint64_t>(v), 8); }
    }
    void real(std::uint8_t m, double d) {
        std::uint64_t raw;
        // Copies the bit pattern, so the value is kept exactly; be then puts it in the format's
        // byte order.
        std::memcpy(&raw, &d, 8);
        out_.push_back(m);
        be(raw, 8);
    }
    bool string(const std::string& s, Error* error) {
        // ASCII (most keys and values) is written as it is, without a UTF-16 pass.
        bool plain = true;
        for (const char c : s) plain = plain && static_cast<unsigned char>(c) < 0x80;
        if (plain) {
            marker(0x5, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
            return true;
        }
        std::vector<std::uint16_t> units;
        bool ascii;
        if (!toUtf16(s, units, ascii)) {
            setError(error, ipcError(kPropertyListUnsupportedError, "string is not valid UTF-8"));
            return false;
        }
        if (ascii) {
            marker(0x5, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
        } else {
            // The count is in UTF-16 units, not bytes or characters: one character outside the
            // 16-bit range counts as 2 and takes four bytes.
            marker(0x6, units.size());
            for (std::uint16_t u : units) be(u, 2);
        }
        return true;
    }
    void refs(const std::vector<std::uint64_t>& r) {
        for (std::uint64_t x : r) be(x, refSize_);
    }

    // Writes one object without recursion. A container contributes just its marker and references;
    // its children have their own entries in objects_ and follow in their turn.
    bool emit(const Object& o, Error* error) {
        if (!o.value) return string(*o.key, error);
        const Value& v = *o.value;
        switch (v.type()) {
            case Value::Type::Null: out_.push_back(0x00); return true;
            case Value::Type::Bool: out_.push_back(v.toBool() ? 0x09 : 0x08); return true;
            case Value::Type::Integer: integer(v.toInt()); return true;
            case Value::Type::Real: real(0x23, v.toDouble()); return true;
            case Value::Type::Date:
                if (!std::isfinite(v.date()->seconds)) {
                    setError(error, ipcError(kPropertyListUnsupportedError, "date is not a finite number"));
                    return false;
                }
                real(0x33, v.date()->seconds);
                return true;
            case Value::Type::String: return string(*v.string(), error);
            case Value::Type::Data:
                marker(0x4, v.data()->size());
                out_.insert(out_.end(), v.data()->begin(), v.data()->end());
                return true;
            case Value::Type::Array:
                marker(0xA, o.refs.size());
                refs(o.refs);
                return true;
            case Value::Type::Dictionary:
                // refs holds a key and a value index per entry, while the format counts pairs, so
                // six references are a dictionary of three.
                marker(0xD, o.refs.size() / 2);
                refs(o.refs);
                return true;
        }
        return false;
    }

    std::vector<Object> objects_;
    unsigned refSize_ = 1;
    Data out_;
};

}  // namespace

std::optional<Data> PropertyList::writeIPC(const Value& value, Error* error) {
    BinaryWriter writer;
    return writer.write(value, error);
}

}  // namespace platform
