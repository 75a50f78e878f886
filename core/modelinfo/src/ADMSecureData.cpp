// Triple-DES, RC4, MD5 and SHA-1 on nettle.
#include "core/modelinfo/ADMSecureData.h"

#include <nettle/arcfour.h>
#include <nettle/des.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include "core/foundation/DMBuiltInKeys.h"
#include "ModelInfoLog.h"

using platform::Data;

const Data& ADMSecureData::DESSecureKey() {
    static const Data key(kDMDirectoryDESKey.begin(), kDMDirectoryDESKey.end());
    return key;
}

const Data& ADMSecureData::RC4SecureKey() {
    static const Data key(kDMDirectoryRC4Key.begin(), kDMDirectoryRC4Key.end());
    return key;
}

std::optional<Data> ADMSecureData::encryptData(const Data& data, std::int32_t cipher) const {
    return processData(data, cipher, true);
}

std::optional<Data> ADMSecureData::decryptData(const Data& data, std::int32_t cipher) const {
    return processData(data, cipher, false);
}

namespace {

// RC4 combines the data with a key stream by XOR, so the same call encrypts and decrypts. The key
// is set anew each time and the stream starts from its beginning, so a message must be passed
// whole and not in pieces. Empty input gives empty output, not a failure.
std::optional<Data> rc4(const Data& data, const Data& key) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, key.size(), key.data());
    Data out(data.size());
    if (!data.empty()) arcfour_crypt(&ctx, data.size(), out.data(), data.data());
    return out;
}

std::optional<Data> tripleDES(const Data& data, const Data& key, bool encrypt) {
    des3_ctx ctx;
    // Weak-key warnings are irrelevant for a fixed key; parity bits are ignored.
    des3_set_key(&ctx, key.data());
    if (encrypt) {
        Data in = data;
        // Padding is added even when the data already fills its blocks: 5 bytes get 3 bytes of
        // value 3, and 8 bytes get 8 of value 8. The last byte thus tells decryption how much to
        // remove.
        const std::size_t pad = DES3_BLOCK_SIZE - data.size() % DES3_BLOCK_SIZE;
        in.insert(in.end(), pad, static_cast<std::uint8_t>(pad));
        Data out(in.size());
        for (std::size_t i = 0; i < in.size(); i += DES3_BLOCK_SIZE)
            des3_encrypt(&ctx, DES3_BLOCK_SIZE, out.data() + i, in.data() + i);
        return out;
    }
    // Padded output has at least one full block, so empty input or a partial block can't come from
    // the branch above.
    if (data.empty() || data.size() % DES3_BLOCK_SIZE != 0) return std::nullopt;
    Data out(data.size());
    for (std::size_t i = 0; i < data.size(); i += DES3_BLOCK_SIZE)
        des3_decrypt(&ctx, DES3_BLOCK_SIZE, out.data() + i, data.data() + i);
    const std::uint8_t pad = out.back();
    // This range test must come before the loop, since a larger pad could make out.size() - pad
    // wrap around. With a last byte of 3, the last three bytes must all be 3 and are then cut off.
    if (pad == 0 || pad > DES3_BLOCK_SIZE) return std::nullopt;
    for (std::size_t i = out.size() - pad; i < out.size(); ++i)
        if (out[i] != pad) return std::nullopt;
    out.resize(out.size() - pad);
    return out;
}

}  // namespace

// An unknown cipher number returns nullopt without a log entry. Of the known ones only Triple-DES
// can fail, when decrypting, and that is logged.
std::optional<Data> ADMSecureData::processData(const Data& data, std::int32_t cipher, bool encrypt) const {
    std::optional<Data> result;
    switch (cipher) {
    case kDMCipherRC4:
    case kDMCipherRC4Alt: result = rc4(data, RC4SecureKey()); break;
    case kDMCipherTripleDES: result = tripleDES(data, DESSecureKey(), encrypt); break;
    default: return std::nullopt;
    }
    if (!result)
        modelinfo_log::error(fmt::format("Failed to {} data: <{} bytes> with cipher : {} error: {}",
                                         encrypt ? "encrypt" : "decrypt", data.size(), cipher, "bad input or padding"));
    return result;
}

Data ADMSecureData::MD5DataForData(const Data& data) const {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    Data digest(MD5_DIGEST_SIZE);
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

// Folds the 16 digest bytes into 64 bits by XOR of the two halves. Counting down from 7 makes byte
// 0 the lowest of its half, so the result doesn't depend on the byte order of the machine. Halves
// that read as 1 and 3 give 2.
std::uint64_t ADMSecureData::MD5HashForData(const Data& data) const {
    const Data digest = MD5DataForData(data);
    std::uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i) {
        low = (low << 8) | digest[static_cast<std::size_t>(i)];
        high = (high << 8) | digest[static_cast<std::size_t>(i + 8)];
    }
    return low ^ high;
}

std::string ADMSecureData::SHA1HashForString(const std::string& text) const {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    Data digest(SHA1_DIGEST_SIZE);
    sha1_digest(&ctx, digest.size(), digest.data());
    return hexString(digest, false);
}

std::string ADMSecureData::hexString(const Data& data, bool upperCase) {
    static const char* lower = "0123456789abcdef";
    static const char* upper = "0123456789ABCDEF";
    const char* digits = upperCase ? upper : lower;
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // The high four bits come first, so byte 0x2f becomes "2f" and the text has two digits per
        // byte.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
