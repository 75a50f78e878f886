// The registration form's tables, field checks and request body.
#include "RegistrationForm.h"

#include <utility>

namespace {

// Decodes each name as UTF-8, since the country table holds names such as "Curaçao" and "Réunion"
// whose accented letters take two bytes each. List order and duplicates are kept, and
// WZTRegistrationBody depends on that order when it indexes the months.
std::vector<QString> fromList(std::initializer_list<const char*> names) {
    std::vector<QString> out;
    out.reserve(names.size());
    for (const char* n : names) out.push_back(QString::fromUtf8(n));
    return out;
}

// Skips white space from pos; answers the new position.
qsizetype skipSpace(const QString& s, qsizetype pos) {
    while (pos < s.size() && s.at(pos).isSpace()) ++pos;
    // May equal s.size(), so a caller has to compare it with the size before reading a character
    // there.
    return pos;
}

// Scans a non-empty run up to (not including) stop; false when the run is empty.
bool scanRunUpTo(const QString& s, qsizetype& pos, QChar stop) {
    // Leading white space is dropped before the run starts, so a part made only of spaces counts
    // as empty: in "  @b.c" the scan stops at "@" with nothing collected and the address is
    // refused.
    pos = skipSpace(s, pos);
    const qsizetype start = pos;
    while (pos < s.size() && s.at(pos) != stop) ++pos;
    // A missing stop character is not noticed here: the run then reaches the end of the text and
    // still answers true. The scanChar call that follows each run is what rejects it.
    return pos > start;
}

// Steps over c only on a match, but skipped white space stays skipped even on failure. The e-mail
// check gives up at the first failure, so it never reuses that position.
bool scanChar(const QString& s, qsizetype& pos, QChar c) {
    pos = skipSpace(s, pos);
    if (pos >= s.size() || s.at(pos) != c) return false;
    ++pos;
    return true;
}

}  // namespace

// The order is part of the contract: WZTRegistrationBody takes entry month - 1, so March (3) reads
// index 2, "Mar".
const std::vector<QString>& WZTRegistrationMonths() {
    // Filled on the first call; C++ makes that initialisation of a local static happen once even
    // with several threads. Later calls hand out the same vector by reference.
    static const std::vector<QString> months =
        fromList({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
    return months;
}

// Only a list of choices: WZTRegistrationBody sends the state field's text as it stands and does
// not compare it with this table.
const std::vector<QString>& WZTRegistrationStates() {
    static const std::vector<QString> states = fromList({
        "Alabama", "Alaska", "Arizona", "Arkansas", "California", "Colorado", "Connecticut", "Delaware",
        "Florida", "Georgia", "Hawaii", "Idaho", "Illinois", "Indiana", "Iowa", "Kansas", "Kentucky",
        "Louisiana", "Maine", "Maryland", "Massachusetts", "Michigan", "Minnesota", "Mississippi",
        "Missouri", "Montana", "Nebraska", "Nevada", "New Hampshire", "New Jersey", "New Mexico",
        "New York", "North Carolina", "North Dakota", "Ohio", "Oklahoma", "Oregon", "Pennsylvania",
        "Rhode Island", "South Carolina", "South Dakota", "Tennessee", "Texas", "Utah", "Vermont",
        "Virginia", "Washington", "West Virginia", "Wisconsin", "Wyoming", "District of Columbia",
        "Puerto Rico", "Guam", "American Samoa", "U.S. Virgin Islands", "Northern Mariana Islands"});
    return states;
}

// "United States" stands both at the head and in its alphabetical place, so a search by text from
// the start finds index 0, and an index is not a unique key for a name.
const std::vector<QString>& WZTRegistrationCountries() {
    static const std::vector<QString> countries = fromList({
        "United States", "Afghanistan", "Aland Islands", "Albania", "Algeria", "American Samoa", "Andorra",
        "Angola", "Anguilla", "Antigua and Barbuda", "Argentina", "Armenia", "Aruba", "Australia", "Austria",
        "Azerbaijan", "Bangladesh", "Barbados", "Bahamas", "Bahrain", "Belarus", "Belgium", "Belize", "Benin",
        "Bermuda", "Bhutan", "Bolivia", "Bosnia and Herzegovina", "Botswana", "Brazil",
        "British Indian Ocean Territory", "British Virgin Islands", "Brunei Darussalam", "Bulgaria",
        "Burkina Faso", "Burma", "Burundi", "Cambodia", "Cameroon", "Canada", "Cape Verde", "Cayman Islands",
        "Central African Republic", "Chad", "Chile", "China", "Christmas Island", "Cocos (Keeling) Islands",
        "Colombia", "Comoros", "Congo-Brazzaville", "Congo-Kinshasa", "Cook Islands", "Costa Rica", "Croatia",
        "Curaçao", "Cyprus", "Czech Republic", "Denmark", "Djibouti", "Dominica", "Dominican Republic",
        "East Timor", "Ecuador", "El Salvador", "Egypt", "Equatorial Guinea", "Eritrea", "Estonia", "Ethiopia",
        "Falkland Islands", "Faroe Islands", "Federated States of Micronesia", "Fiji", "Finland", "France",
        "French Guiana", "French Polynesia", "French Southern Lands", "Gabon", "Gambia", "Georgia", "Germany",
        "Ghana", "Gibraltar", "Greece", "Greenland", "Grenada", "Guadeloupe", "Guam", "Guatemala", "Guernsey",
        "Guinea", "Guinea-Bissau", "Guyana", "Haiti", "Heard and McDonald Islands", "Honduras", "Hong Kong",
        "Hungary", "Iceland", "India", "Indonesia", "Iraq", "Ireland", "Isle of Man", "Israel", "Italy",
        "Jamaica", "Japan", "Jersey", "Jordan", "Kazakhstan", "Kenya", "Kiribati", "Kuwait", "Kyrgyzstan",
        "Laos", "Latvia", "Lebanon", "Lesotho", "Liberia", "Libya", "Liechtenstein", "Lithuania", "Luxembourg",
        "Macau", "Macedonia", "Madagascar", "Malawi", "Malaysia", "Maldives", "Mali", "Malta",
        "Marshall Islands", "Martinique", "Mauritania", "Mauritius", "Mayotte", "Mexico", "Moldova", "Monaco",
        "Mongolia", "Montenegro", "Montserrat", "Morocco", "Mozambique", "Namibia", "Nauru", "Nepal",
        "Netherlands", "New Caledonia", "New Zealand", "Nicaragua", "Niger", "Nigeria", "Niue",
        "Norfolk Island", "Northern Mariana Islands", "Norway", "Oman", "Pakistan", "Palau", "Panama",
        "Papua New Guinea", "Paraguay", "Peru", "Philippines", "Pitcairn Islands", "Poland", "Portugal",
        "Puerto Rico", "Qatar", "Réunion", "Romania", "Russia", "Rwanda", "Saint Barthélemy", "Saint Helena",
        "Saint Kitts and Nevis", "Saint Lucia", "Saint Martin", "Saint Pierre and Miquelon", "Saint Vincent",
        "Samoa", "San Marino", "São Tomé and Príncipe", "Saudi Arabia", "Senegal", "Serbia", "Seychelles",
        "Sierra Leone", "Singapore", "Sint Maarten", "Slovakia", "Slovenia", "Solomon Islands", "Somalia",
        "South Africa", "South Georgia", "South Korea", "Spain", "Sri Lanka", "Sudan", "Suriname",
        "Svalbard and Jan Mayen", "Sweden", "Swaziland", "Switzerland", "Syria", "Taiwan", "Tajikistan",
        "Tanzania", "Thailand", "Togo", "Tokelau", "Tonga", "Trinidad and Tobago", "Tunisia", "Turkey",
        "Turkmenistan", "Turks and Caicos Islands", "Tuvalu", "Uganda", "Ukraine", "United Arab Emirates",
        "United Kingdom", "United States", "Uruguay", "Uzbekistan", "Vanuatu", "Vatican City", "Vietnam",
        "Venezuela", "Wallis and Futuna", "Western Sahara", "Yemen", "Zambia", "Zimbabwe"});
    return countries;
}

bool WZTRegistrationIsValidEmail(const QString& email) {
    if (email.size() < 3) return false;
    qsizetype pos = 0;
    if (!scanRunUpTo(email, pos, QLatin1Char('@')) || !scanChar(email, pos, QLatin1Char('@'))) return false;
    if (!scanRunUpTo(email, pos, QLatin1Char('.')) || !scanChar(email, pos, QLatin1Char('.'))) return false;
    return skipSpace(email, pos) < email.size();
}

// size() counts UTF-16 units, and nothing is trimmed or checked for digits, so a space at either
// end counts towards the ten.
bool WZTRegistrationIsValidSerialNumber(const QString& serialNumber) { return serialNumber.size() == 10; }

// Works byte by byte, so text has to arrive as UTF-8 already; one accented letter gives two
// escapes.
std::string WZTRegistrationFormEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output characters per byte is the worst case, so the appends below never have to grow
    // the string.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // Plain char may be signed; without this cast a byte such as 0xC3 could turn negative and
        // c >> 4 would index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            // A "+" typed by the user takes the escape branch and becomes "%2B", which keeps it
            // distinct from a space.
            out.push_back('+');
        } else {
            out.push_back('%');
            // High half first, then low: 0xC3 gives 12 and 3, hence "%C3", and "é" as a whole
            // becomes "%C3%A9".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string WZTRegistrationBody(const WZTRegistrationFields& f) {
    const auto& months = WZTRegistrationMonths();
    const int month = f.date.month();
    // An invalid QDate reports month 0, which would index -1; the range check sends "Jan" instead,
    // while year and day go out as 0.
    const QString monthName = (month >= 1 && month <= 12) ? months[static_cast<std::size_t>(month - 1)] : months[0];
    // An unticked box is sent as "no" rather than left out, so all three choices appear in each
    // body.
    const auto yesNo = [](bool on) { return QStringLiteral("%1").arg(on ? "yes" : "no"); };
    // The names are written to the body without encoding, so a new one must consist of characters
    // that need none. Values may hold any text, as they are encoded below.
    const std::pair<const char*, QString> pairs[] = {
        {"prod_serial", f.serialNumber},
        {"firstname", f.firstName},
        {"lastname", f.lastName},
        {"email", f.email},
        {"prod_id", QString::fromUtf8(kWZTRegistrationProductID.data(), kWZTRegistrationProductID.size())},
        {"title", f.title},
        {"company", f.company},
        {"address", f.address},
        {"address2", f.address2},
        {"city", f.city},
        {"state", f.state},
        {"zip", f.zipCode},
        {"country", f.country},
        {"phone", f.phone},
        {"date_y", QString::number(f.date.year())},
        {"date_m", monthName},
        {"date_d", QString::number(f.date.day())},
        {"cbemail", yesNo(f.sendByEMail)},
        {"cbmail", yesNo(f.sendByMail)},
        {"cbphone", yesNo(f.sendByPhone)},
        {"comments", QStringLiteral("Mac - ") + f.comment},
        {"button", QStringLiteral("Submit")},
    };
    std::string body;
    for (const auto& [name, value] : pairs) {
        // The separator goes in front of each pair but the first, so the body neither starts nor
        // ends with "&". Empty values keep their pair, as in "address2=".
        if (!body.empty()) body.push_back('&');
        body += name;
        body.push_back('=');
        // Kept in a named variable because the string_view handed to the encoder points into these
        // bytes and does not own them.
        const QByteArray utf8 = value.toUtf8();
        body += WZTRegistrationFormEncode(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    return body;
}
