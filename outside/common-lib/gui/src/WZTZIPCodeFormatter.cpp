/*
 * Checks typed postal codes against a pattern per country, read from a property list on first use
 * and kept from then on. setCountryCode looks up and compiles the pattern; validate then judges
 * the text as complete, a possible beginning or wrong. Without a usable pattern, validate accepts
 * ASCII letters, digits, spaces and hyphens.
 */
#include "common-lib/WZTZIPCodeFormatter.h"

#include <map>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace {

const std::map<std::string, std::string>& patterns() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> read;
        const auto plist = platform::PropertyList::readFile(platform::paths::data() + "/common-lib/ZIPCodeFormats.plist");
        if (plist && plist->dictionary())
            for (const auto& [country, pattern] : *plist->dictionary())
                if (pattern.string()) read[country] = *pattern.string();
        return read;
    }();
    return table;
}

}  // namespace

WZTZIPCodeFormatter::WZTZIPCodeFormatter(const QString& countryCode, QObject* parent) : QValidator(parent) {
    setCountryCode(countryCode);
}

void WZTZIPCodeFormatter::setCountryCode(const QString& countryCode) {
    country_ = countryCode.toUpper();
    // Cleared first, so an unknown country or a pattern that does not compile cannot leave the
    // previous country's rule in force.
    pattern_ = QRegularExpression();
    const auto found = patterns().find(country_.toStdString());
    if (found != patterns().end()) {
        QRegularExpression compiled(QRegularExpression::anchoredPattern(QString::fromStdString(found->second)));
        if (compiled.isValid()) pattern_ = compiled;
    }
}

QValidator::State WZTZIPCodeFormatter::validate(QString& input, int&) const {
    if (input.size() > kMaxLength) return Invalid;
    if (!hasPattern()) {
        for (QChar c : input)
            if (!(c.isLetterOrNumber() || c == ' ' || c == '-') || c.unicode() > 0x7f) return Invalid;
        return Acceptable;
    }
    if (input.isEmpty()) return Intermediate;
    // A complete match wins over a partial one: with a five-digit pattern, "123" is Intermediate
    // and "12345" Acceptable.
    const auto match = pattern_.match(input, 0, QRegularExpression::PartialPreferCompleteMatch);
    if (match.hasMatch()) return Acceptable;
    return match.hasPartialMatch() ? Intermediate : Invalid;
}
