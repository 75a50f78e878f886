// The form's data rules: the e-mail and serial-number checks, the form encoding (checked with a
// decoder written from the encoding rules), the body's fields in order, and the tables.
#include <gtest/gtest.h>

#include "RegistrationForm.h"
#include "RegistrationTestSupport.h"

using registrationtest::decodeForm;

TEST(RegistrationForm, EmailRule) {
    const struct {
        const char* email;
        bool valid;
    } cases[] = {
        {"a@b.c", true},
        {"a@b.", false},
        {"ab.c", false},
        {"a@b.c.d", true},
        {" a @ b . c", true},   // white space between the parts is skipped
        {"a\t@\nb .c", true},
        {"a@b. ", false},       // only white space after the "."
        {"@b.c", false},
        {"a@.c", false},
        {"a.b@c", false},       // no "." behind the "@"
        {"a@", false},
        {"ab", false},
        {"", false},
        {"first.last@example.co.uk", true},
        {"ä@ö.ü", true},
    };
    // The quotes around the printed address make leading and trailing blanks visible in a failure
    // message.
    for (const auto& c : cases)
        EXPECT_EQ(WZTRegistrationIsValidEmail(QString::fromUtf8(c.email)), c.valid) << '"' << c.email << '"';
}

// The last row tells the two ways of counting apart: "Ä" takes two bytes in UTF-8, so the text is
// 11 bytes long but 10 characters once fromUtf8 has decoded it.
TEST(RegistrationForm, SerialNumberHasExactlyTenCharacters) {
    const struct {
        const char* serial;
        bool valid;
    } cases[] = {{"123456789", false}, {"1234567890", true}, {"12345678901", false}, {"", false},
                 {"ÄBCDEFGHIJ", true}};  // characters, not bytes
    for (const auto& c : cases)
        EXPECT_EQ(WZTRegistrationIsValidSerialNumber(QString::fromUtf8(c.serial)), c.valid) << c.serial;
}

// Escaping works byte by byte, so "€" with its three UTF-8 bytes gives three escapes. A space
// becomes "+", which is why a real "+" has to become "%2B". The table holds std::string rather
// than char pointers so that the row with the NUL byte keeps its length of 1.
TEST(RegistrationForm, EncoderKeepsUnreservedAndEscapesEverythingElse) {
    const struct {
        std::string value, encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "+"},
        {"&", "%26"}, {"=", "%3D"}, {"+", "%2B"}, {"%", "%25"}, {"/", "%2F"}, {"?", "%3F"}, {"#", "%23"},
        {"!", "%21"}, {"*", "%2A"}, {"'", "%27"}, {"(", "%28"}, {")", "%29"}, {";", "%3B"}, {":", "%3A"},
        {"@", "%40"}, {"$", "%24"}, {",", "%2C"}, {"[", "%5B"}, {"]", "%5D"}, {"\"", "%22"}, {"<", "%3C"},
        {"\n", "%0A"}, {std::string(1, '\0'), "%00"}, {"\x7f", "%7F"},
        {"Curaçao", "Cura%C3%A7ao"},
        {"€", "%E2%82%AC"},
        {"😀", "%F0%9F%98%80"},
        {"A&B=C", "A%26B%3DC"},
    };
    for (const auto& c : cases) {
        const std::string encoded = WZTRegistrationFormEncode(c.value);
        // The exact text is compared first because decoding alone would hide a difference such as
        // "%20" in place of "+".
        EXPECT_EQ(encoded, c.encoded);
        // The decoder from the rules gives the value back.
        const auto decoded = decodeForm("v=" + encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ((*decoded)[0].second, c.value);
    }
}

// sendByMail and the empty address2 show that unset values are still sent, as "no" and as an empty
// value. The day goes out without a leading zero, "5" and not "05".
TEST(RegistrationForm, BodyHoldsTheFieldsInOrderAndIsSevenBit) {
    WZTRegistrationFields f;
    f.serialNumber = "QX90123456";
    f.firstName = "Zoë";
    f.lastName = "O'Neil";
    f.email = "zoe@example.com";
    f.title = "Head of Labels";
    f.company = "A&B=C";
    f.address = "1 Main St.";
    f.address2 = "";
    f.city = "Springfield";
    f.state = "Oregon";
    f.zipCode = "97477";
    f.country = QString::fromUtf8("Curaçao");
    f.phone = "+1 555";
    f.comment = "100% sure";
    f.date = QDate(2026, 12, 5);
    f.sendByEMail = true;
    f.sendByPhone = true;
    const std::string body = WZTRegistrationBody(f);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as less than 0x80.
    for (const char c : body) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    const auto pairs = decodeForm(body);
    ASSERT_TRUE(pairs) << body;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"prod_serial", "QX90123456"}, {"firstname", "Zoë"}, {"lastname", "O'Neil"},
        {"email", "zoe@example.com"}, {"prod_id", "QX90 Label Printer"}, {"title", "Head of Labels"},
        {"company", "A&B=C"}, {"address", "1 Main St."}, {"address2", ""}, {"city", "Springfield"},
        {"state", "Oregon"}, {"zip", "97477"}, {"country", "Curaçao"}, {"phone", "+1 555"},
        {"date_y", "2026"}, {"date_m", "Dec"}, {"date_d", "5"}, {"cbemail", "yes"}, {"cbmail", "no"},
        {"cbphone", "yes"}, {"comments", "Mac - 100% sure"}, {"button", "Submit"},
    };
    // Comparing whole vectors checks order and number too, so an extra, missing or moved field
    // fails. The product name, the "Mac - " prefix and the button come from the body builder, not
    // from the fields set above.
    EXPECT_EQ(*pairs, expected);
    // Looked up in the raw body, as the decoder would read "%20" as a space just as well.
    EXPECT_NE(body.find("prod_id=QX90+Label+Printer&"), std::string::npos);
}

TEST(RegistrationForm, MonthsAndEmptyComment) {
    WZTRegistrationFields f;
    const auto& months = WZTRegistrationMonths();
    for (int m = 1; m <= 12; ++m) {
        // Day 28 exists in each month, so no round of the loop produces an invalid date.
        f.date = QDate(2025, m, 28);
        const auto pairs = decodeForm(WZTRegistrationBody(f));
        ASSERT_TRUE(pairs);
        // Pair 15, counted from 0, is date_m. The table also counts from 0, so month 1 is compared
        // with entry 0 and month 12 with entry 11.
        EXPECT_EQ(QString::fromStdString((*pairs)[15].second), months[static_cast<std::size_t>(m - 1)]);
    }
    f.date = QDate();  // no date: month 0 reads as "Jan"
    const std::string body = WZTRegistrationBody(f);
    EXPECT_NE(body.find("&date_m=Jan&"), std::string::npos);
    EXPECT_NE(body.find("&comments=Mac+-+&button=Submit"), std::string::npos);
}

TEST(RegistrationForm, Tables) {
    EXPECT_EQ(WZTRegistrationMonths().size(), 12u);
    const auto& states = WZTRegistrationStates();
    // Asserted, not just expected, because the lines below index into the table. Entry 49 is the
    // fiftieth, which leaves six entries after "Wyoming".
    ASSERT_EQ(states.size(), 56u);
    EXPECT_EQ(states.front(), "Alabama");
    EXPECT_EQ(states[49], "Wyoming");
    EXPECT_EQ(states.back(), "Northern Mariana Islands");
    const auto& countries = WZTRegistrationCountries();
    ASSERT_EQ(countries.size(), 239u);
    EXPECT_EQ(countries.front(), "United States");
    EXPECT_EQ(countries[1], "Afghanistan");
    EXPECT_EQ(countries.back(), "Zimbabwe");
    // The name stands at the front and once more further down; removing the duplicate would shift
    // the count of 239 as well.
    EXPECT_EQ(std::count(countries.begin(), countries.end(), QString("United States")), 2);
    // "Croatia" follows "Costa Rica" directly.
    const auto costaRica = std::find(countries.begin(), countries.end(), QString("Costa Rica"));
    ASSERT_NE(costaRica, countries.end());
    EXPECT_EQ(*(costaRica + 1), "Croatia");
    EXPECT_EQ(*(costaRica + 2), QString::fromUtf8("Curaçao"));
    // Three characters or fewer would be an abbreviation such as "USA" or a clipped name.
    for (const QString& c : countries) EXPECT_GT(c.size(), 3) << c.toStdString();
}
