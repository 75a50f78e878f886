// ComOrvaneAPZPPDReader: keyword values and the embedded property list of a printer's PPD.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/printing/PrintCore.h"

struct ppd_file_s;

// Contract:
// - PPDReaderForPrinter keeps a process-wide cache of at most six readers, by printer
//   ID; a seventh printer evicts the one accessed longest ago. Readers are shared: a
//   caller holding one keeps it alive after eviction.
// - The PPD is opened on first use of PPDFile(), from the URL's path, and closed with
//   the reader. Files may be gzip-compressed.
// - The cache is locked; a reader itself is used from one thread at a time.
class ComOrvaneAPZPPDReader {
public:
    static constexpr int kCacheSize = 6;
    static constexpr std::size_t kMaxPPDSize = 16u << 20;  // bytes read for the property list

    // The printer's reader from the cache (made and cached when missing), or empty.
    static std::shared_ptr<ComOrvaneAPZPPDReader> PPDReaderForPrinter(PMPrinter printer);
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPPDReader> initForPrinter(PMPrinter printer);
    // url: a file URL ("file://" and a path).
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPPDReader> initWithPPDFile(const std::string& url);

    ComOrvaneAPZPPDReader(const ComOrvaneAPZPPDReader&) = delete;
    ComOrvaneAPZPPDReader& operator=(const ComOrvaneAPZPPDReader&) = delete;
    ~ComOrvaneAPZPPDReader();

    const std::string& URL() const { return url_; }
    std::string path() const;
    // The open PPD (owned by the reader), or null when it cannot be opened; retried on
    // the next call.
    ppd_file_s* PPDFile();

    // One string, an array of strings in file order, or null. Values that are not UTF-8
    // are skipped.
    platform::Value attributeForName(std::string_view keyword);
    // The embedded property list's value for key, or null. Parsed once per reader.
    platform::Value XMLAttributeForKey(std::string_view key);
    const platform::Value& XMLAttributes();
    // The file's bytes (decompressed), or nullopt when unreadable or over kMaxPPDSize.
    std::optional<std::string> newPPDData() const;

    // The values of keyword in an open PPD; strict: a value that is not UTF-8 makes the
    // whole answer null, otherwise it is skipped.
    static platform::Value attributeInPPD(ppd_file_s* ppd, std::string_view keyword, bool strict);
    // The property list carried by the "*%XML:" lines of a PPD's text, or null.
    static platform::Value XMLAttributesOfText(std::string_view text);

private:
    explicit ComOrvaneAPZPPDReader(std::string url) : url_(std::move(url)) {}

    std::string url_;
    ppd_file_s* ppd_ = nullptr;
    std::optional<platform::Value> xml_;  // the parsed property list, once parsed
};
