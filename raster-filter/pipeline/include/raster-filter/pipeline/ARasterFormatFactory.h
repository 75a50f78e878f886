// ARasterFormatFactory: raster formats by name, and their filler and black-bits variants.
#pragma once

#include <cstdint>
#include <string_view>

#include "raster-filter/pipeline/IRasterFormat.h"

// Kinds of ARasterFormatFactory::adjustFormat.
inline constexpr std::uint32_t kRasterFormatAdjustWithFiller = 1;     // add a filler byte ("RGB24" -> "XRGB32")
inline constexpr std::uint32_t kRasterFormatAdjustWithoutFiller = 2;  // drop it ("XRGB32" -> "RGB24")
inline constexpr std::uint32_t kRasterFormatAdjustBlackBits = 3;      // change the black plane's bits

// Registered names: "RGB24", "XRGB32", "RGBX32" (made as "XRGB32"), "RGB48", "XRGB32_K1",
// "K8", "K2", "K1", "RGB24_alt_K8", "RGB24_K1", "RGB24_K8".
//
// One shared instance, made on first use (thread-safe) with its tables filled, alive
// until process exit; read-only afterwards, so it may be used from any thread.
class ARasterFormatFactory {
public:
    static ARasterFormatFactory& sharedFactory();

    // A new format with one reference owned by the caller, or null for an unknown name.
    [[nodiscard]] IRasterFormat* formatWithName(std::string_view name) const;
    // Replaces *format by its variant for kind (kRasterFormatAdjustBlackBits: with
    // blackBits bits of black, -8 for "RGB24_alt_K8"; the other kinds: with or without a
    // filler). The old format is released when replaced; without a registered variant
    // *format stays as it was (same object, no release).
    void adjustFormat(IRasterFormat** format, std::uint32_t kind, std::int32_t blackBits) const;

    ARasterFormatFactory(const ARasterFormatFactory&) = delete;
    ARasterFormatFactory& operator=(const ARasterFormatFactory&) = delete;

private:
    ARasterFormatFactory();
    ~ARasterFormatFactory();
    struct Tables;
    Tables* tables_;
};
