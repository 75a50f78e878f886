// Names of the job settings and setting values the pipeline compares.
//
// A setting name is the PPD main keyword that backs it, an alias of one, or the
// name of a synthetic setting the model adds itself. Value names are PPD choice
// names. Aliases answer the same setting object.
#pragma once

#include <string_view>

// --- Setting names ---
inline constexpr std::string_view ComOrvanekTLJSIsAutomaticMediaSourceAllowedName = "OVNIsAutomaticMediaSourceAllowed";  // synthetic boolean; the filter sets it False, weight 1000
inline constexpr std::string_view ComOrvanekTLJSInvalidMediaSizeName = "OVNInvalidMediaSize";  // synthetic boolean; True when the requested size is unusable
inline constexpr std::string_view ComOrvanekTLJSPhysicalMediaSizeName = "PhysicalMediaSize";  // alias of the PPD's PageSize
inline constexpr std::string_view ComOrvanekTLJSMediaSizeName = "MediaSize";  // alias of the PPD's PageSize
inline constexpr std::string_view ComOrvanekTLJSSelectedMediaSizeName = "SelectedMediaSize";  // alias of the PPD's PageSize
inline constexpr std::string_view ComOrvanekTLJSMediaTypeName = "MediaType";  // PPD MediaType
inline constexpr std::string_view ComOrvanekTLJSIsPenConfigWithBlackPenRequiredName = "OVNIsPenConfigWithBlackPenRequired";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSMediaSourceName = "InputSlot";  // PPD InputSlot
inline constexpr std::string_view ComOrvanekTLJSColorSyncProfileName = "OVNColorSyncProfile";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSPageOrientationName = "OVNPageOrientation";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSPenConfigName = "OVNPenConfiguration";  // PPD OVNPenConfiguration; the session start sets the device's pens
inline constexpr std::string_view ComOrvanekTLJSPrintQualityName = "OVNPrintQuality";  // PPD OVNPrintQuality
inline constexpr std::string_view ComOrvanekTLJSAdjustedPrintQualityName = "OVNAdjustedPrintQuality";  // alias of OVNPrintQuality
inline constexpr std::string_view ComOrvanekTLJSColorModeName = "OVNColorMode";  // PPD OVNColorMode
inline constexpr std::string_view ComOrvanekTLJSAMCColorModeTypeName = "OVNAMCColorModeType";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSGrayscaleModeName = "OVNGrayscaleMode";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSDuplexName = "Duplex";  // PPD Duplex when present
inline constexpr std::string_view ComOrvanekTLJSBindingModeName = "OVNBindingMode";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSSpeedMechName = "OVNSpeedMech";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSBrightnessName = "OVNBrightness";  // PPD option when present (integer choices)
inline constexpr std::string_view ComOrvanekTLJSSaturationName = "OVNSaturation";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSColorToneName = "OVNColorTone";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSCyanAdjustmentName = "OVNCyanAdjustment";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSMagentaAdjustmentName = "OVNMagentaAdjustment";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSYellowAdjustmentName = "OVNYellowAdjustment";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSBlackAdjustmentName = "OVNBlackAdjustment";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSInkDensityName = "OVNInkDensity";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSDryTimeName = "OVNDryTime";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSLumafixName = "OVNLumafix";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSContrastEnhanceName = "OVNContrastEnhance";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSClearpointName = "OVNClearpoint";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSRedEyeName = "OVNRedEye";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSSmoothingName = "OVNSmoothing";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSSharpnessName = "OVNSharpness";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSEdgeControlName = "OVNEdgeControl";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSResolutionEnhancementName = "OVNResolutionEnhancement";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSEconoModeName = "OVNEconoMode";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSLosslessName = "OVNLossless";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSCompressionName = "OVNCompression";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSTotalSidesImagedName = "OVNTotalSidesImaged";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSPrintToDiskName = "OVNPrintToDisk";  // synthetic boolean, set by the job option of the same name
inline constexpr std::string_view ComOrvanekTLJSDumpRawImageName = "OVNDumpRawImage";  // synthetic boolean, set by the job option of the same name
inline constexpr std::string_view ComOrvanekTLJSDontSendPCLName = "OVNDontSendPCL";  // synthetic boolean, set by the job option of the same name
inline constexpr std::string_view ComOrvanekTLJSAutoMediaWidthSensorName = "OVNAutoMediaWidthSensor";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSQuietModeName = "OVNQuietMode";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSAutoDuplexerInstalledName = "OVNAutoDuplexerInstalled";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSLowerTrayInstalledName = "OVNLowerTrayInstalled";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSManualBorderlessName = "OVNManualBorderless";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSOversprayScalingName = "OVNOversprayScaling";  // PPD option when present; enumValue 0..3
inline constexpr std::string_view ComOrvanekTLJSMistralIsActiveName = "OVNMistralIsActive";  // PPD option when present
inline constexpr std::string_view ComOrvanekTLJSMinimizeBottomMarginName = "OVNMinimizeBottomMargin";  // PPD option when present

// --- Value names ---
inline constexpr std::string_view ComOrvanekTLJSTrueName = "True";
inline constexpr std::string_view ComOrvanekTLJSFalseName = "False";
inline constexpr std::string_view ComOrvanekTLJSPageOrientationPortraitName = "portrait";
inline constexpr std::string_view ComOrvanekTLJSPageOrientationLandscapeName = "landscape";
inline constexpr std::string_view ComOrvanekTLJSPageOrientationReversePortraitName = "reverse-portrait";
inline constexpr std::string_view ComOrvanekTLJSPageOrientationReverseLandscapeName = "reverse-landscape";
inline constexpr std::string_view ComOrvanekTLJSPenConfigBlackAndColorName = "black-and-color";
inline constexpr std::string_view ComOrvanekTLJSPenConfigBlackOnlyName = "black-only";
inline constexpr std::string_view ComOrvanekTLJSPrintQualityDraftName = "draft";
inline constexpr std::string_view ComOrvanekTLJSPrintQualityNormalName = "normal";
inline constexpr std::string_view ComOrvanekTLJSPrintQualityBestName = "best";
inline constexpr std::string_view ComOrvanekTLJSPrintQualityHighestName = "maximum-dpi";
inline constexpr std::string_view ComOrvanekTLJSColorModeHuewiseName = "huewise";
inline constexpr std::string_view ComOrvanekTLJSColorModeGrayscaleName = "grayscale";
inline constexpr std::string_view ComOrvanekTLJSColorModeBlackAndWhiteName = "black-and-white";
inline constexpr std::string_view ComOrvanekTLJSColorModeTrueBlackName = "true-black";
inline constexpr std::string_view ComOrvanekTLJSColorModeApplicationManagedName = "application-managed";
inline constexpr std::string_view ComOrvanekTLJSColorModeColorSyncName = "colorsync";
inline constexpr std::string_view ComOrvanekTLJSColorModeAdobeRGBName = "adobe-rgb";
inline constexpr std::string_view ComOrvanekTLJSAMCColorModeTypeUnknownName = "unknown";
inline constexpr std::string_view ComOrvanekTLJSAMCColorModeTypeGenericRGBName = "generic-rgb";
inline constexpr std::string_view ComOrvanekTLJSGrayscaleModeHighQualityName = "high-quality";
inline constexpr std::string_view ComOrvanekTLJSGrayscaleModeBlackOnlyName = "black-only";
inline constexpr std::string_view ComOrvanekTLJSGrayscaleModePhotocopyFaxName = "photocopy-fax";
inline constexpr std::string_view ComOrvanekTLJSBindingModeBookletName = "booklet";
inline constexpr std::string_view ComOrvanekTLJSSimpleImageEnhancementOffName = "off";
inline constexpr std::string_view ComOrvanekTLJSEdgeControlOffName = "off";
inline constexpr std::string_view ComOrvanekTLJSCompressionAutomaticName = "automatic";
inline constexpr std::string_view ComOrvanekTLJSColorSyncProfileAdobeRGBName = "adobe-rgb-profile";
inline constexpr std::string_view ComOrvanekTLJSColorSyncProfileAdobeRGB1998Name = "adobe-rgb-1998-profile";
inline constexpr std::string_view ComOrvanekTLJSColorSyncProfileSRGBName = "srgb-profile";

// --- Media-size value attribute keys (settingValueWithMediaSizeAttributes) ---
inline constexpr std::string_view ComOrvanekTLJSMediaSizePaperRectTopKey = "PaperRectTop";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePaperRectLeftKey = "PaperRectLeft";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePaperRectBottomKey = "PaperRectBottom";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePaperRectRightKey = "PaperRectRight";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePageRectTopKey = "PageRectTop";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePageRectLeftKey = "PageRectLeft";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePageRectBottomKey = "PageRectBottom";  // points
inline constexpr std::string_view ComOrvanekTLJSMediaSizePageRectRightKey = "PageRectRight";  // points

// --- Options of resolveConstraintsWithOptions (boolean values) ---
inline constexpr std::string_view ComOrvanekTLJSSolutionSettingsSkipLockedKey = "SolutionSettingsSkipLocked";  // default true
inline constexpr std::string_view ComOrvanekTLJSExecuteCurrentValueChangeHeuristicKey = "ExecuteCurrentValueChangeHeuristic";  // default false

// Weight at and above which a setting is locked: constraint resolution never changes it.
inline constexpr int ComOrvanekTLJSLockedWeight = 1000;
