// Printing-system objects on CUPS: printers, print sessions, print settings, page formats, papers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// Handles are opaque, reference counted and shared with the C plug-in header, which
// declares them with the same guard.
#ifndef PLATFORM_PRINTING_HANDLES_DEFINED
#define PLATFORM_PRINTING_HANDLES_DEFINED
typedef struct OpaquePMPrinter* PMPrinter;            // one print queue
typedef struct OpaquePMPrintSession* PMPrintSession;  // current printer and a per-session data store
typedef struct OpaquePMPrintSettings* PMPrintSettings;  // a dictionary of job settings
typedef struct OpaquePMPageFormat* PMPageFormat;      // paper, orientation and scale
typedef struct OpaquePMPaper* PMPaper;                // one paper size of a printer's PPD
#endif

// Contract:
// - Every Create/Copy function hands out a reference the caller gives back with
//   PMRelease; Get functions answer objects the caller does not own (they live as
//   long as the object asked).
// - Printers come from the current print system (CUPS unless a test installed another,
//   see PrintSystem.h). A printer's ID is its queue name, its name the queue's
//   "printer-info".
// - Objects are not locked: one object is used from one thread at a time. Reference
//   counts are atomic, so objects may be handed between threads.
// - A null handle argument answers kPMInvalidParameter (or null, false, 0).

using PMStatus = std::int32_t;
inline constexpr PMStatus kPMNoError = 0;
inline constexpr PMStatus kPMInvalidParameter = -50;      // a null handle or a bad value
inline constexpr PMStatus kPMKeyNotFound = -30871;        // no such key in settings or session data
inline constexpr PMStatus kPMInvalidPrinter = -30880;     // the queue is unknown to the print system
inline constexpr PMStatus kPMNoPPD = -30881;              // the queue has no PPD or it cannot be fetched
inline constexpr PMStatus kPMValueLocked = -30882;        // the value was set locked

// Page orientations (PMSetOrientation).
using PMOrientation = std::uint16_t;
inline constexpr PMOrientation kPMPortrait = 1;
inline constexpr PMOrientation kPMLandscape = 2;
inline constexpr PMOrientation kPMReversePortrait = 3;
inline constexpr PMOrientation kPMReverseLandscape = 4;
inline constexpr bool kPMLocked = true;     // orientation may not be changed afterwards
inline constexpr bool kPMUnlocked = false;  // orientation may be changed

// A rectangle in points (1/72 inch); paper rects are relative to the page's origin.
struct PMRect {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const PMRect&, const PMRect&) = default;
};

// The description type of a printer's PPD (PMPrinterCopyDescriptionURL).
inline constexpr std::string_view kPMPPDDescriptionType = "PMPPDDescriptionType";

// CUPS "printer-type" bit of a queue served by another host.
inline constexpr std::uint32_t kPMPrinterTypeRemote = 0x0002;

// Reference counting of every handle type; PMRetain answers its argument.
void* PMRetain(void* object);
PMStatus PMRelease(void* object);

// Printers.
PMStatus PMServerCreatePrinterList(std::vector<PMPrinter>* printers);  // local queues, owned
PMPrinter PMPrinterCreateFromPrinterID(std::string_view printerID);    // owned, null when unknown
const std::string& PMPrinterGetID(PMPrinter printer);                  // queue name; "" for null
const std::string& PMPrinterGetName(PMPrinter printer);                // "printer-info"
std::uint32_t PMPrinterGetType(PMPrinter printer);                     // CUPS "printer-type" bits
bool PMPrinterIsRemote(PMPrinter printer);                             // true for null too
// A file URL of the printer's PPD (a private copy fetched from the print system, kept
// for the life of the process and refreshed when the queue's PPD changes).
PMStatus PMPrinterCopyDescriptionURL(PMPrinter printer, std::string_view descriptionType,
                                     std::string* url);
// The paper sizes of the PPD's PageSize option, in file order; the papers belong to the
// printer. The list is read once per printer object.
PMStatus PMPrinterGetPaperList(PMPrinter printer, std::vector<PMPaper>* papers);

// Papers.
PMStatus PMPaperGetPPDPaperName(PMPaper paper, std::string* name);
PMStatus PMPaperGetWidth(PMPaper paper, double* width);    // points
PMStatus PMPaperGetHeight(PMPaper paper, double* height);  // points
PMStatus PMPaperGetMargins(PMPaper paper, PMRect* margins);  // unprintable margins, points

// Print sessions.
PMStatus PMCreateSession(PMPrintSession* session);
PMStatus PMSessionSetCurrentPMPrinter(PMPrintSession session, PMPrinter printer);  // retains it
PMStatus PMSessionGetCurrentPrinter(PMPrintSession session, PMPrinter* printer);   // not owned
// The per-session data store. Setting a null value removes the key.
PMStatus PMSessionSetDataInSession(PMPrintSession session, std::string_view key,
                                   const platform::Value& data);
PMStatus PMSessionGetDataFromSession(PMPrintSession session, std::string_view key,
                                     platform::Value* data);

// Print settings.
PMStatus PMCreatePrintSettings(PMPrintSettings* settings);
PMStatus PMCopyPrintSettings(PMPrintSettings source, PMPrintSettings destination);
// A null value removes the key.
PMStatus PMPrintSettingsSetValue(PMPrintSettings settings, std::string_view key,
                                 const platform::Value& value);
PMStatus PMPrintSettingsGetValue(PMPrintSettings settings, std::string_view key,
                                 platform::Value* value);
const platform::Dictionary* PMPrintSettingsGetDictionary(PMPrintSettings settings);

// Page formats. A new page format is US Letter portrait at 100 %.
PMStatus PMCreatePageFormat(PMPageFormat* format);
PMStatus PMCreatePageFormatWithPMPaper(PMPageFormat* format, PMPaper paper);
PMStatus PMCopyPageFormat(PMPageFormat source, PMPageFormat destination);
PMStatus PMPageFormatGetPPDPaperName(PMPageFormat format, std::string* name);
PMStatus PMGetOrientation(PMPageFormat format, PMOrientation* orientation);
PMStatus PMSetOrientation(PMPageFormat format, PMOrientation orientation, bool lock);
PMStatus PMGetScale(PMPageFormat format, double* percent);
PMStatus PMSetScale(PMPageFormat format, double percent);  // > 0
// The paper and the printable page, turned by the orientation.
PMStatus PMGetAdjustedPaperRect(PMPageFormat format, PMRect* rect);
PMStatus PMGetAdjustedPageRect(PMPageFormat format, PMRect* rect);
// The unturned paper and page rects.
PMStatus PMGetUnadjustedPaperRect(PMPageFormat format, PMRect* rect);
PMStatus PMGetUnadjustedPageRect(PMPageFormat format, PMRect* rect);

// Colour matching of a session's print settings ("vendor" or "application"). Exported
// with C names so callers can look them up by name and do without them when absent.
extern "C" {
// *mode is not owned: it lives until the settings change.
PMStatus PMSessionGetColorMatchingMode(PMPrintSession session, PMPrintSettings settings,
                                       const char** mode);
PMStatus PMSessionSetColorMatchingMode(PMPrintSession session, PMPrintSettings settings,
                                       const char* mode);
}

// The print-settings key holding the colour matching mode.
inline constexpr std::string_view kPMColorMatchingModeKey = "com.orvane.print.ColorMatchingMode";
