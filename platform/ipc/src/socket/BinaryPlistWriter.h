// Private: a binary property list ("bplist00") writer that leaves large data in place,
// so a frame goes to the socket in one gathered write without copying its payloads.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::ipc {

// The written bytes as pieces: our own bytes and, for data values of kInPlaceSize or
// more, the value's storage. The values written must outlive the pieces.
class BinaryPlistPieces {
public:
    static constexpr std::size_t kInPlaceSize = 4096;

    std::size_t size() const { return size_; }
    // The pieces in order, for writev/sendmsg.
    std::vector<iovec> iovecs() const;
    // All pieces copied into one buffer, after `prefix`.
    Data flatten(std::string_view prefix = {}) const;

private:
    friend class BinaryPlistWriter;
    struct Piece {
        const std::uint8_t* external = nullptr;  // set: len bytes of a value's storage
        std::size_t begin = 0;                   // else: [begin, begin + len) of own_
        std::size_t len = 0;
    };
    void append(const void* bytes, std::size_t n);
    void appendExternal(const std::uint8_t* bytes, std::size_t n);

    std::string own_;
    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
};

// Writes a dictionary of a few values and one array as the top object.
// Contract: strings must be UTF-8 (else false and an error). Null is written (marker
// 0x00): frames are read in the null-capable IPC mode, where a null removes a key.
class BinaryPlistWriter {
public:
    static constexpr bool kWritesNull = true;

    // The data value at placeholder is written as size bytes at bytes (left in place).
    void setAttachment(const Value* placeholder, const std::uint8_t* bytes, std::size_t size) {
        attachment_ = placeholder;
        attachmentBytes_ = bytes;
        attachmentSize_ = size;
    }

    // The top object is {entries..., arrayKey: array}.
    bool writeArgumentsFrame(const std::vector<std::pair<std::string_view, const Value*>>& entries,
                             std::string_view arrayKey, const Array& array, BinaryPlistPieces& out, Error* error);

private:
    enum class Kind { Value, Key, Array, Dictionary };
    struct Object {
        Kind kind = Kind::Value;
        const Value* value = nullptr;     // Kind::Value
        std::string_view key;             // Kind::Key
        std::vector<std::uint64_t> refs;  // containers: members (dictionaries: keys, then values)
    };
    std::uint64_t flatten(const Value& v, int depth, Error* error, bool& ok);
    std::uint64_t flattenArray(const Array& a, int depth, Error* error, bool& ok);
    std::uint64_t addKey(std::string_view key);
    bool writeObject(const Object& o, BinaryPlistPieces& out, Error* error);
    void writeCount(std::uint8_t type, std::uint64_t n, BinaryPlistPieces& out);
    bool writeString(std::string_view s, BinaryPlistPieces& out, Error* error);

    std::vector<Object> objects_;
    unsigned refSize_ = 1;
    const Value* attachment_ = nullptr;
    const std::uint8_t* attachmentBytes_ = nullptr;
    std::size_t attachmentSize_ = 0;
};

}  // namespace platform::ipc
