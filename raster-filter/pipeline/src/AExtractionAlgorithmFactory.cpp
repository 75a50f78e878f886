// AExtractionAlgorithmFactory: the 22 built-in (plane, source, destination) entries.
#include "raster-filter/pipeline/AExtractionAlgorithmFactory.h"

#include <string>

#include "raster-filter/pipeline/AExtractionAlgorithm.h"
#include "raster-filter/pipeline/ANameRegistry.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IRasterFormat.h"

namespace {

// Turns a class and its constructor flags into a plain function without parameters, which is what
// the table below stores. The flags are fixed at compile time, so
// make<AK8FromW8ExtractionAlgorithm, true> always passes true.
template <class T, bool... Args>
IExtractionAlgorithm* make() {
    return ASharedObjectCreate<T, IExtractionAlgorithm>(Args...);
}

// Joins the three parts with a separator character so that different splits cannot run together:
// without it, "AB" with "C" and "A" with "BC" would give the same key.
std::string key(std::uint32_t plane, std::string_view source, std::string_view destination) {
    std::string k = std::to_string(plane);
    k += '\x1f';
    k += source;
    k += '\x1f';
    k += destination;
    return k;
}

}  // namespace

// Defined here so that the header needs only a pointer to it.
struct AExtractionAlgorithmFactory::Registry {
    ANameRegistry<AExtractionAlgorithmConstructor> entries;
};

AExtractionAlgorithmFactory& AExtractionAlgorithmFactory::sharedFactory() {
    // Built on the first call; the language guarantees that concurrent first calls construct it
    // once.
    static AExtractionAlgorithmFactory factory;
    return factory;
}

AExtractionAlgorithmFactory::AExtractionAlgorithmFactory() : registry_(new Registry) {
    struct Entry {
        std::uint32_t plane;
        const char* source;
        const char* destination;
        AExtractionAlgorithmConstructor constructor;
    };
    const std::uint32_t C = kExtractionPlaneColor, K = kExtractionPlaneBlack;
    // The flags of the black entries keep the planes alike whatever the source. For K8 and
    // RGB24_K8 destinations, K8 sources pass false and RGB24 sources pass true, and in both cases
    // white is 0. For RGB24_alt_K8 the flags swap and white is 255. Changing one flag alone would
    // give a negative image for that source.
    const Entry entries[] = {
        {C, "RGB24", "XRGB32", make<ARGB32FromRGB24ExtractionAlgorithm>},
        {C, "RGB24", "XRGB32_K1", make<ARGB32FromRGB24ExtractionAlgorithm>},
        {C, "RGB24", "RGB24", make<ARGB24FromRGB24ExtractionAlgorithm>},
        {C, "RGB24", "RGB24_K1", make<ARGB24FromRGB24ExtractionAlgorithm>},
        {C, "RGB24", "RGB24_K8", make<ARGB24FromRGB24ExtractionAlgorithm>},
        {C, "RGB24", "RGB24_alt_K8", make<ARGB24FromRGB24ExtractionAlgorithm>},
        {C, "XRGB32_K1", "XRGB32", make<ARGB32FromRGBW32ExtractionAlgorithm>},
        {C, "XRGB32_K1", "XRGB32_K1", make<ARGB32FromRGBW32ExtractionAlgorithm>},
        {C, "XRGB32_K1", "RGB24", make<ARGB24FromRGBW32ExtractionAlgorithm>},
        {C, "XRGB32_K1", "RGB24_K1", make<ARGB24FromRGBW32ExtractionAlgorithm>},
        {C, "XRGB32_K1", "RGB24_K8", make<ARGB24FromRGBW32ExtractionAlgorithm>},
        {C, "XRGB32_K1", "RGB24_alt_K8", make<ARGB24FromRGBW32ExtractionAlgorithm>},
        {C, "RGB48", "RGB48", make<ARGB48FromRGB48ExtractionAlgorithm>},
        {K, "XRGB32_K1", "K1", make<AK1FromRGBW32ExtractionAlgorithm>},
        {K, "XRGB32_K1", "RGB24_K1", make<AK1FromRGBW32ExtractionAlgorithm>},
        {K, "XRGB32_K1", "XRGB32_K1", make<AK1FromRGBW32ExtractionAlgorithm>},
        {K, "K8", "K8", make<AK8FromW8ExtractionAlgorithm, false>},
        {K, "K8", "RGB24_K8", make<AK8FromW8ExtractionAlgorithm, false>},
        {K, "K8", "RGB24_alt_K8", make<AK8FromW8ExtractionAlgorithm, true>},
        {K, "RGB24", "K8", make<AK8FromRGB24ExtractionAlgorithm, true>},
        {K, "RGB24", "RGB24_K8", make<AK8FromRGB24ExtractionAlgorithm, true>},
        {K, "RGB24", "RGB24_alt_K8", make<AK8FromRGB24ExtractionAlgorithm, false>},
    };
    // The built-in entries go through the same method as later additions, so both use the same key
    // format.
    for (const Entry& e : entries) registerAlgorithm(e.plane, e.source, e.destination, e.constructor);
}

// The registry is allocated in the constructor and owned by the factory alone.
AExtractionAlgorithmFactory::~AExtractionAlgorithmFactory() { delete registry_; }

bool AExtractionAlgorithmFactory::registerAlgorithm(std::uint32_t planeFlag, std::string_view sourceName,
                                                    std::string_view destinationName,
                                                    AExtractionAlgorithmConstructor constructor) {
    // Passes on the registry's own answer, so the caller learns whether the entry was taken.
    return registry_->entries.registerFactory(key(planeFlag, sourceName, destinationName), constructor);
}

bool AExtractionAlgorithmFactory::hasAlgorithm(std::uint32_t planeFlag, std::string_view sourceName,
                                               std::string_view destinationName) const {
    return registry_->entries.contains(key(planeFlag, sourceName, destinationName));
}

IExtractionAlgorithm* AExtractionAlgorithmFactory::algorithmForNames(std::uint32_t planeFlag,
                                                                     std::string_view sourceName,
                                                                     std::string_view destinationName) const {
    // Only the constructor is stored. It runs on every successful lookup, and a combination
    // without an entry gives null.
    AExtractionAlgorithmConstructor constructor =
        registry_->entries.factoryForName(key(planeFlag, sourceName, destinationName));
    return constructor ? constructor() : nullptr;
}

IExtractionAlgorithm* AExtractionAlgorithmFactory::algorithmForFormats(const IRasterFormat* source,
                                                                       const IRasterFormat* destination,
                                                                       bool black) const {
    // Both formats are needed for the key, so a missing one gives null like an unknown
    // combination.
    if (!source || !destination) return nullptr;
    // Formats are matched by their names alone; the flag only picks the plane part of the key.
    return algorithmForNames(black ? kExtractionPlaneBlack : kExtractionPlaneColor, source->name(), destination->name());
}
