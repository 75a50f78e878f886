// A binary property list writer over pieces: objects in index order, then the offset
// table and the 32-byte trailer, as the format lays them out.
#include "BinaryPlistWriter.h"

#include <cstring>

#include "platform/foundation/PropertyList.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc {
namespace {

Error writeError(std::string text) {
    return Error::withDescription(std::string(kSocketErrorDomain), kSocketBadFrameError, std::move(text));
}

// Writes the low n bytes of v, highest first: 0x1234 with n = 2 gives 12 34. Higher bytes are
// dropped silently, so n must be wide enough for v.
void bigEndian(std::uint64_t v, unsigned n, std::uint8_t* out) {
    for (unsigned i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}

// The format's integer sizes are powers of two, so 255 takes 1 byte, 256 takes 2 and 65536 takes
// 4.
unsigned bytesFor(std::uint64_t v) {
    if (v <= 0xFF) return 1;
    if (v <= 0xFFFF) return 2;
    if (v <= 0xFFFFFFFFu) return 4;
    return 8;
}

// UTF-8 to UTF-16 code units; false on malformed input.
bool toUtf16(std::string_view s, std::vector<std::uint16_t>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is refused before its missing bytes are
        // read.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length, this holds the smallest code point that needs that length.
        // C0 80 decodes to 0, which is below 0x80, so the overlong form is refused, as are encoded
        // surrogates.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, whose upper
        // bits give D83D and whose lower ten bits give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += len;
    }
    return true;
}

}  // namespace

// Copies the bytes into own_. A run of copied bytes stays one piece, which works because own_
// grows at its end and the last own piece is its tail. A piece records an offset and not a
// pointer, since own_ may move as it grows.
void BinaryPlistPieces::append(const void* bytes, std::size_t n) {
    if (n == 0) return;
    if (!pieces_.empty() && !pieces_.back().external) {
        pieces_.back().len += n;
    } else {
        pieces_.push_back({nullptr, own_.size(), n});
    }
    own_.append(static_cast<const char*>(bytes), n);
    size_ += n;
}

// Keeps just the pointer, so the bytes must stay alive and unchanged until the pieces have been
// sent or flattened.
void BinaryPlistPieces::appendExternal(const std::uint8_t* bytes, std::size_t n) {
    pieces_.push_back({bytes, 0, n});
    size_ += n;
}

// The entries point into own_ and into external buffers, so another append can invalidate them.
// The const_cast is there because iovec has no const form.
std::vector<iovec> BinaryPlistPieces::iovecs() const {
    std::vector<iovec> v;
    v.reserve(pieces_.size());
    for (const Piece& p : pieces_) {
        const void* base = p.external ? static_cast<const void*>(p.external) : own_.data() + p.begin;
        v.push_back({const_cast<void*>(base), p.len});
    }
    return v;
}

Data BinaryPlistPieces::flatten(std::string_view prefix) const {
    Data d;
    d.reserve(prefix.size() + size_);
    d.insert(d.end(), prefix.begin(), prefix.end());
    for (const iovec& v : iovecs()) {
        const auto* p = static_cast<const std::uint8_t*>(v.iov_base);
        d.insert(d.end(), p, p + v.iov_len);
    }
    return d;
}

// Stores a view, so the key's text must outlive the writing. Equal keys are not shared; each call
// adds an object.
std::uint64_t BinaryPlistWriter::addKey(std::string_view key) {
    objects_.push_back({Kind::Key, nullptr, key, {}});
    return objects_.size() - 1;
}

// Takes its index before visiting the elements, so a parent comes before its children. The slot is
// reached again by index, because adding children can move objects_. On failure ok turns false and
// stays so while the siblings are still visited; the returned index then has no use.
std::uint64_t BinaryPlistWriter::flattenArray(const Array& a, int depth, Error* error, bool& ok) {
    const std::uint64_t index = objects_.size();
    objects_.push_back({Kind::Array, nullptr, {}, {}});
    if (depth > PropertyList::kMaxDepth) {
        setError(error, writeError("value nests too deeply for a property list"));
        ok = false;
        return index;
    }
    std::vector<std::uint64_t> refs;
    refs.reserve(a.size());
    for (const Value& e : a) refs.push_back(flatten(e, depth + 1, error, ok));
    objects_[index].refs = std::move(refs);
    return index;
}

// Records pointers to the caller's values instead of copies, so the whole tree must stay in place
// until it is written.
std::uint64_t BinaryPlistWriter::flatten(const Value& v, int depth, Error* error, bool& ok) {
    if (const Array* a = v.array()) return flattenArray(*a, depth, error, ok);
    const std::uint64_t index = objects_.size();
    objects_.push_back({Kind::Value, &v, {}, {}});
    if (depth > PropertyList::kMaxDepth) {
        setError(error, writeError("value nests too deeply for a property list"));
        ok = false;
        return index;
    }
    if (v.isNull() && !kWritesNull) {
        setError(error, writeError("null cannot be sent: the frame reader refuses it"));
        ok = false;
        return index;
    }
    std::vector<std::uint64_t> refs;
    if (const Dictionary* d = v.dictionary()) {
        objects_[index].kind = Kind::Dictionary;
        refs.reserve(2 * d->size());
        // The format wants all key references first, then all value references in the same order.
        // For {a: 1, b: 2} at index 1 the keys get 2 and 3, the values 4 and 5.
        for (const auto& [key, value] : *d) refs.push_back(addKey(key));
        for (const auto& [key, value] : *d) refs.push_back(flatten(value, depth + 1, error, ok));
    }
    objects_[index].refs = std::move(refs);
    return index;
}

// Counts up to 14 fit the low half of the marker byte; 15 there means that an integer object with
// the count follows. A string of 14 gives 5E, one of 15 gives 5F 10 0F, and an array of 300 gives
// AF 11 01 2C.
void BinaryPlistWriter::writeCount(std::uint8_t type, std::uint64_t n, BinaryPlistPieces& out) {
    if (n < 15) {
        const std::uint8_t m = static_cast<std::uint8_t>((type << 4) | n);
        out.append(&m, 1);
        return;
    }
    const unsigned size = bytesFor(n);
    std::uint8_t b[10] = {static_cast<std::uint8_t>((type << 4) | 0xF),
                          static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3))};
    bigEndian(n, size, b + 2);
    out.append(b, 2 + size);
}

// ASCII text is stored as it is; anything else becomes big-endian UTF-16, and the count is then in
// code units, not bytes. "é" is two bytes in UTF-8 but one unit, so it is written as 61 00 E9.
bool BinaryPlistWriter::writeString(std::string_view s, BinaryPlistPieces& out, Error* error) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        writeCount(0x5, s.size(), out);
        out.append(s.data(), s.size());
        return true;
    }
    std::vector<std::uint16_t> units;
    if (!toUtf16(s, units)) {
        setError(error, writeError("string is not valid UTF-8"));
        return false;
    }
    writeCount(0x6, units.size(), out);
    std::vector<std::uint8_t> be(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) bigEndian(units[i], 2, &be[2 * i]);
    out.append(be.data(), be.size());
    return true;
}

bool BinaryPlistWriter::writeObject(const Object& o, BinaryPlistPieces& out, Error* error) {
    if (o.kind == Kind::Key) return writeString(o.key, out, error);
    if (o.kind != Kind::Value) {
        const bool isArray = o.kind == Kind::Array;
        // A dictionary's count is in pairs, while refs holds both keys and values: four references
        // give D2.
        writeCount(isArray ? 0xA : 0xD, isArray ? o.refs.size() : o.refs.size() / 2, out);
        std::vector<std::uint8_t> refs(o.refs.size() * refSize_);
        for (std::size_t i = 0; i < o.refs.size(); ++i) bigEndian(o.refs[i], refSize_, &refs[i * refSize_]);
        out.append(refs.data(), refs.size());
        return true;
    }
    const Value& v = *o.value;
    std::uint8_t b[9];
    switch (v.type()) {
        case Value::Type::Null:
            b[0] = 0x00;
            out.append(b, 1);
            return true;
        case Value::Type::Bool:
            b[0] = v.toBool() ? 0x09 : 0x08;
            out.append(b, 1);
            return true;
        case Value::Type::Integer: {
            const auto i = v.toInt();
            // Negative numbers take the 8-byte form, which readers take as signed.
            const unsigned size = i < 0 ? 8 : bytesFor(static_cast<std::uint64_t>(i));
            // The low bits hold the power of two of the size: 200 is 10 C8, 300 is 11 01 2C, and
            // -1 is 13 followed by eight FF bytes.
            b[0] = static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
            bigEndian(static_cast<std::uint64_t>(i), size, b + 1);
            out.append(b, 1 + size);
            return true;
        }
        case Value::Type::Real:
        case Value::Type::Date: {
            const double d = v.isDate() ? v.date()->seconds : v.toDouble();
            std::uint64_t raw;
            // Copying the bits into an integer lets bigEndian order them whatever the host's byte
            // order is: 1.0 becomes 23 3F F0 and six zero bytes.
            std::memcpy(&raw, &d, 8);
            b[0] = v.isDate() ? 0x33 : 0x23;
            bigEndian(raw, 8, b + 1);
            out.append(b, 9);
            return true;
        }
        case Value::Type::String:
            return writeString(*v.string(), out, error);
        case Value::Type::Data: {
            const Data& d = *v.data();
            // The attachment is recognised by the address of its Value, not by content, so a copy
            // of that Value would be written with its own data. When it matches, the bytes come
            // from the separate buffer.
            const bool attached = &v == attachment_;
            const std::uint8_t* bytes = attached ? attachmentBytes_ : d.data();
            const std::size_t size = attached ? attachmentSize_ : d.size();
            writeCount(0x4, size, out);
            // Large data is referenced and not copied, which ties the lifetime of out to that
            // buffer.
            if (size >= BinaryPlistPieces::kInPlaceSize) {
                out.appendExternal(bytes, size);
            } else if (size > 0) {
                out.append(bytes, size);
            }
            return true;
        }
        case Value::Type::Array:
        case Value::Type::Dictionary:
            break;  // containers are Kind::Array and Kind::Dictionary objects
    }
    return false;
}

// Builds the object list with the root dictionary at index 0, then writes it. Offsets are taken
// from out.size(), so out must be empty on entry; a prefix belongs in flatten() later. After a
// failure during writing, out holds part of a frame and must be thrown away.
bool BinaryPlistWriter::writeArgumentsFrame(const std::vector<std::pair<std::string_view, const Value*>>& entries,
                                            std::string_view arrayKey, const Array& array, BinaryPlistPieces& out,
                                            Error* error) {
    objects_.clear();
    objects_.push_back({Kind::Dictionary, nullptr, {}, {}});
    std::vector<std::uint64_t> refs;
    for (const auto& e : entries) refs.push_back(addKey(e.first));
    refs.push_back(addKey(arrayKey));
    bool ok = true;
    for (const auto& e : entries) refs.push_back(flatten(*e.second, 1, error, ok));
    refs.push_back(flattenArray(array, 1, error, ok));
    if (!ok) return false;
    objects_[0].refs = std::move(refs);
    // Must be known before the first container is written, since it sets the width of every
    // reference.
    refSize_ = bytesFor(objects_.size());

    out.append("bplist00", 8);
    // The first large data value goes first, right after the magic: a reader that knows
    // this can receive its bytes straight into their own buffer. Any order is valid.
    std::size_t lead = objects_.size();
    // A lead equal to objects_.size() means that none was found, which also ends the search at the
    // first hit.
    for (std::size_t i = 0; i < objects_.size() && lead == objects_.size(); ++i) {
        const Object& o = objects_[i];
        if (o.kind != Kind::Value || !o.value->isData()) continue;
        const std::size_t size = o.value == attachment_ ? attachmentSize_ : o.value->data()->size();
        if (size >= kSocketLeadDataSize) lead = i;
    }
    std::vector<std::uint64_t> offsets(objects_.size());
    if (lead < objects_.size()) {
        // Offsets are stored by object index, so writing this object early leaves all references
        // valid.
        offsets[lead] = out.size();
        if (!writeObject(objects_[lead], out, error)) return false;
    }
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (i == lead) continue;
        offsets[i] = out.size();
        if (!writeObject(objects_[i], out, error)) return false;
    }
    const std::uint64_t tableOffset = out.size();
    // The table starts after the last object, so a width that holds its offset holds every object
    // offset too.
    const unsigned offsetSize = bytesFor(tableOffset);
    std::vector<std::uint8_t> table(offsets.size() * offsetSize);
    for (std::size_t i = 0; i < offsets.size(); ++i) bigEndian(offsets[i], offsetSize, &table[i * offsetSize]);
    out.append(table.data(), table.size());
    std::uint8_t trailer[32] = {};
    // Bytes 0 to 5 stay zero. The rest gives the two widths, the object count, the root's index 0
    // and the table's position, from which a reader starts.
    trailer[6] = static_cast<std::uint8_t>(offsetSize);
    trailer[7] = static_cast<std::uint8_t>(refSize_);
    bigEndian(objects_.size(), 8, trailer + 8);
    bigEndian(0, 8, trailer + 16);
    bigEndian(tableOffset, 8, trailer + 24);
    out.append(trailer, sizeof trailer);
    return true;
}

}  // namespace platform::ipc
