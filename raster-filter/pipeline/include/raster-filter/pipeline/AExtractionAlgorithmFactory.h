// AExtractionAlgorithmFactory: extraction algorithms by plane, source and destination format.
#pragma once

#include <cstdint>
#include <string_view>

#include "raster-filter/pipeline/IExtractionAlgorithm.h"

class IRasterFormat;

// Makes an algorithm with one reference, or null.
using AExtractionAlgorithmConstructor = IExtractionAlgorithm* (*)();

// Plane flags of the registry key.
inline constexpr std::uint32_t kExtractionPlaneBlack = 0;
inline constexpr std::uint32_t kExtractionPlaneColor = 1;

// One shared instance, made on first use (thread-safe) with the built-in 22 entries,
// alive until process exit. Registration is first-wins.
class AExtractionAlgorithmFactory {
public:
    static AExtractionAlgorithmFactory& sharedFactory();

    // Stores constructor under [planeFlag, source, destination]; false when taken.
    bool registerAlgorithm(std::uint32_t planeFlag, std::string_view sourceName, std::string_view destinationName,
                           AExtractionAlgorithmConstructor constructor);
    // A new algorithm (one reference, released by the caller after one use) for the black
    // plane (black true) or the colour plane, or null when the pair has none.
    [[nodiscard]] IExtractionAlgorithm* algorithmForFormats(const IRasterFormat* source,
                                                            const IRasterFormat* destination, bool black) const;
    // Whether [planeFlag, source, destination] has an algorithm.
    bool hasAlgorithm(std::uint32_t planeFlag, std::string_view sourceName, std::string_view destinationName) const;
    [[nodiscard]] IExtractionAlgorithm* algorithmForNames(std::uint32_t planeFlag, std::string_view sourceName,
                                                          std::string_view destinationName) const;

    AExtractionAlgorithmFactory(const AExtractionAlgorithmFactory&) = delete;
    AExtractionAlgorithmFactory& operator=(const AExtractionAlgorithmFactory&) = delete;

private:
    AExtractionAlgorithmFactory();
    ~AExtractionAlgorithmFactory();
    struct Registry;
    Registry* registry_;
};
