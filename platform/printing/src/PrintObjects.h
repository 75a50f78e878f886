// The structures behind the printing handles.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/printing/PrintCore.h"

namespace platform::printing {

// Common head of every handle: a reference count and a kind, so PMRelease can check
// what it was given.
struct PMObject {
    enum class Kind : std::uint32_t { Printer = 0x504d5052, Session, Settings, PageFormat, Paper };
    explicit PMObject(Kind k) : kind(k) {}
    virtual ~PMObject() = default;
    Kind kind;
    std::atomic<long> references{1};
};

struct PaperData {
    std::string name;  // PPD paper name
    double width = 0, height = 0;  // points
    PMRect margins;                // unprintable margins
};

}  // namespace platform::printing

struct OpaquePMPaper : platform::printing::PMObject {
    OpaquePMPaper() : PMObject(Kind::Paper) {}
    platform::printing::PaperData data;
};

struct OpaquePMPrinter : platform::printing::PMObject {
    OpaquePMPrinter() : PMObject(Kind::Printer) {}
    ~OpaquePMPrinter() override;
    std::string id;
    std::string name;
    std::uint32_t type = 0;
    std::once_flag papersRead;
    std::vector<OpaquePMPaper*> papers;  // owned, one reference each
};

struct OpaquePMPrintSession : platform::printing::PMObject {
    OpaquePMPrintSession() : PMObject(Kind::Session) {}
    ~OpaquePMPrintSession() override;
    PMPrinter printer = nullptr;  // one reference
    platform::Dictionary data;
};

struct OpaquePMPrintSettings : platform::printing::PMObject {
    OpaquePMPrintSettings() : PMObject(Kind::Settings) {}
    platform::Dictionary values;
    std::string colorMatchingMode;  // what PMSessionGetColorMatchingMode hands out
};

struct OpaquePMPageFormat : platform::printing::PMObject {
    OpaquePMPageFormat() : PMObject(Kind::PageFormat) {}
    platform::printing::PaperData paper;
    PMOrientation orientation = kPMPortrait;
    bool orientationLocked = false;
    double scale = 100;
};
