// Printers, sessions, print settings, page formats and papers.
#include "platform/printing/PrintCore.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "PrintObjects.h"
#include "platform/printing/PrintSystem.h"

using platform::Value;
using platform::printing::PMObject;

// Implements the printing objects on top of the current print system. Functions that take a typed
// handle pass it through as(), which answers null for a null handle or an object of another kind,
// and then work on the object's fields. A printer is a snapshot of a queue; its PPD goes from the
// print system into a file kept by PPDCopies, from there through readPapers into paper objects,
// and a paper's data is copied into page formats. Lifetime is by reference count: a printer gives
// back its papers' references when it is destroyed.
OpaquePMPrinter::~OpaquePMPrinter() {
    for (OpaquePMPaper* p : papers) PMRelease(p);
}

// Gives back the reference PMSessionSetCurrentPMPrinter took; a session that was never given a
// printer has none to return.
OpaquePMPrintSession::~OpaquePMPrintSession() {
    if (printer) PMRelease(printer);
}

namespace {

// Has static storage because the ID and name getters return a reference to it for a null or
// foreign handle.
const std::string kEmpty;

// The void pointer is read as a PMObject before its kind is known, so PMObject has to sit at the
// start of every handle type. The pointer must still be alive: the kind check tells types apart,
// not released objects.
template <class T>
T* as(void* handle, PMObject::Kind kind) {
    auto* o = static_cast<PMObject*>(handle);
    return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

OpaquePMPrinter* printerOf(PMPrinter p) { return as<OpaquePMPrinter>(p, PMObject::Kind::Printer); }
OpaquePMPrintSession* sessionOf(PMPrintSession s) { return as<OpaquePMPrintSession>(s, PMObject::Kind::Session); }
OpaquePMPrintSettings* settingsOf(PMPrintSettings s) { return as<OpaquePMPrintSettings>(s, PMObject::Kind::Settings); }
OpaquePMPageFormat* formatOf(PMPageFormat f) { return as<OpaquePMPageFormat>(f, PMObject::Kind::PageFormat); }
OpaquePMPaper* paperOf(PMPaper p) { return as<OpaquePMPaper>(p, PMObject::Kind::Paper); }

// Private copies of the queues' PPDs: one folder per process, removed at exit.
class PPDCopies {
public:
    static PPDCopies& shared() {
        // Never deleted, so the exit handler can still use it whatever the order of static
        // destruction.
        static PPDCopies* c = new PPDCopies;  // files are removed by the exit handler
        return *c;
    }

    // The path of a current copy of the queue's PPD, or "".
    std::string fetch(const std::string& queue) {
        // Held across the fetch, which may block on the server, so fetches of other queues wait
        // too. In return no two threads write the same file or its modified time.
        std::lock_guard lock(mutex_);
        if (!makeFolder()) return {};
        Entry& e = entries_[queue];
        // Files are numbered, so a queue name never becomes part of a path: the first queue gets
        // 1.ppd, the second 2.ppd. A queue keeps its path for the life of the process, and a
        // refresh writes to the same place.
        if (e.path.empty()) e.path = folder_ + "/" + std::to_string(++counter_) + ".ppd";
        if (!platform::printing::currentPrintSystem()->fetchPPD(queue, e.path, &e.modified)) {
            ::unlink(e.path.c_str());
            // The file is gone, so the time must go back to 0; with the old time an unchanged PPD
            // would not be written again.
            e.modified = 0;
            return {};
        }
        return e.path;
    }

private:
    struct Entry {
        std::string path;
        long long modified = 0;
    };

    bool makeFolder() {
        // Once set, folder_ stays set, so the exit handler below is registered only once. A failed
        // attempt leaves it empty and the next fetch tries again.
        if (!folder_.empty()) return true;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-ppd-XXXXXX";
        // mkdtemp replaces the trailing X characters in place, hence the writable buffer; the
        // pattern then holds the real folder name.
        if (!::mkdtemp(pattern.data())) return false;
        folder_ = pattern;
        std::atexit([] { shared().removeAll(); });
        return true;
    }

    void removeAll() {
        std::lock_guard lock(mutex_);
        for (auto& [queue, e] : entries_) ::unlink(e.path.c_str());
        // rmdir removes only an empty folder, so the files have to go first.
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }

    std::mutex mutex_;  // guards entries_, folder_, counter_
    std::map<std::string, Entry> entries_;
    std::string folder_;
    unsigned counter_ = 0;
};

std::string filePathOfURL(const std::string& url) {
    constexpr std::string_view kScheme = "file://";
    return url.compare(0, kScheme.size(), kScheme) == 0 ? url.substr(kScheme.size()) : std::string();
}

// Fills the printer's paper list, and leaves it empty when the PPD cannot be fetched or opened.
// Call it only through papersRead, since a second run would append the papers again.
void readPapers(OpaquePMPrinter* p) {
    std::string url;
    if (PMPrinterCopyDescriptionURL(p, kPMPPDDescriptionType, &url) != kPMNoError) return;
    ppd_file_t* ppd = ppdOpenFile(filePathOfURL(url).c_str());
    if (!ppd) return;
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t& s = ppd->sizes[i];
        if (std::string_view(s.name) == "Custom") continue;
        auto* paper = new OpaquePMPaper;
        paper->data.name = s.name;
        paper->data.width = s.width;
        paper->data.height = s.length;
        // PPD sizes give the printable area as coordinates from the lower left corner, while
        // PMRect here holds the width of each margin. With length 792 and top 774 the top margin
        // is 18; with width 612 and right 594 the right margin is 18.
        paper->data.margins = {s.length - s.top, s.left, s.bottom, s.width - s.right};
        p->papers.push_back(paper);
    }
    ppdClose(ppd);
}

// 8.5 by 11 inches in points, with a quarter-inch margin on each side.
platform::printing::PaperData letter() {
    return {"Letter", 612, 792, {18, 18, 18, 18}};
}

bool turned(PMOrientation o) { return o == kPMLandscape || o == kPMReverseLandscape; }

}  // namespace

void* PMRetain(void* object) {
    // Relaxed order is enough, because the caller already holds a reference that keeps the object
    // alive.
    if (auto* o = static_cast<PMObject*>(object)) o->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

PMStatus PMRelease(void* object) {
    auto* o = static_cast<PMObject*>(object);
    if (!o) return kPMInvalidParameter;
    // fetch_sub answers the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes to the object visible before
    // it is deleted. Deleting through PMObject relies on its destructor being virtual.
    if (o->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
    return kPMNoError;
}

PMStatus PMServerCreatePrinterList(std::vector<PMPrinter>* printers) {
    if (!printers) return kPMInvalidParameter;
    // Drops handles already in the vector without releasing them, so the caller gives those back
    // first.
    printers->clear();
    for (const auto& q : platform::printing::currentPrintSystem()->queues()) {
        auto* p = new OpaquePMPrinter;
        p->id = q.name;
        p->name = q.info.empty() ? q.name : q.info;
        p->type = q.type;
        printers->push_back(p);
    }
    return kPMNoError;
}

// Copies the queue's fields once; later changes to the queue do not reach this object.
PMPrinter PMPrinterCreateFromPrinterID(std::string_view printerID) {
    if (printerID.empty()) return nullptr;
    auto q = platform::printing::currentPrintSystem()->queue(std::string(printerID));
    if (!q) return nullptr;
    auto* p = new OpaquePMPrinter;
    p->id = q->name;
    p->name = q->info.empty() ? q->name : q->info;
    p->type = q->type;
    return p;
}

const std::string& PMPrinterGetID(PMPrinter printer) {
    auto* p = printerOf(printer);
    return p ? p->id : kEmpty;
}

const std::string& PMPrinterGetName(PMPrinter printer) {
    auto* p = printerOf(printer);
    return p ? p->name : kEmpty;
}

std::uint32_t PMPrinterGetType(PMPrinter printer) {
    auto* p = printerOf(printer);
    return p ? p->type : 0;
}

bool PMPrinterIsRemote(PMPrinter printer) {
    auto* p = printerOf(printer);
    // A null or foreign handle counts as remote, so a caller looking for local printers passes it
    // over.
    return !p || (p->type & kPMPrinterTypeRemote) != 0;
}

PMStatus PMPrinterCopyDescriptionURL(PMPrinter printer, std::string_view descriptionType, std::string* url) {
    auto* p = printerOf(printer);
    if (!p || !url || descriptionType != kPMPPDDescriptionType) return kPMInvalidParameter;
    // Fetches on each call, which is what refreshes the copy after the PPD changed. The path stays
    // the same, so earlier URLs then name the new contents.
    const std::string path = PPDCopies::shared().fetch(p->id);
    if (path.empty()) return kPMNoPPD;
    *url = "file://" + path;
    return kPMNoError;
}

PMStatus PMPrinterGetPaperList(PMPrinter printer, std::vector<PMPaper>* papers) {
    auto* p = printerOf(printer);
    if (!p || !papers) return kPMInvalidParameter;
    // call_once lets threads share the first read. A read that found nothing counts as done too,
    // so this printer object goes on answering kPMNoPPD.
    std::call_once(p->papersRead, [p] { readPapers(p); });
    // The handles are not retained: they last as long as the printer unless the caller retains
    // them.
    papers->assign(p->papers.begin(), p->papers.end());
    return p->papers.empty() ? kPMNoPPD : kPMNoError;
}

PMStatus PMPaperGetPPDPaperName(PMPaper paper, std::string* name) {
    auto* p = paperOf(paper);
    if (!p || !name) return kPMInvalidParameter;
    *name = p->data.name;
    return kPMNoError;
}

PMStatus PMPaperGetWidth(PMPaper paper, double* width) {
    auto* p = paperOf(paper);
    if (!p || !width) return kPMInvalidParameter;
    *width = p->data.width;
    return kPMNoError;
}

PMStatus PMPaperGetHeight(PMPaper paper, double* height) {
    auto* p = paperOf(paper);
    if (!p || !height) return kPMInvalidParameter;
    *height = p->data.height;
    return kPMNoError;
}

PMStatus PMPaperGetMargins(PMPaper paper, PMRect* margins) {
    auto* p = paperOf(paper);
    if (!p || !margins) return kPMInvalidParameter;
    *margins = p->data.margins;
    return kPMNoError;
}

PMStatus PMCreateSession(PMPrintSession* session) {
    if (!session) return kPMInvalidParameter;
    *session = new OpaquePMPrintSession;
    return kPMNoError;
}

PMStatus PMSessionSetCurrentPMPrinter(PMPrintSession session, PMPrinter printer) {
    auto* s = sessionOf(session);
    if (!s || !printerOf(printer)) return kPMInvalidParameter;
    // Retain before release: setting the same printer again when the session holds its last
    // reference would otherwise destroy it first.
    PMRetain(printer);
    if (s->printer) PMRelease(s->printer);
    s->printer = printer;
    return kPMNoError;
}

PMStatus PMSessionGetCurrentPrinter(PMPrintSession session, PMPrinter* printer) {
    auto* s = sessionOf(session);
    if (!s || !printer) return kPMInvalidParameter;
    *printer = s->printer;
    // With no printer set, *printer has been written as null and the status is kPMInvalidPrinter.
    return s->printer ? kPMNoError : kPMInvalidPrinter;
}

PMStatus PMSessionSetDataInSession(PMPrintSession session, std::string_view key, const Value& data) {
    auto* s = sessionOf(session);
    if (!s || key.empty()) return kPMInvalidParameter;
    if (data.isNull())
        s->data.erase(key);
    else
        s->data.set(std::string(key), data);
    return kPMNoError;
}

PMStatus PMSessionGetDataFromSession(PMPrintSession session, std::string_view key, Value* data) {
    auto* s = sessionOf(session);
    if (!s || !data) return kPMInvalidParameter;
    const Value* v = s->data.find(key);
    // *data is left untouched when the key is missing.
    if (!v) return kPMKeyNotFound;
    *data = *v;
    return kPMNoError;
}

PMStatus PMCreatePrintSettings(PMPrintSettings* settings) {
    if (!settings) return kPMInvalidParameter;
    *settings = new OpaquePMPrintSettings;
    return kPMNoError;
}

PMStatus PMCopyPrintSettings(PMPrintSettings source, PMPrintSettings destination) {
    auto* s = settingsOf(source);
    auto* d = settingsOf(destination);
    if (!s || !d) return kPMInvalidParameter;
    // Only the values are copied, and a stored colour matching mode goes with them; the text
    // cached by PMSessionGetColorMatchingMode is not.
    if (s != d) d->values = s->values;
    return kPMNoError;
}

PMStatus PMPrintSettingsSetValue(PMPrintSettings settings, std::string_view key, const Value& value) {
    auto* s = settingsOf(settings);
    if (!s || key.empty()) return kPMInvalidParameter;
    if (value.isNull())
        s->values.erase(key);
    else
        s->values.set(std::string(key), value);
    return kPMNoError;
}

PMStatus PMPrintSettingsGetValue(PMPrintSettings settings, std::string_view key, Value* value) {
    auto* s = settingsOf(settings);
    if (!s || !value) return kPMInvalidParameter;
    const Value* v = s->values.find(key);
    if (!v) return kPMKeyNotFound;
    *value = *v;
    return kPMNoError;
}

const platform::Dictionary* PMPrintSettingsGetDictionary(PMPrintSettings settings) {
    auto* s = settingsOf(settings);
    // This is the live dictionary, not a copy: later sets show through it, and it is gone once the
    // settings are destroyed.
    return s ? &s->values : nullptr;
}

PMStatus PMCreatePageFormat(PMPageFormat* format) {
    if (!format) return kPMInvalidParameter;
    auto* f = new OpaquePMPageFormat;
    f->paper = letter();
    *format = f;
    return kPMNoError;
}

PMStatus PMCreatePageFormatWithPMPaper(PMPageFormat* format, PMPaper paper) {
    auto* p = paperOf(paper);
    if (!format || !p) return kPMInvalidParameter;
    auto* f = new OpaquePMPageFormat;
    // The data is copied, so the format stays valid after the paper and its printer are released.
    f->paper = p->data;
    *format = f;
    return kPMNoError;
}

PMStatus PMCopyPageFormat(PMPageFormat source, PMPageFormat destination) {
    auto* s = formatOf(source);
    auto* d = formatOf(destination);
    if (!s || !d) return kPMInvalidParameter;
    if (s != d) {
        d->paper = s->paper;
        d->orientation = s->orientation;
        // The lock goes along, so a copy of a locked format is locked as well.
        d->orientationLocked = s->orientationLocked;
        d->scale = s->scale;
    }
    return kPMNoError;
}

PMStatus PMPageFormatGetPPDPaperName(PMPageFormat format, std::string* name) {
    auto* f = formatOf(format);
    if (!f || !name) return kPMInvalidParameter;
    *name = f->paper.name;
    return kPMNoError;
}

PMStatus PMGetOrientation(PMPageFormat format, PMOrientation* orientation) {
    auto* f = formatOf(format);
    if (!f || !orientation) return kPMInvalidParameter;
    *orientation = f->orientation;
    return kPMNoError;
}

PMStatus PMSetOrientation(PMPageFormat format, PMOrientation orientation, bool lock) {
    auto* f = formatOf(format);
    if (!f || orientation < kPMPortrait || orientation > kPMReverseLandscape) return kPMInvalidParameter;
    // Once locked, even the orientation already in force is refused, and passing kPMUnlocked does
    // not lift the lock.
    if (f->orientationLocked) return kPMValueLocked;
    f->orientation = orientation;
    f->orientationLocked = lock;
    return kPMNoError;
}

PMStatus PMGetScale(PMPageFormat format, double* percent) {
    auto* f = formatOf(format);
    if (!f || !percent) return kPMInvalidParameter;
    *percent = f->scale;
    return kPMNoError;
}

PMStatus PMSetScale(PMPageFormat format, double percent) {
    auto* f = formatOf(format);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!f || !(percent > 0)) return kPMInvalidParameter;
    f->scale = percent;
    return kPMNoError;
}

PMStatus PMGetUnadjustedPaperRect(PMPageFormat format, PMRect* rect) {
    auto* f = formatOf(format);
    if (!f || !rect) return kPMInvalidParameter;
    *rect = {0, 0, f->paper.height, f->paper.width};
    return kPMNoError;
}

PMStatus PMGetUnadjustedPageRect(PMPageFormat format, PMRect* rect) {
    auto* f = formatOf(format);
    if (!f || !rect) return kPMInvalidParameter;
    const PMRect& m = f->paper.margins;
    *rect = {m.top, m.left, f->paper.height - m.bottom, f->paper.width - m.right};
    return kPMNoError;
}

// Turning swaps the sides: Letter in landscape has bottom 612 and right 792. The scale is not
// applied here.
PMStatus PMGetAdjustedPaperRect(PMPageFormat format, PMRect* rect) {
    auto* f = formatOf(format);
    if (!f || !rect) return kPMInvalidParameter;
    *rect = turned(f->orientation) ? PMRect{0, 0, f->paper.width, f->paper.height}
                                   : PMRect{0, 0, f->paper.height, f->paper.width};
    return kPMNoError;
}

// Margins of top 10, left 20, bottom 30 and right 40 on Letter turn into top 20, left 30, bottom
// 572 and right 782.
PMStatus PMGetAdjustedPageRect(PMPageFormat format, PMRect* rect) {
    auto* f = formatOf(format);
    if (!f || !rect) return kPMInvalidParameter;
    const PMRect& m = f->paper.margins;
    // A quarter turn: the paper's left edge becomes the top one.
    if (turned(f->orientation))
        *rect = {m.left, m.bottom, f->paper.width - m.right, f->paper.height - m.top};
    else
        *rect = {m.top, m.left, f->paper.height - m.bottom, f->paper.width - m.right};
    return kPMNoError;
}

extern "C" PMStatus PMSessionGetColorMatchingMode(PMPrintSession session, PMPrintSettings settings,
                                                  const char** mode) {
    auto* s = settingsOf(settings);
    if (!sessionOf(session) || !s || !mode) return kPMInvalidParameter;
    const Value* v = s->values.find(kPMColorMatchingModeKey);
    // A missing or non-string value reads as "vendor". The text is kept in the settings object
    // because the caller gets a bare pointer and frees nothing.
    s->colorMatchingMode = v && v->string() ? *v->string() : "vendor";
    *mode = s->colorMatchingMode.c_str();
    return kPMNoError;
}

extern "C" PMStatus PMSessionSetColorMatchingMode(PMPrintSession session, PMPrintSettings settings,
                                                  const char* mode) {
    auto* s = settingsOf(settings);
    if (!sessionOf(session) || !s || !mode) return kPMInvalidParameter;
    const std::string_view m(mode);
    // The match is exact and case-sensitive; anything else is refused and the stored mode stays as
    // it was.
    if (m != "vendor" && m != "application") return kPMInvalidParameter;
    // The mode is stored in the settings, not the session, whose handle is only checked.
    s->values.set(std::string(kPMColorMatchingModeKey), std::string(m));
    return kPMNoError;
}
