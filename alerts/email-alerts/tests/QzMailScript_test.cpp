// The sendmail transport against a stand-in that records what it is given, and the mail
// application scripts as text.
#include "email-alerts/QzMailScript.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "EmailAppSupport.h"
#include "platform/foundation/UserDefaults.h"

namespace {

const std::string kFakeSendmail = EMAIL_TEST_DATA "/fake-sendmail";

// Read in binary, so the comparison with the golden file covers the line endings too.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QzMail lowMail() {
    QzMail mail;
    mail.subject = "Cyan Cartridge Low";
    // The line with a single dot would end the message for sendmail unless -i is given, so it must
    // come through as text.
    mail.content = "QX90 office\n\nCyan Cartridge Low\n.\nThe Cartridge is low on ink.";
    // The second name has a letter outside ASCII, which a header cannot carry as it stands.
    mail.recipients = platform::Array{platform::Dictionary{{"Name", "Ann Lee"}, {"EmailID", "ann@example.com"}},
                                      platform::Dictionary{{"Name", "Boë Quinn"}, {"EmailID", "bo@example.org"}}};
    return mail;
}

class Sendmail : public ::testing::Test {
protected:
    void SetUp() override {
        out = home.path() + "/out";
        ::mkdir(out.c_str(), 0700);
        ::setenv("FAKE_SENDMAIL_OUT", out.c_str(), 1);
        ::unsetenv("FAKE_SENDMAIL_STATUS");
    }
    // The stand-in's one run, as a path without extension.
    std::string onlyRun() const {
        std::string found;
        // The file name less ".args" is the common stem of one run's files, so callers add ".args"
        // or ".stdin" to it.
        for (const auto& e : std::filesystem::directory_iterator(out))
            if (e.path().extension() == ".args") found = (e.path().parent_path() / e.path().stem()).string();
        // The count is checked because the loop above keeps just the last match, which would hide
        // a second run.
        EXPECT_EQ(email_test::filesEndingIn(out, ".args"), 1u);
        return found;
    }
    email_test::PrivateHome home;
    std::string out;
};

}  // namespace

TEST_F(Sendmail, RecipientsComeAfterTheEndOfOptionsAndTheMessageMatchesItsGolden) {
    QzMailScript script(kFakeSendmail, "alerts@example.com");
    // The date and the message identifier would differ from run to run, so they are fixed before a
    // comparison with a stored file is possible.
    script.setStampsForTesting("Sun, 27 Dec 2026 11:00:00 +0000", "<1798369200.0123456789abcdef@example.com>");
    QzMail mail = lowMail();
    platform::Dictionary eve;  // an address that would read as an option
    eve.set("Name", "Eve");
    eve.set("EmailID", "-oQx/tmp/x");
    mail.recipients.emplace_back(std::move(eve));
    // One refused address does not fail the mail: it is dropped and the other two are still
    // served.
    ASSERT_TRUE(script.send(mail));
    const std::string run = onlyRun();
    // The "--" ends the options, so whatever follows can only be read as an address.
    EXPECT_EQ(readFile(run + ".args"), "-i\n--\nann@example.com\nbo@example.org\n");
    EXPECT_EQ(readFile(run + ".stdin"), readFile(EMAIL_TEST_DATA "/low-mail.golden"));
}

TEST_F(Sendmail, FailuresAreReportedAsSuch) {
    ::setenv("FAKE_SENDMAIL_STATUS", "75", 1);
    EXPECT_FALSE(QzMailScript(kFakeSendmail, "alerts@example.com").send(lowMail()));
    ::unsetenv("FAKE_SENDMAIL_STATUS");
    // No mail program, one that is not executable, a relative path, a folder.
    const std::string plain = home.path() + "/plain";
    // A valid script, but created without the execute permission, so only that permission is
    // tested.
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    // The folder is the subtle one: it has the execute permission as well, so a check of
    // permissions alone would accept it. The status was cleared above, so a failure here comes
    // from the path.
    for (const std::string& path : {home.path() + "/missing", plain, std::string("fake-sendmail"), home.path()}) {
        QzMailScript script(path, "alerts@example.com");
        EXPECT_FALSE(script.hasMailApplication()) << path;
        EXPECT_FALSE(script.send(lowMail())) << path;
    }
    // Every recipient refused: nothing is started.
    QzMail refused = lowMail();
    refused.recipients = platform::Array{platform::Dictionary{{"Name", "Eve"}, {"EmailID", "-oQx"}}};
    EXPECT_FALSE(QzMailScript(kFakeSendmail, "alerts@example.com").send(refused));
    EXPECT_EQ(email_test::filesEndingIn(out, ".args"), 1u);  // the failing run's only
}

TEST_F(Sendmail, SettingsComeFromTheDefaultsDomain) {
    const std::string domain = "com.orvane.events.emailalerts.scripttest";
    {
        // With one argument the constructor takes a defaults domain; with two it takes the program
        // and the sender. The domain is still empty here, so the built-in values must show.
        QzMailScript script(domain);
        EXPECT_EQ(script.sendmailPath(), "/usr/sbin/sendmail");
        EXPECT_NE(script.from().find('@'), std::string::npos);
    }
    platform::UserDefaults defaults(domain);
    ASSERT_TRUE(defaults.setObject(kQzSendmailPathKey, platform::Value(kFakeSendmail)));
    ASSERT_TRUE(defaults.setObject(kQzMailFromKey, platform::Value("printer@example.com")));
    // A new script is built because the keys were set after the first one was made.
    QzMailScript script(domain);
    EXPECT_EQ(script.sendmailPath(), kFakeSendmail);
    EXPECT_EQ(script.from(), "printer@example.com");
    // A sender that begins with a dash would read as an option, so it must not be taken over even
    // though it was stored.
    ASSERT_TRUE(defaults.setObject(kQzMailFromKey, platform::Value("-oQx")));
    EXPECT_NE(QzMailScript(domain).from(), "-oQx");
}

TEST(QzMailScriptText, TheThreeApplicationsAndTheQuotingRule) {
    QzMail mail;
    mail.subject = "Cyan \"Low\"";
    mail.content = "line one\nline \\two";
    // The first name has quotes inside it and there are three entries, so both the quoting and the
    // commas of the lists are covered.
    mail.recipients = platform::Array{platform::Dictionary{{"Name", "Ann \"A\" Lee"}, {"EmailID", "ann@example.com"}},
                                      platform::Dictionary{{"Name", "Bo"}, {"EmailID", "bo@example.org"}},
                                      platform::Dictionary{{"Name", "Cy"}, {"EmailID", "cy@example.net"}}};
    const auto apple = QzMailScript::scriptForMail(mail, "Mail");
    ASSERT_TRUE(apple);
    // A quote becomes \" and a backslash becomes \\, while a line break stays as it is inside the
    // quoted text; the C++ literal doubles each of these once more. The names and addresses are
    // two lists read with one index, so they must have the same length and order.
    EXPECT_EQ(*apple,
              "tell application \"Mail\"\n"
              "set theMessage to make new outgoing message\n"
              "set MessageFont to \"Lucida Grande\"\n"
              "set MessageFontSize to 13\n"
              "tell theMessage\n"
              "set subject to \"Cyan \\\"Low\\\"\"\n"
              "set content to \"line one\nline \\\\two\"\n"
              "set font of content to MessageFont\n"
              "set size of content to MessageFontSize\n"
              "end tell\n"
              "tell theMessage\n"
              "set recipientsList to {\"Ann \\\"A\\\" Lee\",\"Bo\",\"Cy\"}\n"
              "set addressList to {\"ann@example.com\",\"bo@example.org\",\"cy@example.net\"}\n"
              "repeat with i from 1 to number of items in recipientsList\n"
              "set names to item i of recipientsList\n"
              "set addres to item i of addressList\n"
              "make new to recipient at end of to recipients with properties {name:names, address:addres}\n"
              "end repeat\n"
              "end tell\n"
              "send theMessage\n"
              "end tell");
    const auto entourage = QzMailScript::scriptForMail(mail, "Microsoft Entourage");
    ASSERT_TRUE(entourage);
    // Here the body is HTML: each line break turns into <br>, while the backslash is still doubled
    // for the script's quoting.
    EXPECT_NE(entourage->find("set theBody to \"<html><body>line one<br>line \\\\two</body></html>\"\n"), std::string::npos);
    EXPECT_NE(entourage->find("set addressList to {\"ann@example.com\",\"bo@example.org\",\"cy@example.net\"}\n"),
              std::string::npos);
    EXPECT_EQ(std::count(entourage->begin(), entourage->end(), '\n'), 13);
    const auto outlook = QzMailScript::scriptForMail(mail, "Microsoft Outlook");
    ASSERT_TRUE(outlook);
    EXPECT_EQ(outlook->substr(0, outlook->find('\n')), "tell application \"Microsoft Outlook\"");
    EXPECT_NE(outlook->find("<br>"), std::string::npos);
    EXPECT_EQ(std::count(outlook->begin(), outlook->end(), '\n'), 12);
    // Nine characters are the line break and the eight of "end tell". As no line break follows
    // them, the 12 counted above mean 13 lines.
    EXPECT_EQ(outlook->substr(outlook->size() - 9), "\nend tell");

    // An application the method does not know gives no script, and neither does a known one once
    // the recipients are gone.
    EXPECT_FALSE(QzMailScript::scriptForMail(mail, "Thunderbird"));
    mail.recipients.clear();
    EXPECT_FALSE(QzMailScript::scriptForMail(mail, "Mail"));
}
