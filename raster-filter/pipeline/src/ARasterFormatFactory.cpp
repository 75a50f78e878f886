// ARasterFormatFactory: the eleven formats and the filler and black-bits tables.
#include "raster-filter/pipeline/ARasterFormatFactory.h"

#include <string>
#include <utility>

#include "raster-filter/pipeline/ANameRegistry.h"
#include "raster-filter/pipeline/ARasterFormat.h"
#include "raster-filter/pipeline/ASharedObject.h"

namespace {

using Constructor = IRasterFormat* (*)();

// The "no change" entry of the adjustment tables.
IRasterFormat* noChange() { return nullptr; }

// The description is a template argument, so each format gets its own plain function that fits
// Constructor and the tables need no captured state.
template <const ARasterFormat::Description& D>
IRasterFormat* make() {
    return ASharedObjectCreate<ARasterFormat, IRasterFormat>(D);
}

// The last three numbers are bits per component, components per pixel and black bits. Filler
// counts as a component, so XRGB32 has 4 where RGB24 has 3.
constexpr ARasterFormat::Description kRGB24{"RGB24", "RGB", true, false, false, 8, 3, 0};
constexpr ARasterFormat::Description kXRGB32{"XRGB32", "RGB", true, false, true, 8, 4, 0};
constexpr ARasterFormat::Description kRGB48{"RGB48", "RGB48", true, false, false, 16, 3, 0};
constexpr ARasterFormat::Description kXRGB32K1{"XRGB32_K1", "RGBW", true, true, true, 8, 4, 1};
// Black-only formats have 0 components per pixel, and their depth is in the last number alone: K1
// has 8, 0, 1.
constexpr ARasterFormat::Description kK8{"K8", "Gray", false, true, false, 8, 0, 8};
constexpr ARasterFormat::Description kK2{"K2", "Gray", false, true, false, 8, 0, 2};
constexpr ARasterFormat::Description kK1{"K1", "Gray", false, true, false, 8, 0, 1};
constexpr ARasterFormat::Description kRGB24K1{"RGB24_K1", "RGBW", true, true, false, 8, 3, 1};
constexpr ARasterFormat::Description kRGB24K8{"RGB24_K8", "RGBW", true, true, false, 8, 3, 8};

IRasterFormat* makeAltK8() { return ASharedObjectCreate<ARasterFormatRGB24AltK8, IRasterFormat>(); }

// The control character keeps name and number apart. Without it "RGB24" with 8 and "RGB2" with 48
// would both give "RGB248".
std::string adjustKey(std::string_view name, long long value) { return std::string(name) + '\x1f' + std::to_string(value); }

}  // namespace

// names is keyed by the plain format name, the other two by adjustKey. In adjustFormat a missing
// key and one set to noChange both leave the format as it is.
struct ARasterFormatFactory::Tables {
    ANameRegistry<Constructor> names;
    ANameRegistry<Constructor> filler;
    ANameRegistry<Constructor> blackBits;
};

ARasterFormatFactory& ARasterFormatFactory::sharedFactory() {
    static ARasterFormatFactory factory;
    return factory;
}

ARasterFormatFactory::ARasterFormatFactory() : tables_(new Tables) {
    // RGBX32 shares the description of XRGB32, so the object made for it carries the name XRGB32.
    const std::pair<const char*, Constructor> names[] = {
        {"RGB24", make<kRGB24>},       {"XRGB32", make<kXRGB32>},     {"RGBX32", make<kXRGB32>},
        {"RGB48", make<kRGB48>},       {"XRGB32_K1", make<kXRGB32K1>}, {"K8", make<kK8>},
        {"K2", make<kK2>},             {"K1", make<kK1>},             {"RGB24_alt_K8", makeAltK8},
        {"RGB24_K1", make<kRGB24K1>},  {"RGB24_K8", make<kRGB24K8>},
    };
    for (const auto& [name, constructor] : names) tables_->names.registerFactory(name, constructor);

    struct Adjust {
        const char* name;
        long long value;
        Constructor constructor;
    };
    // Each name here has an entry for both directions, with noChange where the format already
    // fits. RGB48 stays the same either way.
    const Adjust filler[] = {
        {"RGB24", kRasterFormatAdjustWithFiller, make<kXRGB32>},      {"RGB24", kRasterFormatAdjustWithoutFiller, noChange},
        {"XRGB32", kRasterFormatAdjustWithFiller, noChange},          {"XRGB32", kRasterFormatAdjustWithoutFiller, make<kRGB24>},
        {"RGBX32", kRasterFormatAdjustWithFiller, noChange},          {"RGBX32", kRasterFormatAdjustWithoutFiller, make<kRGB24>},
        {"XRGB32_K1", kRasterFormatAdjustWithFiller, noChange},       {"XRGB32_K1", kRasterFormatAdjustWithoutFiller, make<kRGB24K1>},
        {"RGB24_K1", kRasterFormatAdjustWithFiller, make<kXRGB32K1>}, {"RGB24_K1", kRasterFormatAdjustWithoutFiller, noChange},
        {"RGB48", kRasterFormatAdjustWithFiller, noChange},           {"RGB48", kRasterFormatAdjustWithoutFiller, noChange},
    };
    for (const Adjust& a : filler) tables_->filler.registerFactory(adjustKey(a.name, a.value), a.constructor);

    // The number is the black depth wanted: 0 takes the black plane away and -8 picks the
    // alternative K8 format. RGB24_K8 with 1 becomes RGB24_K1. A pair that is not listed, such as
    // XRGB32 with 8, changes nothing.
    const Adjust black[] = {
        {"RGB24", -8, makeAltK8},         {"RGB24", 8, make<kRGB24K8>},    {"RGB24", 1, make<kRGB24K1>},
        {"RGB24", 0, noChange},           {"RGB24_K1", -8, makeAltK8},     {"RGB24_K1", 8, make<kRGB24K8>},
        {"RGB24_K1", 1, noChange},        {"RGB24_K1", 0, make<kRGB24>},   {"RGB24_K8", -8, makeAltK8},
        {"RGB24_K8", 8, noChange},        {"RGB24_K8", 1, make<kRGB24K1>}, {"RGB24_K8", 0, make<kRGB24>},
        {"XRGB32", 1, make<kXRGB32K1>},   {"XRGB32", 0, noChange},         {"XRGB32_K1", 1, noChange},
        {"XRGB32_K1", 0, make<kXRGB32>},  {"K8", 8, noChange},             {"K8", 2, make<kK2>},
        {"K8", 1, make<kK1>},             {"K2", 8, make<kK8>},            {"K2", 2, noChange},
        {"K2", 1, make<kK1>},             {"K1", 8, make<kK8>},            {"K1", 2, make<kK2>},
        {"K1", 1, noChange},
    };
    for (const Adjust& a : black) tables_->blackBits.registerFactory(adjustKey(a.name, a.value), a.constructor);
}

ARasterFormatFactory::~ARasterFormatFactory() { delete tables_; }

// An unknown name gives null, so callers have to test the result.
IRasterFormat* ARasterFormatFactory::formatWithName(std::string_view name) const {
    Constructor constructor = tables_->names.factoryForName(std::string(name));
    return constructor ? constructor() : nullptr;
}

// Swaps the format in place. The caller's pointer must hold a reference, because a successful swap
// releases the old object through it.
void ARasterFormatFactory::adjustFormat(IRasterFormat** format, std::uint32_t kind, std::int32_t blackBits) const {
    if (!format || !*format) return;
    // Only the black-bits kind uses blackBits. For other kinds the kind itself is the number in
    // the key, and blackBits is ignored.
    Constructor constructor =
        kind == kRasterFormatAdjustBlackBits
            ? tables_->blackBits.factoryForName(adjustKey((*format)->name(), blackBits))
            : tables_->filler.factoryForName(adjustKey((*format)->name(), kind));
    if (!constructor || constructor == noChange) return;
    // The replacement is made before the old format is released, so if this gives null the caller
    // still has a valid format.
    IRasterFormat* replacement = constructor();
    if (!replacement) return;
    (*format)->release();
    *format = replacement;
}
