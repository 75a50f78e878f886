// PPD files through libcups' PPD functions.
#include "common-lib/WZTPPDReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// The PPD functions are deprecated in favour of IPP Everywhere; the driver's PPD is what the
// suite installs, so they stay the way to read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/file.h>
#include <cups/ppd.h>

namespace {

// A compressed file expands at most to this much before libcups sees it.
constexpr long long kMaxExpandedSize = 64ll << 20;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The file's bytes, expanded when compressed, in an anonymous memory file (and in text); -1
// on failure.
int expandedCopy(const std::string& path, std::string& text) {
    Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return -1;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > WZTPPDReader::kMaxFileSize) return -1;
    Descriptor out(::memfd_create("ppd", MFD_CLOEXEC));
    if (out.get() < 0) return -1;
    // cupsFileOpenFd takes the descriptor over; cupsFileClose closes it.
    cups_file_t* file = cupsFileOpenFd(in.get(), "r");
    if (!file) return -1;
    in.release();
    char buffer[65536];
    long long total = 0;
    bool ok = true;
    for (;;) {
        // At the end cupsFileRead answers -1 too; only cupsFileEOF tells the two apart.
        const ssize_t n = cupsFileRead(file, buffer, sizeof buffer);
        if (n < 0 && !cupsFileEOF(file)) ok = false;
        if (n <= 0) break;
        total += n;
        text.append(buffer, static_cast<std::size_t>(n));
        if (total > kMaxExpandedSize) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    cupsFileClose(file);
    if (!ok || ::lseek(out.get(), 0, SEEK_SET) != 0) return -1;
    return out.release();
}

// libcups reads a cut-off file as far as it goes. A whole PPD has the keywords every PPD must
// have, closes every option and group it opens and ends no quoted value early.
bool isWhole(const std::string& text, const ppd_file_t* ppd) {
    for (const char* keyword : {"FileVersion", "FormatVersion", "LanguageEncoding", "LanguageVersion", "Manufacturer",
                                "ModelName", "NickName", "PCFileName", "Product", "PSVersion", "ShortNickName"})
        if (!ppdFindAttr(const_cast<ppd_file_t*>(ppd), keyword, nullptr)) return false;
    if (ppd->num_sizes == 0) return false;

    int ui = 0, group = 0, subGroup = 0;
    bool inQuote = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (inQuote) {
            if (line.find('"') != std::string_view::npos) inQuote = false;
            continue;
        }
        if (line.empty() || line[0] != '*' || line.rfind("*%", 0) == 0) continue;
        auto starts = [&](std::string_view word) {
            return line.rfind(word, 0) == 0 && (line.size() == word.size() || line[word.size()] == ':' ||
                                                 line[word.size()] == ' ' || line[word.size()] == '\t');
        };
        if (starts("*OpenUI") || starts("*JCLOpenUI")) {
            if (ui++ > 0) return false;
        } else if (starts("*CloseUI") || starts("*JCLCloseUI")) {
            if (--ui < 0) return false;
        } else if (starts("*OpenGroup")) {
            ++group;
        } else if (starts("*CloseGroup")) {
            if (--group < 0) return false;
        } else if (starts("*OpenSubGroup")) {
            ++subGroup;
        } else if (starts("*CloseSubGroup")) {
            if (--subGroup < 0) return false;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        if (!value.empty() && value.front() == '"' && value.find('"', 1) == std::string_view::npos) inQuote = true;
    }
    return !inQuote && ui == 0 && group == 0 && subGroup == 0;
}

}  // namespace

std::shared_ptr<WZTPPDReader> WZTPPDReader::initWithPPDFile(const std::string& path) {
    if (path.empty()) return nullptr;
    std::string text;
    Descriptor copy(expandedCopy(path, text));
    if (copy.get() < 0) return nullptr;
    cups_file_t* file = cupsFileOpenFd(copy.get(), "r");
    if (!file) return nullptr;
    copy.release();  // cupsFileClose closes it
    ppd_file_t* ppd = ppdOpen2(file);
    cupsFileClose(file);
    if (!ppd) return nullptr;
    if (!isWhole(text, ppd)) {
        ppdClose(ppd);
        return nullptr;
    }

    std::shared_ptr<WZTPPDReader> reader(new WZTPPDReader);
    reader->path_ = path;
    for (int i = 0; i < ppd->num_attrs; ++i) {
        const ppd_attr_t* attr = ppd->attrs[i];
        if (!attr) continue;
        reader->attributes_.push_back({attr->name, attr->spec, attr->value ? attr->value : ""});
    }
    for (int i = 0; i < ppd->num_filters; ++i)
        if (ppd->filters[i]) reader->filters_.emplace_back(ppd->filters[i]);
    ppdClose(ppd);
    return reader;
}

#pragma GCC diagnostic pop

std::vector<std::string> WZTPPDReader::attributesForName(std::string_view name) const {
    std::vector<std::string> values;
    for (const Attribute& attribute : attributes_)
        if (attribute.name == name) values.push_back(attribute.value);
    return values;
}

std::optional<std::string> WZTPPDReader::cupsFilter() const {
    // The lines as written; libcups rewrites a lone cupsFilter2 into its own filter list.
    for (const char* keyword : {"cupsFilter", "cupsFilter2"})
        for (const Attribute& attribute : attributes_)
            if (attribute.name == keyword && !attribute.value.empty()) return attribute.value;
    if (!filters_.empty()) return filters_.front();
    return std::nullopt;
}
