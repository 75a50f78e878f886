/* The print-settings library for C callers: print-settings objects over a printer's
 * settings plug-in, their settings and values, and the printing-layer functions a C caller
 * needs to name a printer and make print settings and a page format. C99.
 *
 * Conventions: objects are reference counted (ComOrvanePZRetain / ComOrvanePZRelease);
 * functions whose names contain Copy or Create return a reference the caller releases,
 * Get functions one that lives as long as its source. A NULL object, or an object of the
 * wrong kind, gives NULL, 0 (NO) or a zero record. Strings, arrays and dictionaries are the
 * values of pz-plugin.h. Booleans are one byte: 1 YES, 0 NO. Use from one thread at a time. */
#ifndef ORVANE_PRESETTA_H
#define ORVANE_PRESETTA_H

#include <stdint.h>

#include "pz-plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef PZTypeRef ComOrvanePZObjectRef;        /* any object of this interface */
typedef PZTypeRef ComOrvanePZPresettaRef;      /* a print-settings object */
typedef PZTypeRef ComOrvanePZSettingRef;       /* a setting */
typedef PZTypeRef ComOrvanePZSettingValueRef;  /* a setting value */
typedef unsigned char ComOrvanePZBoolean;

typedef struct PZSize {
    float width, height;
} PZSize;

/* top = y, left = x, bottom = y + height, right = x + width. */
typedef struct PZRect {
    float top, left, bottom, right;
} PZRect;

extern const PZSize ComOrvanePZZeroSize;
extern const PZRect ComOrvanePZZeroRect;

typedef ComOrvanePZBoolean (*ComOrvanePZShouldChangeSettingCallBack)(
    ComOrvanePZPresettaRef presetta, ComOrvanePZSettingRef setting, ComOrvanePZSettingValueRef value,
    ComOrvanePZSettingValueRef newValue, PZArrayRef affectedSettingNames, PZDictionaryRef before,
    PZDictionaryRef after, void* userData);
typedef void (*ComOrvanePZSettingsDidChangeCallBack)(ComOrvanePZPresettaRef presetta, PZArrayRef settings,
                                                     void* userData);
typedef void (*ComOrvanePZSettingDidNotChangeCallBack)(ComOrvanePZPresettaRef presetta,
                                                       ComOrvanePZSettingRef setting, void* userData);

/* ---- Objects ---- */
ComOrvanePZObjectRef ComOrvanePZRetain(ComOrvanePZObjectRef object);
void ComOrvanePZRelease(ComOrvanePZObjectRef object);
uint32_t ComOrvanePZGetRetainCount(ComOrvanePZObjectRef object);
/* A value holding a size ({"width", "height"}) or a rectangle ({"x", "y", "width", "height"}). */
PZSize ComOrvanePZGetPZSize(PZTypeRef value);
PZRect ComOrvanePZGetPZRect(PZTypeRef value);

/* ---- Print-settings objects ---- */
uint32_t ComOrvanePZGetVersion(void);
uint32_t ComOrvanePZGetFrameworkVersion(void);
ComOrvanePZBoolean ComOrvanePZIsAvailableForPrinterWithName(PZStringRef printerName);
ComOrvanePZPresettaRef ComOrvanePZPresettaCreate(PMPrinter printer, PMPrintSettings printSettings,
                                                 PMPageFormat pageFormat);
/* Copies owned by the caller (ComOrvanePZPMRelease); either out-argument may be NULL. */
ComOrvanePZBoolean ComOrvanePZCopyPrintSettingsAndPageFormat(ComOrvanePZPresettaRef presetta,
                                                             PMPrintSettings* printSettings,
                                                             PMPageFormat* pageFormat);
/* *error, when given, is set to NULL and on failure to an owned dictionary {"domain",
 * "code", "userInfo"}. */
ComOrvanePZBoolean ComOrvanePZUpdateFromPrintSettingsAndPageFormat(ComOrvanePZPresettaRef presetta,
                                                                   PMPrintSettings printSettings,
                                                                   PMPageFormat pageFormat, PZTypeRef* error);
PZArrayRef ComOrvanePZGetSupportedSettingNames(ComOrvanePZPresettaRef presetta);
ComOrvanePZSettingRef ComOrvanePZGetSettingForName(ComOrvanePZPresettaRef presetta, PZStringRef name);
PZArrayRef ComOrvanePZCopySupportedSettings(ComOrvanePZPresettaRef presetta);
ComOrvanePZBoolean ComOrvanePZUpdateAlerts(ComOrvanePZPresettaRef presetta);
ComOrvanePZBoolean ComOrvanePZCancelAlertsUpdate(ComOrvanePZPresettaRef presetta);
PZStringRef ComOrvanePZGetDriverVersion(ComOrvanePZPresettaRef presetta);
PZStringRef ComOrvanePZGetDriverName(ComOrvanePZPresettaRef presetta);
void ComOrvanePZSetShouldChangeSettingCallBack(ComOrvanePZPresettaRef presetta,
                                               ComOrvanePZShouldChangeSettingCallBack callBack, void* userData);
void ComOrvanePZSetSettingsDidChangeCallBack(ComOrvanePZPresettaRef presetta,
                                             ComOrvanePZSettingsDidChangeCallBack callBack, void* userData);
void ComOrvanePZSetSettingDidNotChangeCallBack(ComOrvanePZPresettaRef presetta,
                                               ComOrvanePZSettingDidNotChangeCallBack callBack, void* userData);

/* ---- Settings and values ---- */
PZStringRef ComOrvanePZSettingValueCopyName(ComOrvanePZSettingValueRef value);
PZStringRef ComOrvanePZSettingValueCopyHumanReadableName(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZSettingValueIsAvailable(ComOrvanePZSettingValueRef value);
PZTypeRef ComOrvanePZSettingValueCopyConstraints(ComOrvanePZSettingValueRef value);
PZStringRef ComOrvanePZSettingValueCopyToolTip(ComOrvanePZSettingValueRef value);
PZArrayRef ComOrvanePZSettingValueCopyKeysOfSupportedAttributes(ComOrvanePZSettingValueRef value);
PZTypeRef ComOrvanePZSettingValueCopyAttributeForKey(ComOrvanePZSettingValueRef value, PZStringRef key);
PZDictionaryRef ComOrvanePZSettingValueCopySupportedAttributes(ComOrvanePZSettingValueRef value);
PZStringRef ComOrvanePZSettingCopyName(ComOrvanePZSettingRef setting);
PZStringRef ComOrvanePZSettingCopyHumanReadableName(ComOrvanePZSettingRef setting);
int32_t ComOrvanePZSettingGetType(ComOrvanePZSettingRef setting); /* 1 Boolean, 2 List, 3 Range, 4 any name */
PZTypeRef ComOrvanePZSettingCopyConstraints(ComOrvanePZSettingRef setting);
PZStringRef ComOrvanePZSettingCopyToolTip(ComOrvanePZSettingRef setting);
ComOrvanePZBoolean ComOrvanePZSettingIsApplicable(ComOrvanePZSettingRef setting);
ComOrvanePZBoolean ComOrvanePZSettingCanBeChanged(ComOrvanePZSettingRef setting);
PZArrayRef ComOrvanePZSettingCopySupportedValues(ComOrvanePZSettingRef setting);
PZArrayRef ComOrvanePZSettingCopyAvailableValues(ComOrvanePZSettingRef setting);
ComOrvanePZSettingValueRef ComOrvanePZSettingCopyValueForName(ComOrvanePZSettingRef setting, PZStringRef name);
ComOrvanePZSettingValueRef ComOrvanePZSettingCopyValueForDeviceDefinedID(ComOrvanePZSettingRef setting,
                                                                         PZTypeRef identifier);
ComOrvanePZSettingValueRef ComOrvanePZSettingCopyDefaultValue(ComOrvanePZSettingRef setting);
ComOrvanePZSettingValueRef ComOrvanePZSettingCopyValue(ComOrvanePZSettingRef setting);
ComOrvanePZBoolean ComOrvanePZSettingSetValue(ComOrvanePZSettingRef setting, ComOrvanePZSettingValueRef value);
PZSize ComOrvanePZPaperSourceValueGetMaxSupportedPaperSize(ComOrvanePZSettingValueRef value);
PZSize ComOrvanePZPaperSourceValueGetMinSupportedPaperSize(ComOrvanePZSettingValueRef value);
PZRect ComOrvanePZPaperSourceValueGetSupportedPaperMargins(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSourceValueIsRoll(ComOrvanePZSettingValueRef value);
PZArrayRef ComOrvanePZPaperSourceValueCopyApplicablePaperSizes(ComOrvanePZSettingValueRef value);
PZArrayRef ComOrvanePZPaperSourceValueCopyApplicableMediaTypes(ComOrvanePZSettingValueRef value);
PZStringRef ComOrvanePZMediaTypeValueCopyCategoryName(ComOrvanePZSettingValueRef value);
PZStringRef ComOrvanePZMediaTypeValueCopyVendorName(ComOrvanePZSettingValueRef value);
PZRect ComOrvanePZMediaTypeValueGetMarginsLimitation(ComOrvanePZSettingValueRef value);
PZTypeRef ComOrvanePZColorSyncProfileValueCopyICCProfileURL(ComOrvanePZSettingValueRef value);
PZTypeRef ComOrvanePZColorSyncProfileValueCopyFactoryProfileURL(ComOrvanePZSettingValueRef value);
PZTypeRef ComOrvanePZColorSyncProfileValueCopyCurrentProfileURL(ComOrvanePZSettingValueRef value);
PZRect ComOrvanePZPaperSizeValueGetPaperRect(ComOrvanePZSettingValueRef value);
PZRect ComOrvanePZPaperSizeValueGetPageRect(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsAutoDuplexSupported(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsManualDuplexSupported(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsBannerPaper(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsFullBleedSupported(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsValid(ComOrvanePZSettingValueRef value);
ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsCustom(ComOrvanePZSettingValueRef value);

/* ---- The printing layer ---- */
PMPrinter ComOrvanePZPMPrinterCreateWithID(const char* queueName); /* owned, NULL when unknown */
PMPrintSettings ComOrvanePZPMPrintSettingsCreate(void);            /* owned */
PMPageFormat ComOrvanePZPMPageFormatCreate(void);                  /* owned: US Letter portrait at 100 % */
void ComOrvanePZPMRelease(void* object);                           /* a printer, print settings or page format */
/* Page formats are read with the PZPageFormat functions of pz-plugin.h. */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVANE_PRESETTA_H */
