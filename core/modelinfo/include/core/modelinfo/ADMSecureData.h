// ADMSecureData: the built-in ciphers of directory tables and Core's digests.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// Cipher numbers.
enum : std::int32_t {
    kDMCipherRC4 = 0,        // RC4, no padding
    kDMCipherRC4Alt = 1,     // the same as kDMCipherRC4
    kDMCipherTripleDES = 2,  // Triple-DES, ECB, PKCS#5 padding
};

// Stateless and thread-safe: the two keys are constants of the build
// (DMBuiltInKeys.h) and every call makes its own cipher context.
// Plaintext and key bytes are never logged, only lengths.
class ADMSecureData {
public:
    // The bytes enciphered or deciphered with cipher; nothing for an unknown
    // cipher number, a Triple-DES input that is not whole blocks, or bad padding.
    std::optional<platform::Data> encryptData(const platform::Data& data, std::int32_t cipher) const;
    std::optional<platform::Data> decryptData(const platform::Data& data, std::int32_t cipher) const;
    std::optional<platform::Data> processData(const platform::Data& data, std::int32_t cipher, bool encrypt) const;

    // The 16-byte MD5 digest.
    platform::Data MD5DataForData(const platform::Data& data) const;
    // The MD5 digest read as two little-endian 64-bit words, combined by XOR.
    std::uint64_t MD5HashForData(const platform::Data& data) const;
    // SHA-1 of the UTF-8 bytes as 40 lower-case hexadecimal digits.
    std::string SHA1HashForString(const std::string& text) const;

    // The key bytes (24 and 16).
    static const platform::Data& DESSecureKey();
    static const platform::Data& RC4SecureKey();

    // Two hexadecimal digits per byte.
    static std::string hexString(const platform::Data& data, bool upperCase);
};

DM_EXPORT_END
