// The PPD reader and its cache.
#include "print-settings/ComOrvaneAPZPPDReader.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/foundation/PropertyList.h"
#include "pz-plugin.h"

namespace {

// Reads printer description files and keeps recently used readers in a process-wide cache keyed by
// printer ID. A reader starts as a bare URL; the parsed PPD and the XML attributes are loaded on
// first use and then kept. PPD keywords go through the CUPS parser, while the XML attributes come
// from a separate pass over the raw text that joins the marked lines into one property list. The
// cache's mutex covers its records and clock, but not the making of a reader.
struct CacheRecord {
    std::shared_ptr<ComOrvaneAPZPPDReader> reader;
    std::uint64_t accessTime = 0;
};

struct Cache {
    std::mutex mutex;  // guards records and lastTime
    std::map<std::string, CacheRecord> records;
    std::uint64_t lastTime = 0;

    // Now, strictly later than every earlier access, so the oldest is always one record.
    std::uint64_t now() {
        auto t = static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
        // If the clock reads 100 twice, the second call returns 101, so two records cannot tie.
        lastTime = t > lastTime ? t : lastTime + 1;
        return lastTime;
    }
};

Cache& cache() {
    static Cache* c = new Cache;  // readers may be used from static destructors
    return *c;
}

// PZStringCreateWithCString returns null for invalid UTF-8, and PZRelease accepts that null.
bool validUTF8(const char* s) {
    PZStringRef str = PZStringCreateWithCString(s);
    const bool ok = str != nullptr;
    PZRelease(str);
    return ok;
}

}  // namespace

std::shared_ptr<ComOrvaneAPZPPDReader> ComOrvaneAPZPPDReader::PPDReaderForPrinter(PMPrinter printer) {
    if (!printer) return nullptr;
    const std::string id = PMPrinterGetID(printer);
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (auto it = c.records.find(id); it != c.records.end()) {
            it->second.accessTime = c.now();
            return it->second.reader;
        }
    }
    // Made outside the lock: fetching the PPD may wait on the print server.
    auto reader = initForPrinter(printer);
    if (!reader) return nullptr;
    // Another thread may have stored a reader for this ID while the lock was free. That one wins
    // and the new one is dropped, so callers share the cached reader.
    std::lock_guard lock(c.mutex);
    if (auto it = c.records.find(id); it != c.records.end()) {
        it->second.accessTime = c.now();
        return it->second.reader;
    }
    // Removes the least recently used records until one more fits. candidate starts later than
    // every stored time, so the scan finds a record below it.
    while (c.records.size() >= static_cast<std::size_t>(kCacheSize)) {
        auto oldest = c.records.begin();
        std::uint64_t candidate = c.now();
        for (auto it = c.records.begin(); it != c.records.end(); ++it)
            if (it->second.accessTime < candidate) {
                candidate = it->second.accessTime;
                oldest = it;
            }
        c.records.erase(oldest);
    }
    c.records[id] = {reader, c.now()};
    return reader;
}

std::shared_ptr<ComOrvaneAPZPPDReader> ComOrvaneAPZPPDReader::initForPrinter(PMPrinter printer) {
    std::string url;
    if (!printer || PMPrinterCopyDescriptionURL(printer, kPMPPDDescriptionType, &url) != kPMNoError) return nullptr;
    return initWithPPDFile(url);
}

// An empty URL is refused here; path() relies on that when it calls front().
std::shared_ptr<ComOrvaneAPZPPDReader> ComOrvaneAPZPPDReader::initWithPPDFile(const std::string& url) {
    if (url.empty()) return nullptr;
    return std::shared_ptr<ComOrvaneAPZPPDReader>(new ComOrvaneAPZPPDReader(url));
}

ComOrvaneAPZPPDReader::~ComOrvaneAPZPPDReader() {
    if (ppd_) ppdClose(ppd_);
}

std::string ComOrvaneAPZPPDReader::path() const {
    constexpr std::string_view kScheme = "file://";
    if (url_.compare(0, kScheme.size(), kScheme) == 0) return url_.substr(kScheme.size());
    return url_.front() == '/' ? url_ : std::string();
}

// The reader owns the result and closes it in its destructor, so callers must neither close it nor
// keep it longer. A failed open is not remembered, and the next call tries again.
ppd_file_s* ComOrvaneAPZPPDReader::PPDFile() {
    if (!ppd_) {
        const std::string p = path();
        if (!p.empty()) ppd_ = ppdOpenFile(p.c_str());
    }
    return ppd_;
}

// No match gives an empty Value, one match the bare string, several an array, so callers must
// handle three shapes. With strict, a value that is not valid UTF-8 empties the whole result;
// without it, that value is skipped.
platform::Value ComOrvaneAPZPPDReader::attributeInPPD(ppd_file_s* ppd, std::string_view keyword, bool strict) {
    if (!ppd || keyword.empty()) return {};
    const std::string name(keyword);
    platform::Array values;
    // ppdFindNextAttr continues from a position kept inside ppd, so no other attribute search on
    // the same file may run within this loop.
    for (ppd_attr_t* a = ppdFindAttr(ppd, name.c_str(), nullptr); a && a->value;
         a = ppdFindNextAttr(ppd, name.c_str(), nullptr)) {
        if (!validUTF8(a->value)) {
            if (strict) return {};
            continue;
        }
        values.emplace_back(std::string(a->value));
    }
    if (values.empty()) return {};
    if (values.size() == 1) return values.front();
    return values;
}

platform::Value ComOrvaneAPZPPDReader::attributeForName(std::string_view keyword) {
    return attributeInPPD(PPDFile(), keyword, false);
}

// CUPS unpacks gzip files while reading, so kMaxPPDSize limits the unpacked text. A file that is
// too large or breaks off with an error gives nullopt, not partial text.
std::optional<std::string> ComOrvaneAPZPPDReader::newPPDData() const {
    const std::string p = path();
    if (p.empty()) return std::nullopt;
    cups_file_t* f = cupsFileOpen(p.c_str(), "r");
    if (!f) return std::nullopt;
    std::string out;
    char chunk[65536];
    ssize_t got;
    while ((got = cupsFileRead(f, chunk, sizeof chunk)) > 0) {
        if (out.size() + static_cast<std::size_t>(got) > kMaxPPDSize) {
            cupsFileClose(f);
            return std::nullopt;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
    // cupsFileRead answers -1 at the end of the file as well as on errors.
    const bool complete = cupsFileEOF(f) != 0;
    cupsFileClose(f);
    if (!complete) return std::nullopt;
    return out;
}

// The lines "*%XML: <a>", "*Foo: x" and "*%XML: <b>" give the joined lines "<a>" and "<b>", which
// are then parsed together. Text without a marker, or that does not parse, gives an empty Value.
platform::Value ComOrvaneAPZPPDReader::XMLAttributesOfText(std::string_view text) {
    constexpr std::string_view kMarker = "*%XML:";
    std::string joined;
    std::size_t at = text.find(kMarker);
    if (at == std::string_view::npos) return {};
    while (at != std::string_view::npos) {
        // The piece starts after the marker and the one character after it, and ends
        // with its own line, so PPD lines between two marked lines stay out.
        std::size_t start = at + kMarker.size();
        // A newline right after the marker is kept, since stepping over it would start the piece
        // on the next PPD line.
        if (start < text.size() && text[start] != '\n') ++start;
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::size_t next = text.find(kMarker, start);
        // A second marker on the same line ends this piece early, so its text is not taken twice.
        if (next != std::string_view::npos && next < end) end = next;
        joined.append(text.substr(start, end - start));
        at = next;
    }
    auto parsed = platform::PropertyList::read(joined, nullptr, kMaxPPDSize);
    return parsed ? *parsed : platform::Value();
}

// A failed read or parse is stored as an empty Value too, so the file is not read again.
const platform::Value& ComOrvaneAPZPPDReader::XMLAttributes() {
    if (!xml_) {
        auto data = newPPDData();
        xml_ = data ? XMLAttributesOfText(*data) : platform::Value();
    }
    return *xml_;
}

platform::Value ComOrvaneAPZPPDReader::XMLAttributeForKey(std::string_view key) {
    const platform::Value& xml = XMLAttributes();
    const platform::Dictionary* d = xml.dictionary();
    if (!d) return {};
    const platform::Value* v = d->find(key);
    return v ? *v : platform::Value();
}
