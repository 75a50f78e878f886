/* pz-plugin.h: the contract between the print-settings library and a driver's settings plug-in.
 *
 * A settings plug-in is a bundle (Name.plugin/Contents/Info.plist, Contents/Linux/Name.so)
 * loaded only from the installed plug-in folders. It follows one protocol version:
 *
 * - 10, 20, 30, 40: the plug-in exports the C entry points typed below (PZ...Proc), looked
 *   up by name. "PZGetBundleVersion" answers the version; a plug-in without it is 10.
 * - 50: the Info.plist key "NSPrincipalClass" names a class P implementing
 *   ComOrvaneIPZInteraction; the code exports extern "C" P_create and P_plugInVersion
 *   (types PZPrincipalCreateProc, PZPrincipalVersionProc). These are C++ abstract classes
 *   passed across the boundary, so a version-50 plug-in must be built with the same C++
 *   ABI as the library (g++ / libstdc++, Itanium ABI).
 *
 * Values are reference counted. A function whose name contains Create or Copy answers a
 * reference the caller releases with PZRelease; Get functions answer values the caller
 * does not own. Entry points whose results the contract calls "owned" hand the library
 * a new reference; the library releases it. Booleans are one byte. Every function takes
 * NULL where it takes an object and answers NULL, 0 or false for it.
 *
 * The value and shim functions are exported by the host library; plug-ins resolve them
 * from the host process when loaded.
 */
#ifndef PZ_PLUGIN_H
#define PZ_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifndef PLATFORM_PRINTING_HANDLES_DEFINED
#define PLATFORM_PRINTING_HANDLES_DEFINED
typedef struct OpaquePMPrinter* PMPrinter;              /* one print queue */
typedef struct OpaquePMPrintSession* PMPrintSession;    /* current printer and a per-session data store */
typedef struct OpaquePMPrintSettings* PMPrintSettings;  /* a dictionary of job settings */
typedef struct OpaquePMPageFormat* PMPageFormat;        /* paper, orientation and scale */
typedef struct OpaquePMPaper* PMPaper;                  /* one paper size of a printer's PPD */
#endif

struct ppd_file_s; /* an open CUPS PPD */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---- */

typedef unsigned char PZBoolean; /* 0 NO, 1 YES */
#define PZ_NO ((PZBoolean)0)
#define PZ_YES ((PZBoolean)1)

#define PZ_FRAMEWORK_VERSION 580 /* "PZFrameworkVersion" stored for version-10 plug-ins */

/* Directions of the version-10 and -20 "PZSynchronize". */
#define PZ_SYNCHRONIZE_SAVE 0    /* the plug-in writes its settings into the print settings */
#define PZ_SYNCHRONIZE_RESTORE 1 /* the plug-in reads its settings from the print settings */

/* Kinds of platform objects a PZHandle carries (PZHandleGetPointer). */
#define PZ_HANDLE_PRINT_SESSION 1  /* PMPrintSession */
#define PZ_HANDLE_PRINTER 2        /* PMPrinter */
#define PZ_HANDLE_PRINT_SETTINGS 3 /* PMPrintSettings */
#define PZ_HANDLE_PAGE_FORMAT 4    /* PMPageFormat */
#define PZ_HANDLE_PPD_FILE 5       /* struct ppd_file_s* */
#define PZ_HANDLE_HOST_INFO 6      /* the dialog's host information, opaque */
/* Library objects handed to C callers (orvane/presetta.h), opaque. */
#define PZ_HANDLE_PRESETTA 7       /* a print-settings object */
#define PZ_HANDLE_SETTING 8        /* a setting */
#define PZ_HANDLE_SETTING_VALUE 9  /* a setting value */

/* ---- Types ---- */

typedef unsigned long PZTypeID;
typedef const struct PZOpaqueValue* PZTypeRef; /* any value */
typedef PZTypeRef PZNullRef;                    /* the null value */
typedef PZTypeRef PZBooleanRef;
typedef PZTypeRef PZNumberRef;     /* a 64-bit integer or a double */
typedef PZTypeRef PZStringRef;     /* UTF-8 text */
typedef PZTypeRef PZDataRef;       /* bytes */
typedef PZTypeRef PZURLRef;        /* a URL text; file URLs carry a path */
typedef PZTypeRef PZArrayRef;      /* values in order */
typedef PZTypeRef PZDictionaryRef; /* string keys to values, in insertion order */
typedef PZTypeRef PZHandleRef;     /* a platform object lent to the plug-in */

/* The plug-in's own session (versions 20 to 40), opaque to the library. */
typedef void* PZSession;
/* The library's object for one plug-in session, handed back in callbacks; opaque. */
typedef const struct PZOpaquePresetta* PZPresettaRef;

/* A rectangle in points. */
typedef struct PZPointRect {
    double top, left, bottom, right;
} PZPointRect;

/* ---- Values ---- */

PZTypeRef PZRetain(PZTypeRef value); /* answers value */
void PZRelease(PZTypeRef value);
long PZGetRetainCount(PZTypeRef value);
PZTypeID PZGetTypeID(PZTypeRef value);
PZBoolean PZEqual(PZTypeRef a, PZTypeRef b); /* deep equality */
PZTypeRef PZCopy(PZTypeRef value);           /* a deep copy, owned */

PZTypeID PZNullGetTypeID(void);
PZNullRef PZNullGet(void); /* the one null value, not owned */

PZTypeID PZBooleanGetTypeID(void);
PZBooleanRef PZBooleanCreate(PZBoolean value);
PZBoolean PZBooleanGetValue(PZBooleanRef boolean);

PZTypeID PZNumberGetTypeID(void);
PZNumberRef PZNumberCreateWithInt64(int64_t value);
PZNumberRef PZNumberCreateWithDouble(double value);
PZBoolean PZNumberIsFloat(PZNumberRef number);
int64_t PZNumberGetInt64(PZNumberRef number); /* doubles truncated */
double PZNumberGetDouble(PZNumberRef number);

PZTypeID PZStringGetTypeID(void);
PZStringRef PZStringCreateWithCString(const char* utf8); /* NULL for invalid UTF-8 */
PZStringRef PZStringCreateWithBytes(const char* utf8, size_t length);
const char* PZStringGetCString(PZStringRef string); /* NUL-terminated UTF-8, not owned */
size_t PZStringGetLength(PZStringRef string);       /* bytes */

PZTypeID PZDataGetTypeID(void);
PZDataRef PZDataCreate(const void* bytes, size_t length);
const void* PZDataGetBytePtr(PZDataRef data);
size_t PZDataGetLength(PZDataRef data);

PZTypeID PZURLGetTypeID(void);
PZURLRef PZURLCreateWithString(const char* url);
PZURLRef PZURLCreateWithFileSystemPath(const char* path);
const char* PZURLGetString(PZURLRef url);
PZStringRef PZURLCopyFileSystemPath(PZURLRef url); /* NULL unless a file URL */

PZTypeID PZArrayGetTypeID(void);
PZArrayRef PZArrayCreate(const PZTypeRef* values, size_t count); /* retains each; NULL entries refused */
size_t PZArrayGetCount(PZArrayRef array);
PZTypeRef PZArrayGetValueAtIndex(PZArrayRef array, size_t index);

PZTypeID PZDictionaryGetTypeID(void);
/* keys are strings; a later duplicate key replaces the earlier value */
PZDictionaryRef PZDictionaryCreate(const PZStringRef* keys, const PZTypeRef* values, size_t count);
size_t PZDictionaryGetCount(PZDictionaryRef dictionary);
PZTypeRef PZDictionaryGetValue(PZDictionaryRef dictionary, PZStringRef key);
PZTypeRef PZDictionaryGetValueForCString(PZDictionaryRef dictionary, const char* key);
PZStringRef PZDictionaryGetKeyAtIndex(PZDictionaryRef dictionary, size_t index);
PZTypeRef PZDictionaryGetValueAtIndex(PZDictionaryRef dictionary, size_t index);

PZTypeID PZHandleGetTypeID(void);
int PZHandleGetKind(PZHandleRef handle);
void* PZHandleGetPointer(PZHandleRef handle, int kind); /* NULL unless of that kind */

/* ---- Shims over the printing system's objects ---- */

/* The print session's data store (where version-10 and -20 plug-ins find their attributes). */
PZTypeRef PZSessionCopyData(PMPrintSession session, const char* key);              /* owned, NULL when absent */
PZBoolean PZSessionSetData(PMPrintSession session, const char* key, PZTypeRef value); /* NULL removes */
PMPrinter PZSessionGetPrinter(PMPrintSession session);                             /* not owned */
PZStringRef PZPrinterCopyID(PMPrinter printer);

/* Print-settings keys. */
PZTypeRef PZPrintSettingsCopyValue(PMPrintSettings settings, const char* key);              /* owned */
PZBoolean PZPrintSettingsSetValue(PMPrintSettings settings, const char* key, PZTypeRef value); /* NULL removes */
PZArrayRef PZPrintSettingsCopyKeys(PMPrintSettings settings);

/* Page-format fields. */
PZStringRef PZPageFormatCopyPaperName(PMPageFormat format);
int PZPageFormatGetOrientation(PMPageFormat format); /* 1 to 4; 0 for NULL */
PZBoolean PZPageFormatSetOrientation(PMPageFormat format, int orientation);
double PZPageFormatGetScale(PMPageFormat format);    /* percent */
PZBoolean PZPageFormatSetScale(PMPageFormat format, double percent);
PZBoolean PZPageFormatGetPaperRect(PMPageFormat format, PZPointRect* rect); /* turned by orientation */
PZBoolean PZPageFormatGetPageRect(PMPageFormat format, PZPointRect* rect);

/* ---- Callbacks the library hands to plug-ins ---- */

/* Versions 20 to 40: a plug-in notification; the result is not owned by the plug-in. */
typedef PZTypeRef (*PZNotificationCallback)(PZStringRef name, PZDictionaryRef info, PZPresettaRef presetta);
/* Versions 30 and 40: a context property or attribute by key; the result is not owned. */
typedef PZTypeRef (*PZAttributeCallback)(PZStringRef key, PZPresettaRef presetta);
/* Version 10, found in the print session's data as unsigned numbers. */
typedef PZBoolean (*PZShouldChangeCallback)(PMPrintSession session, PZStringRef settingName,
                                            PZTypeRef valueAttributes, PZTypeRef newValueAttributes,
                                            PZArrayRef settingNames, PZArrayRef settingValues,
                                            PZArrayRef newSettingValues);
typedef void (*PZDidChangeCallback)(PMPrintSession session, PZArrayRef settingNames);
typedef void (*PZDropSettingCachesCallback)(PMPrintSession session);

/* ---- C entry points (versions 10 to 40), by exported name ---- */

typedef int32_t (*PZGetBundleVersionProc)(void);                                   /* "PZGetBundleVersion" */
typedef PZBoolean (*PZInitializeProc)(PMPrintSession session);                    /* "PZInitialize", 10 */
typedef PZBoolean (*PZTerminateProc)(PMPrintSession session);                     /* "PZTerminate", 10 */
typedef PZBoolean (*PZSynchronizeV1Proc)(PMPrintSession session, int32_t direction); /* "PZSynchronize", 10 */
typedef PZBoolean (*PZSynchronizeProc)(PZSession session, PMPrintSession printSession, int32_t direction,
                                       PZTypeRef* errorData);                      /* "PZSynchronize", 20; error owned */
typedef PZSession (*PZOpenSessionV2Proc)(PMPrintSession printSession);            /* "PZOpenSession", 20 */
typedef PZSession (*PZOpenSessionProc)(PZNotificationCallback notify, PZAttributeCallback attribute,
                                       PZPresettaRef presetta);                     /* "PZOpenSession", 30, 40 */
typedef PZBoolean (*PZSetNotificationCallbackProc)(PZSession session, PZNotificationCallback notify,
                                                   PZPresettaRef presetta);         /* 20 */
typedef PZBoolean (*PZCloseSessionProc)(PZSession session);                        /* 20 to 40 */
typedef PZBoolean (*PZApplyPageFormatTicketProc)(PZSession session, PMPrintSession printSession); /* 20 */

/* Version 10 passes the print session, versions 20 to 40 their session, as the first argument. */
typedef void (*PZCopySupportedSettingNamesV1Proc)(PMPrintSession session, PZArrayRef* names);      /* owned */
typedef void (*PZCopySupportedSettingNamesProc)(PZSession session, PZArrayRef* names);             /* 20, 30 */
typedef PZBoolean (*PZIsSettingApplicableV1Proc)(PMPrintSession session, PZStringRef setting);
typedef PZBoolean (*PZIsSettingApplicableProc)(PZSession session, PZStringRef setting);
typedef PZBoolean (*PZCanSettingBeChangedV1Proc)(PMPrintSession session, PZStringRef setting);
typedef PZBoolean (*PZCanSettingBeChangedProc)(PZSession session, PZStringRef setting);
typedef void (*PZCreateSettingDataForNameV1Proc)(PMPrintSession session, PZStringRef setting,
                                                 PZDictionaryRef* data);            /* owned */
typedef void (*PZCreateSettingDataForNameProc)(PZSession session, PZStringRef setting, PZDictionaryRef* data);
/* "PZCopyCurrentValue", "PZCopyDefaultValue" (value data) and "PZCopyAvailableValues",
 * "PZCopySupportedValues" (arrays): owned */
typedef void (*PZCopyValueDataV1Proc)(PMPrintSession session, PZStringRef setting, PZTypeRef* data);
typedef void (*PZCopyValueDataProc)(PZSession session, PZStringRef setting, PZTypeRef* data);
typedef PZBoolean (*PZSetCurrentValueV1Proc)(PMPrintSession session, PZStringRef setting, PZTypeRef data);
typedef PZBoolean (*PZSetCurrentValueProc)(PZSession session, PZStringRef setting, PZTypeRef data);

typedef PZTypeRef (*PZSettingGetAttributeProc)(PZSession session, PZStringRef setting, PZStringRef key); /* 20, not owned */
typedef PZTypeRef (*PZTransformerGetAttributeProc)(PZSession session, PZStringRef setting,
                                                   PZStringRef transformer, PZStringRef key); /* 20, not owned */
typedef PZTypeRef (*PZCopyTransformedValueProc)(PZSession session, PZStringRef setting,
                                                PZStringRef transformer, PZStringRef value); /* 20, 30, owned */
typedef PZStringRef (*PZCopyNameOfReverseTransformedValueProc)(PZSession session, PZStringRef setting,
                                                               PZStringRef transformer,
                                                               PZTypeRef value);      /* 20, 30, owned */
typedef PZBoolean (*PZSaveSettingsProc)(PZSession session, PZTypeRef* errorData);    /* 30, 40; error owned */
typedef PZBoolean (*PZRestoreSettingsProc)(PZSession session, PZTypeRef* errorData); /* 30, 40 */
typedef PZTypeRef (*PZSettingQueryAttributeProc)(PZSession session, PZStringRef setting, PZStringRef key); /* owned */
typedef PZTypeRef (*PZValueQueryAttributeProc)(PZSession session, PZStringRef setting, PZStringRef value,
                                               PZStringRef key);                       /* owned */
typedef PZTypeRef (*PZTransformerQueryAttributeProc)(PZSession session, PZStringRef setting,
                                                     PZStringRef transformer, PZStringRef key); /* owned */
typedef PZBoolean (*PZDispatchRequestProc)(PZSession session, PZStringRef request, PZDictionaryRef info); /* 40 */
typedef PZArrayRef (*PZQuerySettingNamesProc)(PZSession session);                   /* 40, owned */
typedef PZBoolean (*PZSettingSetValueProc)(PZSession session, PZStringRef setting, PZStringRef value); /* 40 */
typedef PZTypeRef (*PZTransformerQueryTransformedValueProc)(PZSession session, PZStringRef setting,
                                                            PZStringRef transformer, PZStringRef value); /* 40, owned */
typedef PZStringRef (*PZTransformerQueryReverseTransformedValueProc)(PZSession session, PZStringRef setting,
                                                                     PZStringRef transformer,
                                                                     PZTypeRef value); /* 40, owned */

#ifdef __cplusplus
} /* extern "C" */

/* ---- Version 50 ---- */

/* What the library tells a version-50 plug-in. Valid while the plug-in's object lives;
 * the results of the property functions are not owned. */
class ComOrvaneIPZHostInfo {
public:
    /* Passes a plug-in notification on; the result is not owned by the plug-in. */
    virtual PZTypeRef handlePlugInNotificationWithName(PZStringRef name, PZDictionaryRef info) = 0;
    virtual struct ppd_file_s* CUPSPPDFile() = 0;
    virtual PZBoolean representsPDEContext() = 0;
    virtual ::PMPrintSession PMPrintSession() = 0;
    virtual ::PMPrinter PMPrinter() = 0;
    virtual ::PMPrintSettings PMPrintSettings() = 0;
    virtual ::PMPageFormat PMPageFormat() = 0;
    virtual PZURLRef driverBundle() = 0; /* file URLs of the bundle folders, or NULL */
    virtual PZURLRef PDEBundle() = 0;
    virtual PZURLRef plugInBundle() = 0;
    virtual PZBoolean validatesSettingValue() = 0;
    virtual PZBoolean restoresPageFormatSettingsOnly() = 0;
    virtual PZBoolean restoresStandardSettingsOnly() = 0;
    virtual PZBoolean notifiesAboutChangedSettings() = 0;

protected:
    ~ComOrvaneIPZHostInfo() = default; /* owned by the library */
};

/* A version-50 plug-in's principal object, made by P_create(hostInfo) (NULL on failure)
 * and destroyed by the library with delete. Object results are owned by the caller;
 * error user information (a dictionary) is owned by the caller too. */
class ComOrvaneIPZInteraction {
public:
    virtual ~ComOrvaneIPZInteraction() = default;
    virtual PZBoolean openSessionAndReturnError(PZDictionaryRef* errorUserInfo) = 0;
    virtual void closeSession() = 0;
    virtual PZBoolean saveSettingsAndReturnError(PZDictionaryRef* errorUserInfo) = 0;
    virtual PZBoolean restoreSettingsAndReturnError(PZDictionaryRef* errorUserInfo) = 0;
    virtual PZBoolean handleRequestWithName(PZStringRef request, PZDictionaryRef info) = 0;
    virtual PZBoolean setValueWithName(PZStringRef value, PZStringRef setting) = 0;
    virtual PZTypeRef attributeForSettingWithName(PZStringRef setting, PZStringRef key) = 0;
    virtual PZTypeRef attributeForSettingWithNameValue(PZStringRef setting, PZStringRef value, PZStringRef key) = 0;
    virtual PZTypeRef attributeForSettingWithNameTransformer(PZStringRef setting, PZStringRef transformer,
                                                             PZStringRef key) = 0;
    virtual PZTypeRef transformedValueForValueWithName(PZStringRef value, PZStringRef setting,
                                                       PZStringRef transformer) = 0;
    virtual PZStringRef nameOfReverseTransformedValueForValue(PZTypeRef value, PZStringRef setting,
                                                              PZStringRef transformer) = 0;
    virtual PZArrayRef settingNames() = 0;
    /* Setting groups: asked only when respondsToSettingGroups() answers YES. */
    virtual PZBoolean respondsToSettingGroups() { return PZ_NO; }
    virtual PZArrayRef settingGroupNames() { return nullptr; }
    virtual PZTypeRef attributeForSettingGroupWithName(PZStringRef, PZStringRef) { return nullptr; }
};

extern "C" {
typedef ComOrvaneIPZInteraction* (*PZPrincipalCreateProc)(ComOrvaneIPZHostInfo* hostInfo); /* P_create */
typedef uint32_t (*PZPrincipalVersionProc)(void);                                         /* P_plugInVersion */
}
#endif /* __cplusplus */

#endif /* PZ_PLUGIN_H */
