// ComOrvaneATLPPDFile: a PPD file opened read-only with libcups.
//
// Owns the ppd_file_t; not copyable; one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

struct ppd_file_s;

// Error domain: 1 cannot open or parse (the libcups status text in the description).
inline constexpr std::string_view kTLPPDErrorDomain = "com.orvane.tl.ppd.error";

class ComOrvaneATLPPDFile {
public:
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLPPDFile> PPDFileWithPath(std::string_view path,
                                                                             platform::Error* error = nullptr);
    ComOrvaneATLPPDFile(const ComOrvaneATLPPDFile&) = delete;
    ComOrvaneATLPPDFile& operator=(const ComOrvaneATLPPDFile&) = delete;
    ~ComOrvaneATLPPDFile();

    const std::string& path() const { return path_; }

    // Value of the first attribute with this keyword (and spec, when given).
    std::optional<std::string> attributeForKeyword(std::string_view keyword, std::string_view spec = {}) const;
    // Values of all attributes with this keyword, in file order.
    std::vector<std::string> attributesForKeyword(std::string_view keyword) const;
    // True when the PPD has a "*cupsIPPReason <reason>" entry (it localizes the reason).
    bool localizesStatusReason(std::string_view reason) const;

    // The parsed PPD, valid while this object lives.
    ppd_file_s* ppd() const { return ppd_; }

private:
    ComOrvaneATLPPDFile() = default;
    std::string path_;
    ppd_file_s* ppd_ = nullptr;
};
