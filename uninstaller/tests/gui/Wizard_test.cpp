// labels: gui
// The wizard offscreen: its pages from the bundle, the uninstall page against stand-in pkexec
// programs that speak the progress protocol over the loopback port, and its screenshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "AppDelegate.h"
#include "PageInformation.h"
#include "PageUninstall.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

namespace fs = std::filesystem;
using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;

namespace {

// The doubled backslash keeps a literal \n in the text, which the scripts' printf turns into a
// line end, so the text must hold no single quote and no percent sign. The preflight announces 10
// files and 30 folders, 40 items. With the files stage ended, 10 of 40 are done, which is the 25 %
// the tests wait for. There is no DONE line; a test that wants completion appends it.
const char* kStages =
    "I, [2026-12-27T07:35:47.123456 #42]  INFO -- : PREFLIGHT: FILES: 10\\n"
    "I, [2026-12-27T07:35:47.123456 #42]  INFO -- : PREFLIGHT: FOLDERS: 30\\n"
    "I, [2026-12-27T07:35:47.123456 #42]  INFO -- : EXECUTE: FILES: START\\n"
    "I, [2026-12-27T07:35:47.123456 #42]  INFO -- : EXECUTE: FILES: 5\\n"
    "I, [2026-12-27T07:35:47.123456 #42]  INFO -- : EXECUTE: FILES: END\\n";

std::shared_ptr<platform::Bundle> buildBundle() { return platform::Bundle::open(UNINSTALLER_BUNDLE); }

// Each test writes a small script as the pkexec program, builds the wizard around it with
// makeWizard, and presses Next through runUninstallPage. The script's lines and exit status then
// decide which page the wizard ends on. Callbacks into the fixture record alerts and termination,
// so no dialog blocks the run and the test process does not quit.
class WizardTest : public testing::Test {
protected:
    void SetUp() override {
        // The quotes and the space are deliberate: every script path below carries them, so a path
        // that is split or badly quoted on its way to the program makes the tests fail. mkdtemp
        // replaces the XXXXXX in place, hence the writable string.
        std::string templ = testing::TempDir() + "wizard 'w\" XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The wizard goes before the directory that holds the scripts it was given.
        delegate_.reset();
        std::error_code ec;
        // With the error_code overload a failed clean-up does not throw out of TearDown.
        fs::remove_all(dir_, ec);
    }
    // A stand-in pkexec that sends lines to the port it is given, then ends with status.
    std::string standIn(const std::string& lines, int status, const std::string& before = "") {
        // The counter gives each script of a looping test its own file, so a later case does not
        // rewrite an earlier case's script.
        const std::string path = dir_ + "/pkexec " + std::to_string(++count_);
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is made executable and run. It needs bash, because /dev/tcp is a bash
        // feature and not a real device. If the connection cannot be opened, the script ends with
        // status 9 whatever status was asked for.
        std::ofstream(path) << "#!/bin/bash\n"
                            << before << "\n"
                            << "for a; do case $a in --port=*) port=${a#--port=};; esac; done\n"
                            << "exec 3<>/dev/tcp/127.0.0.1/$port || exit 9\n"
                            << "printf '" << lines << "' >&3\n"
                            // As orvane-admin does: the end stays open until the reader closes its own.
                            << "timeout 1 cat <&3 >/dev/null\n"
                            << "exit " << status << "\n";
        // A file made by ofstream has no execute permission, and without it the script could not
        // be started.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Sends the first stage's lines, then stays a while (the page stays up).
    std::string slowStandIn() {
        // No DONE is sent, and the five seconds of sleep are the time a test has to look at the
        // page in mid-run.
        const std::string path = dir_ + "/pkexec slow";
        std::ofstream(path) << "#!/bin/bash\nfor a; do case $a in --port=*) port=${a#--port=};; esac; done\n"
                            << "exec 3<>/dev/tcp/127.0.0.1/$port || exit 9\nprintf '" << kStages << "' >&3\n"
                            << "sleep 5\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // The wizard on the build tree's bundle, the uninstall page given pkexec.
    void makeWizard(const std::string& pkexec, std::shared_ptr<platform::Bundle> bundle = buildBundle()) {
        // A looping test calls this once per case: the new delegate replaces and destroys the
        // previous one, while alerts_ and terminated_ keep their contents and must be reset by the
        // test.
        delegate_ = std::make_unique<AppDelegate>(std::move(bundle));
        delegate_->setTerminator([this] { ++terminated_; });
        // Installed before awakeFromNib, like the terminator. pkexec is captured by value because
        // the callback outlives this call's argument. Pages of other classes pass through
        // untouched.
        delegate_->setPageConfigurator([this, pkexec](Page& page) {
            if (auto* u = dynamic_cast<PageUninstall*>(&page)) {
                u->setPkexec(pkexec);
                u->setAlertPresenter([this](const QString& m, const QString& i) {
                    // Both texts are joined into one entry, so the size of alerts_ is the number
                    // of alerts and a search covers either text.
                    alerts_.push_back((m + " | " + i).toStdString());
                });
            }
        });
        delegate_->awakeFromNib();
        delegate_->window()->show();
    }
    // Holds only for a bundle whose second page is the uninstall page: at() throws when there are
    // fewer pages, and the cast gives null for another class.
    PageUninstall* uninstallPage() const {
        return dynamic_cast<PageUninstall*>(delegate_->pageControllers().at(1).get());
    }
    // From the information page to the uninstall page, and on until it completed.
    void runUninstallPage() {
        // A failed ASSERT leaves only this helper, not the calling test, so the caller's own
        // checks still run afterwards.
        ASSERT_EQ(delegate_->currentPageIndex(), 0u);
        delegate_->onNextButton();
        // The page may start and end within one pass of the event loop.
        ASSERT_TRUE(waitUntil([&] { return uninstallPage()->runner() && !uninstallPage()->hasPendingCompletion(); }, 10));
        // Keeps the event loop turning a little longer, so that work queued by the completion can
        // run before the caller looks at the page index and the alerts.
        spinFor(0.1);
    }

    std::string dir_;
    int count_ = 0;
    // Counts the calls of the terminator, which stands in for quitting the application.
    int terminated_ = 0;
    std::vector<std::string> alerts_;
    // Declared last and so destroyed first: its callbacks capture the fixture and write to the
    // members above.
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace

TEST_F(WizardTest, PagesStepsAndTheInformationDocument) {
    makeWizard("/bin/false");
    const auto& pages = delegate_->pageControllers();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(delegate_->stepsMatrix()->count(), 3);
    EXPECT_EQ(delegate_->stepsMatrix()->item(1)->text(), QStringLiteral("Uninstall"));
    // The list only displays the steps; an enabled item would suggest that the user can jump to a
    // page.
    EXPECT_FALSE(delegate_->stepsMatrix()->item(0)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(delegate_->stepsMatrix()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(delegate_->stepsMatrix()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(delegate_->nextButton()->text(), QStringLiteral("Uninstall"));
    EXPECT_EQ(delegate_->stepTitle()->text(), QStringLiteral("Remove the QX90 software"));
    auto* info = dynamic_cast<PageInformation*>(pages[0].get());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->rtfView()->toPlainText().contains(QStringLiteral("/var/lib/orvane")));
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(delegate_->window(), "docs/images/uninstaller-info.png"));
}

TEST_F(WizardTest, StagesDriveTheBarAndTheScreenshotAtAQuarter) {
    makeWizard(slowStandIn());
    delegate_->onNextButton();
    ASSERT_TRUE(waitUntil([&] { return delegate_->currentPageIndex() == 1; }));
    PageUninstall* page = uninstallPage();
    EXPECT_FALSE(delegate_->nextButton()->isEnabled());
    // Reached with the FILES: END line; the 5 files reported before it would be only 5 of 40.
    ASSERT_TRUE(waitUntil([&] { return page->progressPercentsComplete() == 25; }));
    EXPECT_EQ(page->progressIndicator()->value(), 25);
    EXPECT_EQ(page->progressStatus(), QStringLiteral("Removing files…"));
    // The page's own table, line by line, on the bar.
    const struct {
        const char* line;
        int percent;
    } lines[] = {
        {"INFO -- : EXECUTE: FOLDERS: START", 25},
        {"INFO -- : EXECUTE: FOLDERS: 10", 50},
        {"INFO -- : EXECUTE: FOLDERS: 90", 100},
    };
    for (const auto& l : lines) {
        // Fed straight to the page, past the socket, while the slow script keeps the run alive.
        // With the 10 files done, 10 folders make 20 of 40, or 50 %. 90 folders would make 100 of
        // 40, and the bar stops at 100.
        page->handleProgressReport(QString::fromUtf8(l.line));
        EXPECT_EQ(page->progressIndicator()->value(), l.percent) << l.line;
    }
}

TEST_F(WizardTest, TheQuarterScreenshot) {
    // Lines arrive and the program stays: the page is drawn at 25 % for the screenshot.
    makeWizard(slowStandIn());
    delegate_->onNextButton();
    ASSERT_TRUE(waitUntil([&] { return delegate_->currentPageIndex() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return uninstallPage()->progressPercentsComplete() == 25; }));
    // Qt creates a close event as accepted, so finding it not accepted below shows that the window
    // refused it.
    QCloseEvent close;
    QApplication::sendEvent(delegate_->window(), &close);
    EXPECT_FALSE(close.isAccepted()) << "no closing while the removal runs";
    EXPECT_TRUE(delegate_->window()->isVisible());
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(delegate_->window(), "docs/images/uninstaller.png"));
}

// Completion needs both the DONE line and exit status 0. Each failing case lacks at least one of
// them and must lead back to page 0 with exactly one alert.
TEST_F(WizardTest, OnlyDoneAndExitZeroComplete) {
    const struct {
        const char* name;
        std::string lines;
        int status;
        std::size_t page;  // where the wizard stands after
        bool alert;
    } cases[] = {
        {"DONE and 0", std::string(kStages) + "DONE\\n", 0, 2, false},
        {"DONE, then more, and 0", std::string(kStages) + "DONE\\nlate\\n", 0, 2, false},
        {"end of stream without DONE", kStages, 0, 0, true},
        {"DONE but 1", std::string(kStages) + "DONE\\n", 1, 0, true},
        {"nothing and 1", "", 1, 0, true},
    };
    for (const auto& c : cases) {
        alerts_.clear();
        makeWizard(standIn(c.lines, c.status));
        runUninstallPage();
        EXPECT_EQ(delegate_->currentPageIndex(), c.page) << c.name;
        EXPECT_EQ(alerts_.size(), c.alert ? 1u : 0u) << c.name;
        EXPECT_EQ(terminated_, 0) << c.name;
        if (c.page == 2) {
            // DONE does not move the bar: the last stage reported was the files', so the value
            // stays at 10 of 40.
            EXPECT_EQ(uninstallPage()->progressPercentsComplete(), 25) << c.name;
            // Next on the last page, an information page, ends the application.
            EXPECT_TRUE(delegate_->nextButton()->isEnabled());
            delegate_->onNextButton();
            EXPECT_TRUE(waitUntil([&] { return terminated_ == 1; })) << c.name;
            // The counter outlives the wizard, and the next case expects to find it at 0.
            terminated_ = 0;
        }
    }
}

TEST_F(WizardTest, DismissedGoesBackSilentlyAndOtherRefusalsWithAnAlert) {
    const struct {
        const char* name;
        std::string body;
        bool alert;
    } cases[] = {
        {"dismissed (126)", "exit 126", false},
        {"not obtained (127)", "exit 127", true},
        {"not started at all", "", true},
    };
    for (const auto& c : cases) {
        alerts_.clear();
        std::string path = dir_ + "/none";
        // An empty body writes no file, so the path names nothing and the program cannot be
        // started at all.
        if (!c.body.empty()) {
            path = dir_ + "/pkexec " + std::to_string(++count_);
            std::ofstream(path) << "#!/bin/sh\n" << c.body << "\n";
            fs::permissions(path, fs::perms::owner_all);
        }
        makeWizard(path);
        runUninstallPage();
        EXPECT_EQ(delegate_->currentPageIndex(), 0u) << c.name;
        EXPECT_EQ(alerts_.size(), c.alert ? 1u : 0u) << c.name;
    }
}

TEST_F(WizardTest, SilenceEndsThePageAfterTheScaledMinute) {
    platform::TestClock::ScopedScale fast(0.01);  // 60 s → 0.6 s
    const std::string path = dir_ + "/pkexec silent";
    // The script neither connects nor prints, and its 3 s outlast the scaled limit of 0.6 s, so
    // the silence ends the page before the script's exit can.
    std::ofstream(path) << "#!/bin/sh\nsleep 3\n";
    fs::permissions(path, fs::perms::owner_all);
    makeWizard(path);
    runUninstallPage();
    EXPECT_EQ(delegate_->currentPageIndex(), 0u);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_NE(alerts_[0].find("no progress"), std::string::npos) << alerts_[0];
}

TEST_F(WizardTest, AnIntruderWhoConnectsFirstIsNotRead) {
    // Expecting root's run while the stand-in runs as us (unprivileged) or as 65534 (root):
    // the stand-in's "DONE" comes from the wrong uid, so the page never sees it.
    if (::geteuid() != 0) GTEST_SKIP() << "a peer of another uid needs setpriv as root; the listener tests cover it";
    platform::TestClock::ScopedScale fast(0.01);
    const std::string path = dir_ + "/pkexec intruder";
    // The inner bash connects under uid 65534 and sends DONE, while the outer script ends with 0.
    // The exit status alone would therefore allow completion, and only the ignored DONE keeps the
    // wizard off the last page.
    std::ofstream(path) << "#!/bin/bash\nfor a; do case $a in --port=*) port=${a#--port=};; esac; done\n"
                        << "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/bash -c "
                        << "\"exec 3<>/dev/tcp/127.0.0.1/$port; printf 'DONE\\n' >&3; sleep 1\"\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
    makeWizard(path);
    // The stand-in's own uid is root here, so make the page expect root: a real pkexec's run.
    uninstallPage()->setPkexec(path);
    runUninstallPage();
    EXPECT_EQ(delegate_->currentPageIndex(), 0u) << "the forged DONE did not complete the page";
    EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(WizardTest, AnEmptyStepListShowsNoPage) {
    fs::create_directories(dir_ + "/Empty/Contents");
    std::ofstream(dir_ + "/Empty/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>stepControllerDescriptions</key>"
           "<array/></dict></plist>";
    makeWizard("/bin/false", platform::Bundle::open(dir_ + "/Empty"));
    EXPECT_TRUE(delegate_->pageControllers().empty());
    EXPECT_EQ(delegate_->stepsMatrix()->count(), 0);
    EXPECT_FALSE(delegate_->currentPage());
    EXPECT_FALSE(delegate_->nextButton()->isEnabled());
    // Called directly, since a disabled button would not deliver a click; with no page there is
    // nothing to advance to and nothing to end.
    delegate_->onNextButton();
    EXPECT_EQ(terminated_, 0);
}

TEST_F(WizardTest, UnknownClassesAndUnreadableDocumentsAreHandled) {
    fs::create_directories(dir_ + "/Odd/Contents/Resources");
    // Four entries, of which one may become a page: an unknown class, a known class that is no
    // page, and a plain string are skipped. The fourth is kept, but its document name climbs out
    // of the resources folder, so its text stays empty.
    std::ofstream(dir_ + "/Odd/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>stepControllerDescriptions</key><array>"
           "<dict><key>class-name</key><string>NoSuchPage</string></dict>"
           "<dict><key>class-name</key><string>AppDelegate</string></dict>"
           "<string>not a dictionary</string>"
           "<dict><key>class-name</key><string>PageInformation</string>"
           "<key>rtf-file-name</key><string>../../../etc/passwd</string></dict>"
           "</array></dict></plist>";
    makeWizard("/bin/false", platform::Bundle::open(dir_ + "/Odd"));
    ASSERT_EQ(delegate_->pageControllers().size(), 1u);
    auto* info = dynamic_cast<PageInformation*>(delegate_->pageControllers()[0].get());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->rtfView()->toPlainText().isEmpty()) << "a name, never a path";
    // The one page left is also the last, so Next ends the application instead of advancing.
    delegate_->onNextButton();
    EXPECT_TRUE(waitUntil([&] { return terminated_ == 1; })) << "Next on the last information page quits";
}

TEST_F(WizardTest, TheReasonIsShownInASheetOfTheWindow) {
    // Built by hand because makeWizard installs an alert presenter, which would take the reason
    // before a sheet could show it.
    delegate_ = std::make_unique<AppDelegate>(buildBundle());
    delegate_->setTerminator([this] { ++terminated_; });
    const std::string pkexec = standIn("", 1);
    delegate_->setPageConfigurator([pkexec](Page& page) {
        if (auto* u = dynamic_cast<PageUninstall*>(&page)) u->setPkexec(pkexec);
    });
    delegate_->awakeFromNib();
    delegate_->window()->show();
    runUninstallPage();
    EXPECT_EQ(delegate_->currentPageIndex(), 0u);
    QDialog* sheet = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        // Searching the window's own children also proves that the dialog belongs to the window; a
        // dialog without that parent would not be found.
        for (QDialog* d : delegate_->window()->findChildren<QDialog*>())
            if (d->isVisible()) sheet = d;
        return sheet != nullptr;
    }));
    ASSERT_TRUE(sheet);
    bool found = false;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        found = found || label->text().contains(QStringLiteral("ended before it was complete"));
    EXPECT_TRUE(found);
}

TEST_F(WizardTest, WithoutAListenerTheProgressComesOverTheErrorPipe) {
    // The port the page asks for is taken, so it cannot listen and starts without --port.
    std::uint16_t taken = 0;
    // The socket stays open until the page has finished, which keeps the port occupied for the
    // whole run.
    const int blocker = listeningSocketOnLocalPort(&taken);
    ASSERT_GE(blocker, 0);
    const std::string argv = dir_ + "/argv";
    const std::string path = dir_ + "/pkexec pipe";
    // printf repeats its format for each argument, so the file holds every argument followed by a
    // bar. The path is quoted for the shell because the directory name contains quotes and a
    // space. The progress lines go to standard error, the only channel left.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" > " << quotedForShell(argv) << "\nprintf '" << kStages
                        << "DONE\\n' >&2\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
    makeWizard(path);
    // Must come after makeWizard, which creates the page, and before Next, which starts the run.
    uninstallPage()->setListeningPort(taken);
    runUninstallPage();
    ::close(blocker);
    EXPECT_EQ(delegate_->currentPageIndex(), 2u);
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(uninstallPage()->progressPercentsComplete(), 25);
    std::ifstream in(argv);
    // Comparing the whole text shows that the tool's path and "uninstall" were the only arguments,
    // so no --port was passed.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
              platform::security::AdministratorRights::toolPath() + "|uninstall|");
}
