// WZTTextFormatter: a text field's validator by length and allowed characters.
#pragma once

#include <QString>
#include <QValidator>

// Contract: a text is acceptable when it has at most maximumLength characters (0: any
// length) and every character is in allowedCharacters (empty: any). fixup drops the other
// characters and cuts the rest to the length. Main thread (as the field it serves).
class WZTTextFormatter : public QValidator {
public:
    explicit WZTTextFormatter(int maximumLength = 0, QString allowedCharacters = {}, QObject* parent = nullptr);

    int maximumLength() const { return maximumLength_; }
    void setMaximumLength(int length) { maximumLength_ = length > 0 ? length : 0; }
    const QString& allowedCharacters() const { return allowed_; }
    void setAllowedCharacters(const QString& characters) { allowed_ = characters; }

    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    int maximumLength_;
    QString allowed_;
};
