// platform::PropertyList: XML and binary ("bplist00") property lists to and from platform::Value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// Error codes of property-list failures, in kPlatformErrorDomain.
inline constexpr long long kPropertyListTooLargeError = 3840;      // input over the size cap
inline constexpr long long kPropertyListMalformedError = 3841;     // bytes are not a valid plist
inline constexpr long long kPropertyListUnsupportedError = 3842;   // value cannot be written (null)
inline constexpr long long kPropertyListFileError = 3843;          // reading or writing a file failed

// Contract:
// - Reading never trusts its input: the size is capped before decoding, binary
//   input is checked (trailer, offset table, every object's bounds, reference
//   cycles, expansion) before the decoder sees it, and nesting depth is limited.
//   What shared references make is bounded too: decoding binary input never makes
//   more than 32 times its size (plus 64 KiB) in strings, data and objects.
//   Failures return nullopt and an Error whose description names what was wrong.
// - Dates are seconds since 2001-01-01 UTC both ways, kept to the microsecond.
// - Integers are signed 64-bit. Null cannot be written, except in the IPC mode.
// - Dictionaries keep their key order through a round trip.
// - All functions are thread-safe.
class PropertyList {
public:
    enum class Format { XML, Binary };

    static constexpr std::size_t kDefaultMaxSize = 64u << 20;  // bytes
    static constexpr int kMaxDepth = 256;                      // nested containers

    PropertyList() = delete;

    // Decodes XML or binary bytes (detected from the content). *format, when
    // given, receives the format that was read.
    [[nodiscard]] static std::optional<Value> read(std::string_view bytes, Error* error = nullptr,
                                                   std::size_t maxSize = kDefaultMaxSize,
                                                   Format* format = nullptr);
    [[nodiscard]] static std::optional<Value> read(const Data& bytes, Error* error = nullptr,
                                                   std::size_t maxSize = kDefaultMaxSize,
                                                   Format* format = nullptr);

    // Encodes value; nullopt when it holds a null anywhere.
    [[nodiscard]] static std::optional<Data> write(const Value& value, Format format,
                                                   Error* error = nullptr);

    // Reads a file (size checked with fstat before reading).
    [[nodiscard]] static std::optional<Value> readFile(const std::string& path, Error* error = nullptr,
                                                       std::size_t maxSize = kDefaultMaxSize,
                                                       Format* format = nullptr);
    // Writes a file atomically: a temporary file in the same folder, fsync, rename.
    // mode applies to a newly created file.
    static bool writeFile(const std::string& path, const Value& value, Format format,
                          Error* error = nullptr, unsigned mode = 0644);

    // The IPC mode: binary property lists that may hold null (a null removes a key in a
    // settings message). Only bus payloads use it; files and the functions above keep
    // refusing null. readIPC accepts binary input alone, with the same checks as read.
    [[nodiscard]] static std::optional<Data> writeIPC(const Value& value, Error* error = nullptr);
    [[nodiscard]] static std::optional<Value> readIPC(std::string_view bytes, Error* error = nullptr,
                                                      std::size_t maxSize = kDefaultMaxSize);

    // Checks binary bytes without decoding them; used by read. Public for the fuzzer and tests.
    static bool validateBinary(std::string_view bytes, Error* error = nullptr);
};

}  // namespace platform
