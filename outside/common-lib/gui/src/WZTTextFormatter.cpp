/*
 * Restricts a text field to a set of characters and a maximum length; an empty set or a length of
 * zero or less turns that limit off. validate refuses a breach outright, and empty text is
 * acceptable.
 */
#include "common-lib/WZTTextFormatter.h"

WZTTextFormatter::WZTTextFormatter(int maximumLength, QString allowedCharacters, QObject* parent)
    : QValidator(parent), maximumLength_(maximumLength > 0 ? maximumLength : 0), allowed_(std::move(allowedCharacters)) {}

QValidator::State WZTTextFormatter::validate(QString& input, int&) const {
    if (maximumLength_ > 0 && input.size() > maximumLength_) return Invalid;
    if (!allowed_.isEmpty())
        for (QChar c : input)
            if (!allowed_.contains(c)) return Invalid;
    return Acceptable;
}

void WZTTextFormatter::fixup(QString& input) const {
    // Filtering comes before cutting: with digits allowed and a maximum of 3, "a1b2c3" becomes
    // "123", while cutting first would leave only "1".
    if (!allowed_.isEmpty()) {
        QString kept;
        for (QChar c : input)
            if (allowed_.contains(c)) kept.append(c);
        input = kept;
    }
    if (maximumLength_ > 0 && input.size() > maximumLength_) input.truncate(maximumLength_);
}
