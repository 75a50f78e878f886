// Value names and keys the pipeline compares that the driver core does not export.
#pragma once

#include <string_view>

namespace pipeline_names {

inline constexpr std::string_view kPageOrientationLandscape = "landscape";
inline constexpr std::string_view kPageOrientationReversePortrait = "reverse-portrait";
inline constexpr std::string_view kPageOrientationReverseLandscape = "reverse-landscape";
inline constexpr std::string_view kGrayscaleModeBlackOnly = "black-only";
inline constexpr std::string_view kGrayscaleModePhotocopyFax = "photocopy-fax";
inline constexpr std::string_view kInstalledPensConfigurationKey = "kTLCSInstalledPensConfigurationKey";

}  // namespace pipeline_names
