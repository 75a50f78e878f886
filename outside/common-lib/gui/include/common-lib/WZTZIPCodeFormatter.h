// WZTZIPCodeFormatter: a postal code field's validator, by country.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QValidator>

// The table of patterns: paths::data() + "/common-lib/ZIPCodeFormats.plist", a dictionary of
// two-letter country codes to patterns the whole code must match.
//
// Contract:
// - A code of a known country is acceptable when it matches the pattern, intermediate
//   while it can still become a match, else invalid. A country without a pattern (or with
//   a pattern that does not compile) takes letters, digits, blanks and "-".
// - No code is longer than kMaxLength characters.
// - The table is read once per process; main thread (as the field it serves).
class WZTZIPCodeFormatter : public QValidator {
public:
    static constexpr int kMaxLength = 16;

    explicit WZTZIPCodeFormatter(const QString& countryCode = {}, QObject* parent = nullptr);

    void setCountryCode(const QString& countryCode);
    const QString& countryCode() const { return country_; }
    // True when the table has a pattern for the country.
    bool hasPattern() const { return pattern_.isValid() && !pattern_.pattern().isEmpty(); }

    State validate(QString& input, int& pos) const override;

private:
    QString country_;
    QRegularExpression pattern_;
};
