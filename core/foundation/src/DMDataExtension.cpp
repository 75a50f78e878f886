/*
 * Encodes bytes as Base64 or uppercase hexadecimal text, folds their MD5 digest into 64 bits, and
 * looks for a zero byte.
 */
#include "core/foundation/DMDataExtension.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <cstring>

#include "DMDigest.h"

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

namespace dmdigest {
// Reads the 16-byte digest as two 64-bit words and XORs them.
std::uint64_t md5Fold(const std::uint8_t* bytes, std::size_t length) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, length, bytes);
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    std::uint64_t words[2] = {0, 0};
    for (int w = 0; w < 2; ++w) {
        // Counting down leaves digest[w * 8] as the lowest byte, so the result is the same on any
        // host.
        for (int i = 7; i >= 0; --i) words[w] = (words[w] << 8) | digest[w * 8 + i];  // little-endian
    }
    return words[0] ^ words[1];
}
}  // namespace dmdigest

std::string com_qz_kpw_base64String(const platform::Data& data) {
    // The length includes padding: 4 input bytes give 8 characters.
    std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(out.data(), data.size(), data.data());
    return out;
}

platform::Data com_qz_kpw_base64Data(const platform::Data& data) {
    const std::string s = com_qz_kpw_base64String(data);
    return platform::Data(s.begin(), s.end());
}

std::string com_qz_kpw_hexadecimalRepresentationString(const platform::Data& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // High half first: 0x4F becomes "4F".
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 15]);
    }
    return out;
}

std::uint64_t com_qz_kpw_MD5Hash(const platform::Data& data) { return dmdigest::md5Fold(data.data(), data.size()); }

bool com_qz_kpw_hasNULLTermination(const platform::Data& data) {
    // A zero byte at any position counts; empty data gives false.
    return !data.empty() && std::memchr(data.data(), 0, data.size()) != nullptr;
}
