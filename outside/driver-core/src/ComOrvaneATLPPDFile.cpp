/*
 * Opens a printer description through libcups and answers attribute queries from it. An object is
 * handed out only once the file has parsed, so the queries use ppd_ without a check, and the
 * destructor closes it. Returned strings are copies and outlive the object.
 */
#include "outside/driver-core/ComOrvaneATLPPDFile.h"

#include <cups/ppd.h>

std::shared_ptr<ComOrvaneATLPPDFile> ComOrvaneATLPPDFile::PPDFileWithPath(std::string_view path,
                                                                         platform::Error* error) {
    const std::string p(path);
    ppd_file_t* ppd = p.empty() ? nullptr : ppdOpenFile(p.c_str());
    if (!ppd) {
        int line = 0;
        ppd_status_t status = ppdLastError(&line);
        platform::setError(error, platform::Error::withDescription(
                                      std::string(kTLPPDErrorDomain), 1,
                                      "cannot open PPD " + p + ": " + ppdErrorString(status) + " (line " +
                                          std::to_string(line) + ")"));
        return nullptr;
    }
    std::shared_ptr<ComOrvaneATLPPDFile> file(new ComOrvaneATLPPDFile());
    file->path_ = p;
    file->ppd_ = ppd;
    return file;
}

ComOrvaneATLPPDFile::~ComOrvaneATLPPDFile() {
    if (ppd_) ppdClose(ppd_);
}

std::optional<std::string> ComOrvaneATLPPDFile::attributeForKeyword(std::string_view keyword,
                                                                    std::string_view spec) const {
    const std::string k(keyword), s(spec);
    // An empty spec becomes null, which matches any spec. No attribute gives nullopt, while one
    // without a value gives an empty string.
    ppd_attr_t* attr = ppdFindAttr(ppd_, k.c_str(), s.empty() ? nullptr : s.c_str());
    if (!attr) return std::nullopt;
    return std::string(attr->value ? attr->value : "");
}

std::vector<std::string> ComOrvaneATLPPDFile::attributesForKeyword(std::string_view keyword) const {
    std::vector<std::string> out;
    const std::string k(keyword);
    // libcups keeps the search position in the ppd_file_t, so no other lookup on this object may
    // run during the loop, const though the methods are.
    for (ppd_attr_t* a = ppdFindAttr(ppd_, k.c_str(), nullptr); a; a = ppdFindNextAttr(ppd_, k.c_str(), nullptr))
        out.emplace_back(a->value ? a->value : "");
    return out;
}

bool ComOrvaneATLPPDFile::localizesStatusReason(std::string_view reason) const {
    const std::string r(reason);
    // The reason is the spec of the attribute.
    return ppdFindAttr(ppd_, "cupsIPPReason", r.c_str()) != nullptr;
}
