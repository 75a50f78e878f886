// ADMSQLBufferFilter and ADMSQLTextBufferFilter: the byte transforms that
// unscramble the model database as it is read.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"

// Keyed mixing: byte p is XORed with (p mod 255) and a key byte, key 1 at odd
// positions and key 2 at even ones. The transform is its own inverse.
//
// Filters are immutable after creation apart from the reversed flag, which the
// reading file sets before its first use; they are not shared between threads
// while that flag changes.
class ADMSQLBufferFilter {
public:
    // Missing keys take the built-in defaults (8 and 7 bytes). An empty key is
    // refused: the answer is empty.
    [[nodiscard]] static std::shared_ptr<ADMSQLBufferFilter> create(
        std::optional<platform::Data> password1 = std::nullopt,
        std::optional<platform::Data> password2 = std::nullopt);
    virtual ~ADMSQLBufferFilter() = default;

    ADMSQLBufferFilter(const ADMSQLBufferFilter&) = delete;
    ADMSQLBufferFilter& operator=(const ADMSQLBufferFilter&) = delete;

    // Transforms buffer[0..length) in place; offset is the absolute position of
    // buffer[0] in the stream. Does nothing for no buffer or length 0.
    virtual void processBuffer(std::uint8_t* buffer, std::uint32_t length, std::int64_t offset) const;

    virtual bool symmetric() const { return symmetric_; }
    void setSymmetric(bool symmetric) { symmetric_ = symmetric; }
    bool reversed() const { return reversed_; }
    void setReversed(bool reversed) { reversed_ = reversed; }
    const platform::Data& password1() const { return password1_; }
    const platform::Data& password2() const { return password2_; }

protected:
    ADMSQLBufferFilter(platform::Data password1, platform::Data password2);

private:
    platform::Data password1_;  // odd positions
    platform::Data password2_;  // even positions
    bool symmetric_ = true;
    bool reversed_ = false;
};

// Substitution of the bytes 33..126 through two 94-byte tables, table 1 at odd
// positions and table 2 at even ones; other bytes pass unchanged. Forward maps
// c to table[c - 33]; reversed maps a stored byte back (127 when the table
// lacks it).
class ADMSQLTextBufferFilter final : public ADMSQLBufferFilter {
public:
    // The built-in tables kDMPass1 and kDMPass2.
    [[nodiscard]] static std::shared_ptr<ADMSQLTextBufferFilter> create();
    // Empty unless both tables are 94 bytes and each is a permutation of 33..126.
    [[nodiscard]] static std::shared_ptr<ADMSQLTextBufferFilter> create(const platform::Data& table1,
                                                                       const platform::Data& table2);

    // True when table holds every code 33..126 exactly once.
    static bool isPermutation(const std::uint8_t* table, std::size_t length);

    bool symmetric() const override { return false; }
    void processBuffer(std::uint8_t* buffer, std::uint32_t length, std::int64_t offset) const override;

    const std::uint8_t* password1Bytes() const { return password1().data(); }
    const std::uint8_t* password2Bytes() const { return password2().data(); }

private:
    ADMSQLTextBufferFilter(platform::Data table1, platform::Data table2);

    // Inverse tables indexed by stored byte, built once.
    std::array<std::uint8_t, 256> inverse1_{};
    std::array<std::uint8_t, 256> inverse2_{};
};

DM_EXPORT_END
