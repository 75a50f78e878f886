#include "monitoring-common/QzEPList.h"

#include <nettle/cbc.h>
#include <nettle/des.h>

#include "QzEPListBuildKeys.h"
#include "platform/foundation/PropertyList.h"

using platform::Data;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <std::size_t N>
std::array<std::uint8_t, N> parsed(std::string_view hex) {
    std::array<std::uint8_t, N> out {};
    QzParseHexBytes(hex, out.data(), N);  // checked at configure time
    return out;
}

bool setKey(des3_ctx& ctx, const QzEPListKey& key) {
    // nettle refuses weak DES keys; parity bits are ignored.
    return des3_set_key(&ctx, key.data()) != 0;
}

void decryptBlocks(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
    des3_decrypt(static_cast<const des3_ctx*>(ctx), length, dst, src);
}

void encryptBlocks(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
    des3_encrypt(static_cast<const des3_ctx*>(ctx), length, dst, src);
}

}  // namespace

bool QzParseHexBytes(std::string_view hex, std::uint8_t* out, std::size_t n) {
    if (hex.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

const QzEPListKey& QzEPListBuildKey() {
    static const QzEPListKey key = parsed<24>(kQzEPListBuildKeyHex);
    return key;
}

const QzEPListIV& QzEPListBuildIV() {
    static const QzEPListIV iv = parsed<8>(kQzEPListBuildIVHex);
    return iv;
}

std::optional<Data> QzDecipherEPListData(const Data& file, const QzEPListKey& key, const QzEPListIV& iv) {
    if (file.size() <= kQzEPListHeader.size() || file.size() > kQzEPListMaxSize) return std::nullopt;
    const std::size_t length = file.size() - kQzEPListHeader.size();
    if (length % DES3_BLOCK_SIZE != 0) return std::nullopt;
    des3_ctx ctx;
    if (!setKey(ctx, key)) return std::nullopt;
    Data plain(length);
    QzEPListIV chain = iv;
    cbc_decrypt(&ctx, decryptBlocks, DES3_BLOCK_SIZE, chain.data(), length,
                plain.data(), file.data() + kQzEPListHeader.size());
    const std::uint8_t pad = plain.back();
    if (pad == 0 || pad > DES3_BLOCK_SIZE) return std::nullopt;
    for (std::size_t i = length - pad; i < length; ++i)
        if (plain[i] != pad) return std::nullopt;
    plain.resize(length - pad);
    return plain;
}

std::optional<platform::Dictionary> QzReadEPList(const Data& file, const QzEPListKey& key, const QzEPListIV& iv) {
    auto plain = QzDecipherEPListData(file, key, iv);
    if (!plain) return std::nullopt;
    auto value = platform::PropertyList::read(*plain, nullptr, kQzEPListMaxSize);
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

Data QzEncipherEPListData(const Data& plain, const QzEPListKey& key, const QzEPListIV& iv) {
    Data padded = plain;
    const std::size_t pad = DES3_BLOCK_SIZE - plain.size() % DES3_BLOCK_SIZE;
    padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
    Data out(kQzEPListHeader.begin(), kQzEPListHeader.end());
    out.resize(kQzEPListHeader.size() + padded.size());
    des3_ctx ctx;
    if (!setKey(ctx, key)) return {};
    QzEPListIV chain = iv;
    cbc_encrypt(&ctx, encryptBlocks, DES3_BLOCK_SIZE, chain.data(),
                padded.size(), out.data() + kQzEPListHeader.size(), padded.data());
    return out;
}
