// Plug-in texts.
#include "WZTUniversalTexts.h"

#include "platform/foundation/Bundle.h"

std::string WZTUniversalLocalized(const std::shared_ptr<platform::Bundle>& bundle, std::string_view key) {
    if (key.empty()) return {};
    if (!bundle) return std::string(key);
    return bundle->localizedString(key, "Localizable");
}

std::string WZTUniversalJoinDash(std::string_view first, std::string_view second) {
    std::string line(first);
    line += " - ";
    line += second;
    return line;
}

std::string WZTUniversalFormatFirstToken(std::string_view format, std::string_view argument) {
    // Only the first match is looked for: with format "%@ of %@" and argument "K" it is at 0, the
    // copy resumes after the token's two characters, and the result is "K of %@".
    const std::size_t at = format.find("%@");
    if (at == std::string_view::npos) return std::string(format);
    std::string text(format.substr(0, at));
    text += argument;
    text += format.substr(at + 2);
    return text;
}
