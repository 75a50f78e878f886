// The registration form's data rules: its tables, the field checks and the request body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QDate>
#include <QString>

// The fixed product text sent as prod_id.
inline constexpr std::string_view kWZTRegistrationProductID = "QX90 Label Printer";
// The path of the registration endpoint on the maker's web server.
inline constexpr std::string_view kWZTRegistrationPath = "/new-installer-registration.php";

// The tables offered to the form's combo boxes. Built once, never freed.
const std::vector<QString>& WZTRegistrationMonths();     // 12: "Jan" .. "Dec"
const std::vector<QString>& WZTRegistrationStates();     // 56, US states and territories
const std::vector<QString>& WZTRegistrationCountries();  // 239, "United States" first

// The e-mail rule: at least 3 characters reading as a run, "@", a run, ".", and at least
// one more character; white space between the parts is skipped.
bool WZTRegistrationIsValidEmail(const QString& email);
// A serial number has exactly 10 characters.
bool WZTRegistrationIsValidSerialNumber(const QString& serialNumber);

// value encoded by the application/x-www-form-urlencoded rules on its UTF-8 bytes:
// A-Z, a-z, 0-9 and "-._~" kept, a space as "+", every other byte as "%XX" (upper case).
std::string WZTRegistrationFormEncode(std::string_view value);

// What the form holds when it is sent (texts as the user typed them).
struct WZTRegistrationFields {
    QString serialNumber, firstName, lastName, email, title, company, address, address2;
    QString city, state, zipCode, country, phone, comment;
    QDate date;               // the date picker's date (Gregorian)
    bool sendByEMail = false; // cbemail
    bool sendByMail = false;  // cbmail
    bool sendByPhone = false; // cbphone
};

// The request body: the 22 name=value pairs in their order joined by "&"; 7-bit only.
std::string WZTRegistrationBody(const WZTRegistrationFields& fields);
