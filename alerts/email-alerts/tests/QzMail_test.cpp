// The message a sendmail program gets: header order and forms, addresses checked, and no
// device or user string that can start a header of its own.
#include "email-alerts/QzMail.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Builds messages from one valid set of parts, altered by each test, and checks the result as
// text. The helpers cut the header block off at the first blank line, count lines that really
// start a header, and turn encoded words back into UTF-8 so that a test can compare them with the
// text it put in. Lines are split at LF alone, so a stray CR would stay inside a line and has its
// own check. Address rules are tested directly and then through the message, where one bad
// recipient or none at all must yield no message.
std::vector<std::string> headerLines(const std::string& message) {
    std::vector<std::string> lines;
    std::istringstream in(message.substr(0, message.find("\n\n")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With a start position of 0, rfind can match only at the front of the line, so a name inside a
// folded line, which begins with a blank, is not counted.
int countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// Decodes the text of one header (its folded lines joined), encoded words included.
std::string decodeHeader(std::string text) {
    std::string out;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 10, "=?UTF-8?B?") == 0) {
            const std::size_t end = text.find("?=", i + 10);
            std::string b = text.substr(i + 10, end - i - 10);
            unsigned v = 0;
            int bits = 0;
            for (char c : b) {
                if (c == '=') break;
                // Six bits come in per character and a byte goes out once eight are held. "QW4="
                // gives 16, 22, 56: after 22, v is 1046 with 12 bits, and 1046 >> 4 is 65, 'A';
                // after 56 the low byte of 67000 >> 2 is 110, 'n'.
                v = (v << 6) | static_cast<unsigned>(alphabet.find(c));
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    out += static_cast<char>((v >> bits) & 0xFF);
                }
            }
            i = end + 2;
            // Blanks between two encoded words do not count (RFC 2047).
            std::size_t j = i;
            while (j < text.size() && text[j] == ' ') ++j;
            if (text.compare(j, 10, "=?UTF-8?B?") == 0) i = j;
        } else {
            out += text[i++];
        }
    }
    return out;
}

QzMailMessageParts parts() {
    QzMailMessageParts p;
    // The empty name asks for the bare address form, without angle brackets; the recipient below
    // has a name and gets the other form.
    p.from = {"", "alerts@example.com"};
    p.to = {{"Ann Lee", "ann@example.com"}};
    p.subject = "Cyan Cartridge Low";
    p.body = "QX90\n\nCyan Cartridge Low";
    p.date = "Sun, 27 Dec 2026 11:00:00 +0000";
    p.messageID = "<1798369200.0123456789abcdef@example.com>";
    return p;
}

}  // namespace

TEST(QzMail, Addresses) {
    struct Case {
        const char* address;
        bool accepted;
    };
    // A leading dash is refused with or without a domain, since a command line would read it as an
    // option.
    const Case cases[] = {
        {"ann@example.com", true},       {"a.b+c@mail.example.org", true}, {"x@[192.0.2.1]", true},
        {"-oQx@example.com", false},     {"-oQx", false},                  {"ann@localhost", false},
        {"ann", false},                  {"@example.com", false},          {"ann@", false},
        {"a..b@example.com", false},     {".a@example.com", false},        {"ann@-example.com", false},
        {"ann@exa_mple.com", false},     {"ann lee@example.com", false},   {"ann@example.com\r\nBcc: x", false},
        {"\"ann\"@example.com", false},  {"ann@[256.0.0.1]", false},       {"ann@example.com>", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(QzMailIsAcceptableAddress(c.address), c.accepted) << c.address;
    // A local part may have 64 characters, so 65 is one too many. The next address breaks the
    // limit of 63 for a domain label as well as the total length.
    EXPECT_FALSE(QzMailIsAcceptableAddress(std::string(65, 'a') + "@example.com"));
    EXPECT_FALSE(QzMailIsAcceptableAddress("a@" + std::string(250, 'b') + ".com"));

    std::size_t refused = 0;
    // Four entries: a good one, a bad address, a value that is no dictionary, and one without a
    // name. The name is optional, so two pass, in their order, and two are counted as refused.
    platform::Array list{platform::Dictionary{{"Name", "Ann"}, {"EmailID", "ann@example.com"}},
                         platform::Dictionary{{"Name", "Bob"}, {"EmailID", "-oQx"}}, platform::Value("not a record"),
                         platform::Dictionary{{"EmailID", "cy@example.com"}}};
    const auto accepted = QzMailAcceptedRecipients(list, &refused);
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0].name, "Ann");
    EXPECT_EQ(accepted[1].address, "cy@example.com");
    EXPECT_EQ(refused, 2u);
}

TEST(QzMail, TheMessageInItsFixedOrder) {
    const auto m = QzMailBuildMessage(parts());
    ASSERT_TRUE(m);
    // The body in parts() has no final line break; the expected text shows that one is added.
    EXPECT_EQ(*m,
              "From: alerts@example.com\n"
              "To: Ann Lee <ann@example.com>\n"
              "Subject: Cyan Cartridge Low\n"
              "Date: Sun, 27 Dec 2026 11:00:00 +0000\n"
              "Message-ID: <1798369200.0123456789abcdef@example.com>\n"
              "MIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=UTF-8\n"
              "Content-Transfer-Encoding: 8bit\n"
              "\n"
              "QX90\n"
              "\n"
              "Cyan Cartridge Low\n");
    auto p = parts();
    // The first recipient is still good, so this shows that a bad one is not just dropped: the
    // whole message is refused.
    p.to.push_back({"", "-oQx"});
    EXPECT_FALSE(QzMailBuildMessage(p));
    p = parts();
    p.to.clear();
    EXPECT_FALSE(QzMailBuildMessage(p));
}

// A model name (in the subject) and a recipient's name holding a line break and a header.
TEST(QzMail, DeviceAndUserStringsStartNoHeader) {
    auto p = parts();
    p.subject = "QX90\r\nBcc: x Cartridge Low";
    // The second name holds quotes and an address in angle brackets, which must stay part of the
    // name.
    p.to = {{"Ann\r\nBcc: x", "ann@example.com"}, {"Bob \"Q\" <x@evil.example>", "bob@example.com"}};
    // The length 4 is needed because a plain C string would end at the NUL. The last byte, 0xFF,
    // can occur nowhere in UTF-8.
    p.body = "line\r\nBcc: y\n" + std::string("\0nul", 4) + "\n" + std::string(1200, 'w') + "\xff";
    const auto m = QzMailBuildMessage(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->find('\r'), std::string::npos);
    EXPECT_EQ(m->find('\0'), std::string::npos);
    const auto lines = headerLines(*m);
    EXPECT_EQ(countStarting(lines, "Subject: "), 1);
    EXPECT_EQ(countStarting(lines, "To: "), 1);
    EXPECT_EQ(countStarting(lines, "Bcc"), 0);
    for (const auto& l : lines) {
        EXPECT_LE(l.size(), 78u) << l;
        // A header line is either a folded continuation, which starts with a blank, or has a name
        // and a colon; a piece of a split value would be neither.
        EXPECT_TRUE(l[0] == ' ' || l.find(": ") != std::string::npos) << l;
    }
    // The texts are kept, read back as a reader of encoded words reads them.
    std::string subject;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Subject: ", 0) == 0) {
            // 9 is the length of "Subject: ". Continuation lines keep their leading blank, which
            // decodeHeader drops between encoded words.
            subject = lines[i].substr(9);
            for (std::size_t j = i + 1; j < lines.size() && lines[j][0] == ' '; ++j) subject += lines[j];
        }
    // CR and LF each became one space, hence the two spaces before "Bcc".
    EXPECT_EQ(decodeHeader(subject), "QX90  Bcc: x Cartridge Low");
    // The body: the bare CR and the NUL are gone, the long line is cut, the bad byte replaced.
    const std::string body = m->substr(m->find("\n\n") + 2);
    EXPECT_EQ(body.find("line\nBcc: y\nnul\n"), 0u) << body.substr(0, 40);
    // The 1200 letters are cut at 998, the longest line a mail may have without its line end,
    // leaving 202 and then the three bytes of U+FFFD.
    EXPECT_NE(body.find(std::string(998, 'w') + "\n" + std::string(202, 'w') + "\xEF\xBF\xBD\n"), std::string::npos);
}

TEST(QzMail, NamesAndSubjectsOutsideASCIIAreEncodedWords) {
    auto p = parts();
    p.subject = "Cyan Patrone fast leer – bitte ersetzen, damit der Druck weitergehen kann, danke schön";
    p.to = {{"Zoë Ångström", "zoe@example.com"}};
    const auto m = QzMailBuildMessage(p);
    ASSERT_TRUE(m);
    const auto lines = headerLines(*m);
    std::string to, subject;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Picks the string that collects this header; any other header gives null and is passed
        // over.
        std::string* target = lines[i].rfind("To: ", 0) == 0 ? &to : lines[i].rfind("Subject: ", 0) == 0 ? &subject : nullptr;
        if (!target) continue;
        *target = lines[i].substr(lines[i].find(": ") + 2);
        for (std::size_t j = i + 1; j < lines.size() && lines[j][0] == ' '; ++j) *target += lines[j];
    }
    // Only the name is encoded: the decoded line still ends in the plain address, which must not
    // be inside an encoded word.
    EXPECT_EQ(to.rfind("=?UTF-8?B?", 0), 0u) << to;
    EXPECT_EQ(decodeHeader(to), "Zoë Ångström <zoe@example.com>");
    EXPECT_EQ(decodeHeader(subject), p.subject);
    for (const auto& l : lines) EXPECT_LE(l.size(), 78u) << l;
}
