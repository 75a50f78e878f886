// labels: e2e
// msmtp as the sendmail program, against an SMTP sink on 127.0.0.1 that takes mail only over
// STARTTLS with a certificate of a test CA: the headers arrive in their order with the body,
// and a 550 answer undoes the mail's record so the next low is mailed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "EmailAppSupport.h"
#include "platform/foundation/Process.h"

using email_test::AppFixture;

namespace {

// Runs the app delegate with msmtp as its mail program, from the URL of an added event to the
// files the sink writes. SetUp works in a chain: certificates first, then the sink that needs
// them, then the port the sink reports, then the msmtp settings that need the port. Each test
// hands over a URL, runs the loop until the termination count rises, and then compares the sink's
// files with the manager's records. TearDown puts HOME back and ends the sink.
const char* kMsmtp = "/usr/bin/msmtp";
const char* kPython = "/usr/bin/python3";

// A file that is missing gives an empty string, which the port loop and the checks below use as
// the sign that nothing was written yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True only if the program was started and its wait gave 0; a failed wait counts as 1, so as a
// failure.
bool run(const std::vector<std::string>& argv) {
    const auto pid = platform::process::spawn(argv[0], argv);
    return pid && platform::process::wait(*pid).value_or(1) == 0;
}

class Msmtp : public ::testing::Test, public AppFixture {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once, but TearDown still runs. It must therefore cope with a sink
        // that was never started and a HOME that was never changed.
        for (const char* tool : {kMsmtp, kPython, "/usr/bin/certtool"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
        if (!run({kPython, "-c", "import aiosmtpd"})) GTEST_SKIP() << "python3-aiosmtpd is not installed";
        const std::string d = home.path();
        // The stream is a temporary that is closed at the end of the statement, so the template is
        // complete on disk before certtool reads it.
        std::ofstream(d + "/ca.tmpl") << "cn = Test CA\nca\ncert_signing_key\nexpiration_days = 2\n";
        // The address in the certificate has to be the host in the msmtp settings below, or the
        // check of the server's name would fail.
        std::ofstream(d + "/server.tmpl")
            << "cn = 127.0.0.1\nip_address = 127.0.0.1\ntls_www_server\nencryption_key\nsigning_key\nexpiration_days = 2\n";
        // The order is forced by the inputs: the CA's key signs its own certificate, and both are
        // then needed to sign the server's.
        ASSERT_TRUE(run({"/usr/bin/certtool", "--generate-privkey", "--outfile", d + "/ca.key"}));
        ASSERT_TRUE(run({"/usr/bin/certtool", "--generate-self-signed", "--load-privkey", d + "/ca.key", "--template",
                         d + "/ca.tmpl", "--outfile", d + "/ca.pem"}));
        ASSERT_TRUE(run({"/usr/bin/certtool", "--generate-privkey", "--outfile", d + "/server.key"}));
        ASSERT_TRUE(run({"/usr/bin/certtool", "--generate-certificate", "--load-privkey", d + "/server.key",
                         "--load-ca-certificate", d + "/ca.pem", "--load-ca-privkey", d + "/ca.key", "--template",
                         d + "/server.tmpl", "--outfile", d + "/server.pem"}));
        // Never the user's ~/.msmtprc, which msmtp would read first.
        if (const char* h = std::getenv("HOME")) oldHome = h;
        ::setenv("HOME", d.c_str(), 1);
        sink = home.path() + "/sink";
        ::mkdir(sink.c_str(), 0700);
        platform::process::SpawnOptions quiet;
        // The last argument is the file in which the sink leaves its port; the spawn returns
        // without waiting for that.
        sinkPid = platform::process::spawn(kPython, {kPython, EMAIL_TEST_DATA "/smtp-sink.py", d + "/server.pem",
                                                     d + "/server.key", sink, d + "/port"},
                                           quiet);
        ASSERT_TRUE(sinkPid);
        std::string port;
        // Up to 300 rounds of 50 ms, so about 15 seconds, ending as soon as the file has content.
        for (int i = 0; i < 300 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            port = readFile(d + "/port");
        }
        ASSERT_FALSE(port.empty()) << "the SMTP sink did not start";
        // msmtp's own settings, where it looks for them under XDG_CONFIG_HOME.
        const std::string config = d + "/config/msmtp";
        std::filesystem::create_directories(config);
        // The trust file is the test CA's certificate; no system CA would vouch for the sink.
        std::ofstream(config + "/config") << "defaults\ntls on\ntls_starttls on\ntls_trust_file " << d << "/ca.pem\n"
                                          << "account default\nhost 127.0.0.1\nport " << port
                                          << "\nfrom alerts@example.com\nauth off\n";
        ::chmod((config + "/config").c_str(), 0600);
    }
    void TearDown() override {
        if (!oldHome.empty()) ::setenv("HOME", oldHome.c_str(), 1);
        // The wait after the signal collects the child, so no sink outlives its test.
        if (sinkPid) {
            ::kill(*sinkPid, SIGTERM);
            (void)platform::process::wait(*sinkPid);
        }
    }
    QzEmailAlertAppDelegate::Options msmtpOptions() {
        auto o = options();
        // Only the transport is exchanged; the rest of the fixture's options stays, its recipient
        // included.
        o.manager.script = std::make_shared<QzMailScript>(std::string(kMsmtp), "alerts@example.com");
        return o;
    }
    std::string sink, oldHome;
    std::optional<pid_t> sinkPid;
};

}  // namespace

TEST_F(Msmtp, TheHeadersArriveInOrderWithTheBodyOverSTARTTLS) {
    QzEmailAlertAppDelegate app(msmtpOptions());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
    ASSERT_TRUE(email_test::runUntil([&] { return terminations == 1; }, 60));
    const std::string mail = readFile(sink + "/0.eml");
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(readFile(sink + "/0.tls"), "yes\n");
    EXPECT_EQ(readFile(sink + "/0.rcpt"), "ann@example.com\n");
    std::vector<std::string> names;
    std::istringstream in(mail);
    std::string line;
    // The headers end at the first empty line, which reads as "\r" when lines end in CRLF. Lines
    // that begin with a blank continue a folded header and give no name.
    while (std::getline(in, line) && line != "\r" && !line.empty())
        if (line[0] != ' ') names.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                               "Content-Type", "Content-Transfer-Encoding"}));
    EXPECT_NE(mail.find("Subject: Cyan Cartridge Low"), std::string::npos);
    // The newline in front keeps this from matching the Subject header, where the same words
    // follow "Subject: ".
    EXPECT_NE(mail.find("\nCyan Cartridge Low"), std::string::npos);  // in the body
    EXPECT_EQ(app.mailManager()->recordsForDevice("SN1").size(), 1u);
}

TEST_F(Msmtp, ARefusedMailIsUndoneAndTheNextLowIsMailed) {
    // The file only has to exist; its content is empty. It must be there before the mail is sent.
    std::ofstream(sink + "/refuse") << "";
    {
        QzEmailAlertAppDelegate app(msmtpOptions());
        ASSERT_TRUE(app.applicationWillFinishLaunching());
        app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
        ASSERT_TRUE(email_test::runUntil([&] { return terminations == 1; }, 60));
        EXPECT_TRUE(app.mailManager()->recordsForDevice("SN1").empty());
    }
    // The first app is destroyed by now, so the second one can know of the refused mail only
    // through what was stored.
    std::filesystem::remove(sink + "/refuse");
    QzEmailAlertAppDelegate app(msmtpOptions());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
    // The mail is still under way when the URL handler returns, so the result can be checked only
    // after the loop has run.
    EXPECT_EQ(app.pendingMailCount(), 1u);
    // The fixture's counter goes on across both apps, so the second end is number 2.
    ASSERT_TRUE(email_test::runUntil([&] { return terminations == 2; }, 60));
    EXPECT_FALSE(readFile(sink + "/0.eml").empty());
    EXPECT_EQ(app.mailManager()->recordsForDevice("SN1").size(), 1u);
}
