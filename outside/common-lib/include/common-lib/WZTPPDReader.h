// WZTPPDReader: the attributes and CUPS filter of one PPD file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Contract:
// - create() reads the whole file (gzip-compressed or plain) with libcups once; afterwards
//   the reader only answers from what it kept, so any thread may ask it.
// - A missing, unreadable, over-large or malformed file answers nothing.
class WZTPPDReader {
public:
    static constexpr long long kMaxFileSize = 16ll << 20;  // bytes on disk

    [[nodiscard]] static std::shared_ptr<WZTPPDReader> initWithPPDFile(const std::string& path);

    const std::string& path() const { return path_; }
    // The values of every main-keyword attribute with that name, in file order; empty when none.
    std::vector<std::string> attributesForName(std::string_view name) const;
    // The first "cupsFilter" value, else the first "cupsFilter2" value; nothing when neither.
    std::optional<std::string> cupsFilter() const;

private:
    struct Attribute {
        std::string name;    // main keyword without "*"
        std::string spec;    // option keyword, may be empty
        std::string value;   // quoted or plain value, unquoted
    };
    WZTPPDReader() = default;

    std::string path_;
    std::vector<Attribute> attributes_;
    std::vector<std::string> filters_;  // cupsFilter values
};
