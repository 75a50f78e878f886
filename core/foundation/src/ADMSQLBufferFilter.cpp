// Keyed mixing and table substitution of model-database bytes.
#include "core/foundation/ADMSQLBufferFilter.h"

#include "core/foundation/DMBuiltInKeys.h"

using platform::Data;

ADMSQLBufferFilter::ADMSQLBufferFilter(Data password1, Data password2)
    : password1_(std::move(password1)), password2_(std::move(password2)) {}

// A missing key is replaced by its built-in default, but a key that is given and empty makes the
// result null.
std::shared_ptr<ADMSQLBufferFilter> ADMSQLBufferFilter::create(std::optional<Data> password1,
                                                               std::optional<Data> password2) {
    Data key1 = password1 ? *password1 : Data(kDMDefaultMixKey1.begin(), kDMDefaultMixKey1.end());
    Data key2 = password2 ? *password2 : Data(kDMDefaultMixKey2.begin(), kDMDefaultMixKey2.end());
    // A key of no bytes would divide by zero below.
    if (key1.empty() || key2.empty()) return nullptr;
    return std::shared_ptr<ADMSQLBufferFilter>(new ADMSQLBufferFilter(std::move(key1), std::move(key2)));
}

// XORs each byte with a value that depends only on its position and the keys, so a second run at
// the same offset restores the data. A buffer may be split: 4 bytes at offset 0 and 4 at offset 4
// give the same as 8 at offset 0. The offset must not be negative, as its remainder is used as an
// index.
void ADMSQLBufferFilter::processBuffer(std::uint8_t* buffer, std::uint32_t length, std::int64_t offset) const {
    if (!buffer || length == 0) return;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::int64_t p = offset + i;
        const Data& key = (p % 2 != 0) ? password1_ : password2_;
        // With offset 10, i 1 and a 4-byte password1_, p is 11, which is odd, so the mix is 11 ^
        // password1_[3].
        const auto mix = static_cast<std::uint8_t>((p % 255) ^ key[static_cast<std::size_t>(p % static_cast<std::int64_t>(key.size()))]);
        buffer[i] = static_cast<std::uint8_t>(buffer[i] ^ mix);
    }
}

bool ADMSQLTextBufferFilter::isPermutation(const std::uint8_t* table, std::size_t length) {
    if (!table || length != 94) return false;
    std::array<bool, 256> seen{};
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = table[i];
        // 94 values without repeats, all within 33 to 126, must cover that range completely.
        if (c < 33 || c > 126 || seen[c]) return false;
        seen[c] = true;
    }
    return true;
}

ADMSQLTextBufferFilter::ADMSQLTextBufferFilter(Data table1, Data table2)
    : ADMSQLBufferFilter(std::move(table1), std::move(table2)) {
    // 127 remains for bytes outside 33 to 126, which processBuffer skips before any lookup.
    inverse1_.fill(127);
    inverse2_.fill(127);
    // First match wins, as a linear search from index 0 would find it.
    for (int i = 93; i >= 0; --i) {
        // If table 1 starts with 65, byte 33 is written as 65, and inverse1_[65] is 33 to lead
        // back.
        inverse1_[password1()[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(33 + i);
        inverse2_[password2()[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(33 + i);
    }
}

std::shared_ptr<ADMSQLTextBufferFilter> ADMSQLTextBufferFilter::create() {
    return create(Data(kDMPass1.begin(), kDMPass1.end()), Data(kDMPass2.begin(), kDMPass2.end()));
}

std::shared_ptr<ADMSQLTextBufferFilter> ADMSQLTextBufferFilter::create(const Data& table1, const Data& table2) {
    // A table that is not a permutation would lose bytes for good.
    if (!isPermutation(table1.data(), table1.size()) || !isPermutation(table2.data(), table2.size())) return nullptr;
    return std::shared_ptr<ADMSQLTextBufferFilter>(new ADMSQLTextBufferFilter(table1, table2));
}

void ADMSQLTextBufferFilter::processBuffer(std::uint8_t* buffer, std::uint32_t length, std::int64_t offset) const {
    if (!buffer || length == 0) return;
    const std::uint8_t* t1 = password1Bytes();
    const std::uint8_t* t2 = password2Bytes();
    const bool rev = reversed();
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = buffer[i];
        // Spaces, control characters and bytes above 126 stay as they are but still count as
        // positions. As the tables map the range onto itself, the reverse run skips the same
        // bytes.
        if (b < 33 || b > 126) continue;
        // Parity comes from the absolute position, so both directions need the same offset to pick
        // the same table.
        const bool odd = ((offset + i) & 1) != 0;
        if (rev)
            buffer[i] = odd ? inverse1_[b] : inverse2_[b];
        else
            buffer[i] = odd ? t1[b - 33] : t2[b - 33];
    }
}
