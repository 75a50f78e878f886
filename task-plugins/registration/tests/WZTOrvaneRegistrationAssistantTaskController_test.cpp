// labels: gui
// The registration task on the offscreen platform against a local HTTPS server with a CA of the
// test run: the body as sent, the answers, failures, cancelling, the task as a step of the
// set-up assistant, the checks of the first screen, and the screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "RegistrationRequest.h"
#include "RegistrationTestSupport.h"
#include "WZTOrvaneRegistrationAssistantTaskController.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTFileLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using registrationtest::HttpsServer;
using registrationtest::TestPKI;
using Task = WZTOrvaneRegistrationAssistantTaskController;

namespace {

// Made on first use and shared by the whole program, so the server certificate and the CA file
// below belong together and the keys are generated once.
const TestPKI& pki() {
    static const TestPKI made;
    return made;
}

// Writes the CA to disk once, as the setting takes a file path. The blank in its name goes through
// the setting as well.
std::string caFile() {
    static const std::string path = [] {
        const std::string p = registrationtest::privateHome() + "/test ca.pem";
        registrationtest::writeFile(p, pki().caPem);
        return p;
    }();
    return path;
}

// Writes to the defaults domain the task is named by. One test calls this between two sends of the
// same task, so the settings have to be read afresh for each request. An empty ca stands for the
// system's trust store.
void setEndpoint(const std::string& url, const std::string& ca) {
    platform::UserDefaults defaults{std::string(kWZTRegistrationBundleIdentifier)};
    ASSERT_TRUE(defaults.setObject(kWZTRegistrationEndpointKey, url));
    ASSERT_TRUE(defaults.setObject(kWZTRegistrationCAFileKey, ca));
}

// Holds one task inside a plain window, as the utility would show it, with helpers that type, send
// and close sheets. Tests of the assistant start from the same task but move it into the
// assistant's window through launchAssistant().
class RegistrationTask : public ::testing::Test {
protected:
    // The private home is set up first, so that the log path asked for next lies inside it.
    static void SetUpTestSuite() {
        registrationtest::privateHome();
        // The file log is on while its file exists.
        registrationtest::writeFile(WZTFileLogPath(), "");
    }

    void SetUp() override {
        // Built directly rather than through the class registry, but still in two phases:
        // construction, then the connection, which may be null.
        task = std::make_shared<Task>();
        ASSERT_TRUE(task->initWithPrinterConnection(nullptr));
        // Counts how often the task leaves itself. Tests expect 1 after a success in the utility
        // and 0 after a failure, a cancel or a success in the assistant.
        QObject::connect(task.get(), &Task::taskDidExit, [this] { ++exits; });
        window.resize(640, 520);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view becomes a child of this window, so the task's sheets are looked up on the
        // window's SheetHost.
        layout->addWidget(task->taskView());
    }

    // The window is shown first because isVisible() is false for a widget whose window is hidden,
    // and several tests rely on it. The two calls keep the order of the task contract.
    void activate() {
        window.show();
        task->taskWillBecameActive();
        task->taskDidBecameActive();
    }

    // Finds a widget by object name and type, so the tests depend on the names the view gives its
    // widgets. A renamed widget fails here with the name that was looked for.
    template <class W>
    W* field(const char* name) {
        auto* w = task->taskView()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }

    // Gives each mandatory field a valid value: the address has its "@" and ".", the serial number
    // exactly ten characters. The second address line stays empty on purpose for the body check.
    // State and country are typed, not picked from the list.
    void fillFirstScreen() {
        field<QLineEdit>("firstNameTextField")->setText("Zoë");
        field<QLineEdit>("lastNameTextField")->setText("Okafor");
        field<QLineEdit>("emailTextField")->setText("zoe@example.com");
        field<QLineEdit>("addressTextField")->setText("12 Harbour Road");
        field<QLineEdit>("cityTextField")->setText("Portland");
        field<QComboBox>("stateComboBox")->setEditText("Oregon");
        field<QLineEdit>("zipCodeTextField")->setText("97201");
        field<QComboBox>("countryComboBox")->setEditText(QString::fromUtf8("Curaçao"));
        field<QLineEdit>("phoneTextField")->setText("+1 555");
        field<QLineEdit>("serialNumberTextField")->setText("QX90A12345");
    }

    // Only the e-mail box is ticked, so the body has to say "yes" once and "no" twice.
    void fillSecondScreen() {
        field<QLineEdit>("companyTextField")->setText("A&B=C");
        field<QLineEdit>("titleTextField")->setText("Buyer");
        field<QLineEdit>("commentTextField")->setText("100% sure");
        field<QDateEdit>("datePicker")->setDate(QDate(2026, 12, 24));
        field<QCheckBox>("sendByEmailButton")->setChecked(true);
    }

    // Fills both screens, goes to the second and sends; waits until the request ended.
    void send() {
        fillFirstScreen();
        task->continueRegistration();
        // An invalid field would keep the first screen, and completeRegistration() would then be
        // tried from the wrong place.
        ASSERT_FALSE(task->isAtFirstScreen());
        fillSecondScreen();
        task->completeRegistration();
        // The answer is delivered by the main loop, so waiting has to serve events; a plain sleep
        // would never see the request end.
        ASSERT_TRUE(waitUntil([&] { return !task->isSending(); }, 20));
    }

    // The failure alert stands as the window's sheet.
    bool failureAlertShown() {
        // No sheet means no alert. Another sheet, such as the progress, doesn't count either, as
        // the title text has to match.
        auto* sheet = platform::gui::SheetHost::forWindow(&window)->attachedSheet();
        if (!sheet) return false;
        for (auto* label : sheet->findChildren<QLabel*>())
            if (label->text() == "Registration failed") return true;
        return false;
    }

    // Ends the sheet as its first button would and serves events briefly so that what follows the
    // closing has run. Without a sheet it only waits, so TearDown can call it each time.
    void closeSheet() {
        auto* host = platform::gui::SheetHost::forWindow(&window);
        if (host->hasAttachedSheet()) host->endSheet(platform::gui::kAlertFirstButtonReturn);
        spinFor(0.05);
    }

    // Runs the set-up assistant with this task as its one step, until the step is shown.
    void launchAssistant() {
        assistant = WZTAssistantController::create();
        // The task is the only step, so skipping it also ends the assistant; the tests use that as
        // the sign of a skip.
        ASSERT_TRUE(assistant->launchAssistantWithPrinterConnection(nullptr, {}, {task}));
        // The step is waited for, as it need not be current when the launch returns.
        ASSERT_TRUE(waitUntil([&] { return assistant->currentTask() == task; }));
        workflow = assistant->assistantWorkflowManager();
        ASSERT_TRUE(workflow);
        // This link is what runsInAssistant() asks for, so from here on the task behaves as a
        // step.
        ASSERT_EQ(task->assistantController(), assistant);
    }

    // Works from the outside in: an open sheet is closed, a running assistant cancelled, then the
    // task resigns, which stops a request still in flight. Some tests have resigned already, so a
    // second call has to be harmless.
    void TearDown() override {
        closeSheet();
        if (assistant && assistant->isRunning()) assistant->cancel();
        assistant.reset();
        task->taskWillResignActive();
    }

    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<WZTAssistantWorkflowManager> workflow;

    QWidget window;
    std::shared_ptr<Task> task;
    int exits = 0;
};

}  // namespace

// The whole way of a success in the utility: both screens filled, one POST, an answer of 200, and
// the task leaves itself.
TEST_F(RegistrationTask, PostsTheFormAndA2xxAnswerExitsTheTask) {
    HttpsServer server(pki());
    ASSERT_TRUE(server.isRunning());
    server.answer(200, "thank you");
    setEndpoint(server.url(), caFile());
    activate();
    send();

    const auto received = server.received();
    // Exactly one request; a repeated send would show up here.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/new-installer-registration.php");
    EXPECT_EQ(received[0].contentType, "application/x-www-form-urlencoded");
    // Compared as raw text, so the order of the fields and the form of each escape are fixed, down
    // to "%2B1+555" where a real plus and a space stand side by side.
    EXPECT_EQ(received[0].body,
              "prod_serial=QX90A12345&firstname=Zo%C3%AB&lastname=Okafor&email=zoe%40example.com"
              "&prod_id=QX90+Label+Printer&title=Buyer&company=A%26B%3DC&address=12+Harbour+Road&address2="
              "&city=Portland&state=Oregon&zip=97201&country=Cura%C3%A7ao&phone=%2B1+555"
              "&date_y=2026&date_m=Dec&date_d=24&cbemail=yes&cbmail=no&cbphone=no"
              "&comments=Mac+-+100%25+sure&button=Submit");
    // Decoded by the rules, the reserved characters arrive unchanged.
    const auto pairs = registrationtest::decodeForm(received[0].body);
    ASSERT_TRUE(pairs);
    // Counted from 0, pair 6 is the company, 13 the phone and 20 the comment, the three values
    // with reserved characters.
    EXPECT_EQ((*pairs)[6].second, "A&B=C");
    EXPECT_EQ((*pairs)[13].second, "+1 555");
    EXPECT_EQ((*pairs)[20].second, "Mac - 100% sure");

    // exitTask() ran once: it announced the exit, emptied the fields and went back to the first
    // screen, which the checks below look at one by one.
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(failureAlertShown());
    EXPECT_TRUE(task->isAtFirstScreen());
    EXPECT_FALSE(task->isChanged());

    // The answer is in the log; the request body never is.
    const std::string log = registrationtest::readFile(WZTFileLogPath());
    EXPECT_NE(log.find("registration request did complete with HTTP status code:200 body:thank you"),
              std::string::npos)
        << log;
    // The e-mail address and the comment are searched for as typed and as encoded, since a logged
    // body would hold the encoded form and a logged field the plain one.
    for (const char* secret : {"QX90A12345", "Okafor", "zoe@example.com", "zoe%40example.com", "prod_serial",
                               "Harbour", "100% sure", "100%25"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The second screen is left untouched, so this is also the case of a user who fills in only what
// is mandatory.
TEST_F(RegistrationTask, AnEmptyCommentStillSendsItsPrefix) {
    HttpsServer server(pki());
    setEndpoint(server.url(), caFile());
    activate();
    fillFirstScreen();
    task->continueRegistration();
    task->completeRegistration();
    ASSERT_TRUE(waitUntil([&] { return !task->isSending(); }, 20));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].body.find("&comments=Mac+-+&button=Submit"), std::string::npos) << received[0].body;
    // "&button=Submit" is 14 characters long, so finding it at size - 14 means nothing follows it.
    EXPECT_EQ(received[0].body.rfind("&button=Submit"), received[0].body.size() - 14);
}

// Each row changes one thing about a send that would otherwise succeed. A row reaches the server
// only if scheme, connection and certificate are all accepted; a failed certificate check ends
// before the form is sent. The status 302 row shows that a redirect counts as a failure too.
TEST_F(RegistrationTask, FailuresShowTheAlertAndKeepTheSecondScreen) {
    HttpsServer server(pki());
    HttpsServer strangerServer(pki());  // answers, but the test names another CA
    const TestPKI otherCA;
    const std::string otherCAFile = registrationtest::privateHome() + "/other ca.pem";
    registrationtest::writeFile(otherCAFile, otherCA.caPem);
    const std::string refused = "https://127.0.0.1:" + std::to_string(registrationtest::refusedPort()) + "/x";
    const struct {
        const char* name;
        std::string endpoint, ca;
        unsigned status;
        bool reachesServer;
        const char* logged;
    } cases[] = {
        {"status 500", server.url(), caFile(), 500, true, "HTTP status code:500"},
        {"status 302", server.url(), caFile(), 302, true, "HTTP status code:302"},
        {"refused port", refused, caFile(), 200, false, "did complete with error:body:"},
        {"http endpoint", server.url("http"), caFile(), 200, false, "not an https address"},
        {"unknown CA", server.url(), otherCAFile, 200, false, "did complete with error:body:"},
        {"system trust store", server.url(), "", 200, false, "did complete with error:body:"},
        {"empty endpoint", "", caFile(), 200, false, "no registration endpoint is set"},
    };
    activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its list through all rows, so each row compares with the count before
        // it.
        const std::size_t before = server.received().size();
        server.answer(c.status, "no");
        setEndpoint(c.endpoint, c.ca);
        send();
        EXPECT_TRUE(failureAlertShown());
        // What was typed is still there, so the user can send again without filling in the form
        // anew.
        EXPECT_FALSE(task->isAtFirstScreen());
        EXPECT_EQ(task->firstName(), "Zoë");
        EXPECT_EQ(task->company(), "A&B=C");
        EXPECT_EQ(exits, 0);
        EXPECT_EQ(server.received().size() - before, c.reachesServer ? 1u : 0u);
        const std::string log = registrationtest::readFile(WZTFileLogPath());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        closeSheet();
        EXPECT_FALSE(failureAlertShown());
        // This also returns to the first screen, where send() has to start.
        task->taskWillBecameActive();  // fresh fields for the next case
        task->taskDidBecameActive();
    }
    EXPECT_TRUE(strangerServer.received().empty());
}

TEST_F(RegistrationTask, CancelWhileTheServerHoldsItsAnswerReportsNothing) {
    HttpsServer server(pki());
    server.holdAnswers();
    setEndpoint(server.url(), caFile());
    activate();
    fillFirstScreen();
    task->continueRegistration();
    task->completeRegistration();
    ASSERT_TRUE(task->isSending());
    // Waits until the server has the request, so the cancel meets one that is waiting for its
    // answer and not one still connecting.
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 1; }, 20));
    // The window stays live while the request is out: the progress sheet is up.
    ASSERT_TRUE(task->isProgressShown());
    QPushButton* cancel = nullptr;
    // Keeps the last push button found, so Cancel has to be the sheet's last or only one.
    for (auto* button : task->progressSheet()->findChildren<QPushButton*>()) cancel = button;
    ASSERT_TRUE(cancel);
    cancel->click();
    // Checked right after the click with no events served between: cancelling takes effect at once
    // and doesn't wait for the network.
    EXPECT_FALSE(task->isSending());
    EXPECT_FALSE(task->isProgressShown());

    server.release();
    // The server has let go by now; the half second after it gives a late answer the chance to be
    // reported wrongly.
    ASSERT_TRUE(waitUntil([&] { return server.answered() == 1; }, 20));
    spinFor(0.5);
    EXPECT_FALSE(failureAlertShown());
    EXPECT_EQ(exits, 0);
    // A cancel leaves the user on the second screen, ready to send again.
    EXPECT_FALSE(task->isAtFirstScreen());
}

TEST_F(RegistrationTask, ANewSendReplacesTheRequestInFlight) {
    HttpsServer server(pki());
    server.holdAnswers();
    setEndpoint(server.url(), caFile());
    activate();
    fillFirstScreen();
    task->continueRegistration();
    task->completeRegistration();
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 1; }, 20));
    // Called directly while the first request is held, as the second send has to replace it
    // without a cancel in between.
    task->completeRegistration();
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 2; }, 20));
    server.release();
    ASSERT_TRUE(waitUntil([&] { return !task->isSending(); }, 20));
    // Both handlers are past the hold before the exits are counted. Had the first request still
    // reported, there would be two.
    ASSERT_TRUE(waitUntil([&] { return server.answered() == 2; }, 20));
    spinFor(0.3);
    EXPECT_EQ(exits, 1);  // only the second request was answered
    EXPECT_FALSE(failureAlertShown());
}

// Leaving the task has the same effect as a cancel: the request is dropped at once and its later
// answer changes nothing.
TEST_F(RegistrationTask, ResigningStopsTheRequest) {
    HttpsServer server(pki());
    server.holdAnswers();
    setEndpoint(server.url(), caFile());
    activate();
    fillFirstScreen();
    task->continueRegistration();
    task->completeRegistration();
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 1; }, 20));
    task->taskWillResignActive();
    EXPECT_FALSE(task->isSending());
    server.release();
    ASSERT_TRUE(waitUntil([&] { return server.answered() == 1; }, 20));
    spinFor(0.3);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(failureAlertShown());
}

// As a step, the task hands the assistant two blocks and the assistant's buttons run them. A
// result of 0 keeps the assistant where it is, anything else lets it move on. The test walks
// through the blocks in both screens before it sends.
TEST_F(RegistrationTask, InsideTheAssistantTheBlocksDriveTheFormAnd2xxSkipsTheStep) {
    HttpsServer server(pki());
    setEndpoint(server.url(), caFile());
    launchAssistant();
    // The step hides the assistant's Skip button while it is shown; the next test checks that
    // resigning brings it back.
    EXPECT_FALSE(workflow->isSkipButtonEnabled());
    EXPECT_TRUE(workflow->isSkipButtonHidden());
    ASSERT_TRUE(workflow->goBackBlock());
    ASSERT_TRUE(workflow->continueBlock());
    // The assistant brings its own buttons.
    EXPECT_FALSE(field<QPushButton>("continueButton")->isVisible());
    EXPECT_TRUE(task->taskView()->isVisible());

    // First screen: Go Back lets the assistant go back; Continue with missing fields stays.
    EXPECT_NE(workflow->goBackBlock()(), 0);
    // The form is still empty, so the block validates, sets the flags and returns 0.
    EXPECT_EQ(workflow->continueBlock()(), 0);
    EXPECT_TRUE(task->isAtFirstScreen());
    EXPECT_FALSE(task->mandatoryFieldsEntered());
    fillFirstScreen();
    assistant->continueToNext();  // the assistant's Continue runs the block
    EXPECT_FALSE(task->isAtFirstScreen());
    // The screen changed but the step did not: moving between the two screens stays inside the
    // task.
    EXPECT_EQ(assistant->currentTask(), task);
    // Second screen: Go Back shows the first and keeps the assistant on the step. (The
    // assistant's own Go Back does nothing on its first step, so the block is run directly.)
    EXPECT_EQ(workflow->goBackBlock()(), 0);
    EXPECT_TRUE(task->isAtFirstScreen());
    EXPECT_EQ(assistant->currentTask(), task);
    EXPECT_EQ(workflow->continueBlock()(), 0);
    // Back on the second screen, where the next Continue sends instead of changing the screen.
    ASSERT_FALSE(task->isAtFirstScreen());

    assistant->continueToNext();  // sends
    EXPECT_TRUE(task->isSending());
    ASSERT_TRUE(waitUntil([&] { return !task->isSending(); }, 20));
    EXPECT_EQ(server.received().size(), 1u);
    // The step was skipped: it was the only one, so the assistant finished.
    ASSERT_TRUE(waitUntil([&] { return !assistant->isRunning(); }));
    // In the assistant a success skips the step and doesn't go through exitTask(), so taskDidExit
    // stays silent.
    EXPECT_EQ(exits, 0);
}

// The failure side of the same path. The first Continue goes to the second screen and the next one
// sends.
TEST_F(RegistrationTask, InsideTheAssistantAFailureKeepsTheStepAndResigningShowsSkip) {
    HttpsServer server(pki());
    server.answer(503, "busy");
    setEndpoint(server.url(), caFile());
    launchAssistant();
    fillFirstScreen();
    assistant->continueToNext();
    assistant->continueToNext();
    ASSERT_TRUE(waitUntil([&] { return !task->isSending(); }, 20));
    EXPECT_TRUE(assistant->isRunning());
    EXPECT_EQ(assistant->currentTask(), task);
    EXPECT_FALSE(task->isAtFirstScreen());
    // The alert hangs from the assistant's window here, not from the fixture's, so
    // failureAlertShown() would not find it.
    auto* host = platform::gui::SheetHost::forWindow(assistant->window());
    ASSERT_TRUE(host->attachedSheet());
    bool found = false;
    for (auto* label : host->attachedSheet()->findChildren<QLabel*>())
        found = found || label->text() == "Registration failed";
    EXPECT_TRUE(found);
    host->endSheet(platform::gui::kAlertFirstButtonReturn);
    // Resigning gives the Skip button back, since the workflow manager is shared with the steps
    // that follow.
    task->taskWillResignActive();
    EXPECT_TRUE(workflow->isSkipButtonEnabled());
    EXPECT_FALSE(workflow->isSkipButtonHidden());
}

TEST_F(RegistrationTask, TheOkAlertSkipsTheAssistantsStepWhenClosed) {
    launchAssistant();
    task->presentRegistrationOkAlert();
    auto* host = platform::gui::SheetHost::forWindow(assistant->window());
    ASSERT_TRUE(host->hasAttachedSheet());
    bool found = false;
    for (auto* label : host->attachedSheet()->findChildren<QLabel*>())
        found = found || label->text() == "Thank you for registering your printer.";
    EXPECT_TRUE(found);
    // Showing the alert must not skip yet; only its closing does. As the only step is then gone,
    // the assistant stops running.
    EXPECT_TRUE(assistant->isRunning());
    host->endSheet(platform::gui::kAlertFirstButtonReturn);
    ASSERT_TRUE(waitUntil([&] { return !assistant->isRunning(); }));
}

// Each round first proves that the filled form passes, then spoils one field and expects that
// field's flag alone. "zoe@example" has no "." behind the "@", and the two serial numbers are 9
// and 11 characters long, one off on either side of ten.
TEST_F(RegistrationTask, EachMissingMandatoryFieldSetsItsFlagAndKeepsTheFirstScreen) {
    activate();
    const struct {
        const char* field;
        bool isCombo;
        const char* value;
        const char* flag;
    } cases[] = {
        {"firstNameTextField", false, "", "shouldInformInvalidFirstName"},
        {"lastNameTextField", false, "", "shouldInformInvalidLastName"},
        {"emailTextField", false, "", "shouldInformInvalidEmail"},
        {"emailTextField", false, "zoe@example", "shouldInformInvalidEmail"},
        {"stateComboBox", true, "", "shouldInformInvalidState"},
        {"countryComboBox", true, "", "shouldInformInvalidCountry"},
        {"serialNumberTextField", false, "", "shouldInformInvalidSerialNumber"},
        {"serialNumberTextField", false, "QX90A1234", "shouldInformInvalidSerialNumber"},
        {"serialNumberTextField", false, "QX90A123456", "shouldInformInvalidSerialNumber"},
    };
    const char* flags[] = {"shouldInformInvalidFirstName", "shouldInformInvalidLastName",
                           "shouldInformInvalidEmail",     "shouldInformInvalidState",
                           "shouldInformInvalidCountry",   "shouldInformInvalidSerialNumber"};
    int announced = 0;
    // Counts announcements, so that a signal sent twice or without a change is noticed.
    QObject::connect(task.get(), &Task::mandatoryFieldsEnteredChanged, [&] { ++announced; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        fillFirstScreen();
        task->continueRegistration();  // all valid: the flags clear
        ASSERT_TRUE(task->mandatoryFieldsEntered());
        ASSERT_FALSE(task->isAtFirstScreen());
        field<QPushButton>("goBackButton")->click();
        // Empties the form after the valid pass, so the spoiled field can't keep a value from
        // before.
        task->taskWillBecameActive();
        fillFirstScreen();
        if (c.isCombo)
            field<QComboBox>(c.field)->setEditText(c.value);
        else
            field<QLineEdit>(c.field)->setText(QString::fromUtf8(c.value));
        // Reset after the preparation, whose own changes may have been announced.
        announced = 0;
        task->continueRegistration();
        EXPECT_TRUE(task->isAtFirstScreen());
        EXPECT_FALSE(task->mandatoryFieldsEntered());
        // One change from true to false, so one signal, even though several fields are checked on
        // the way.
        EXPECT_EQ(announced, 1);
        // Read by name through Qt's property system, which also covers the property declarations.
        for (const char* flag : flags)
            EXPECT_EQ(task->property(flag).toBool(), std::string(flag) == c.flag) << flag;
        // Its warning shows beside the field.
        int warningsShown = 0;
        for (auto* label : task->firstScreen()->findChildren<QLabel*>())
            if (label->objectName().startsWith("warning") && label->isVisible()) ++warningsShown;
        // Visible labels only, so the window has to be shown; a second warning would mean that a
        // valid field was flagged.
        EXPECT_EQ(warningsShown, 1);
        task->taskWillBecameActive();
    }
    // An empty form: all six at once.
    task->continueRegistration();
    // The last round ended by emptying the form. Checking doesn't stop at the first bad field, so
    // all six flags are set together.
    for (const char* flag : flags) EXPECT_TRUE(task->property(flag).toBool()) << flag;
}

// A serial number alone doesn't count as a change, so it is set first and stays in place while the
// other fields are tried one at a time.
TEST_F(RegistrationTask, ChangedByAnyFieldButTheSerialNumber) {
    activate();
    EXPECT_FALSE(task->isChanged());
    field<QLineEdit>("serialNumberTextField")->setText("QX90A12345");
    EXPECT_FALSE(task->isChanged());
    const char* lineFields[] = {"firstNameTextField", "lastNameTextField", "emailTextField", "titleTextField",
                                "companyTextField",   "addressTextField",  "address2TextField", "cityTextField",
                                "zipCodeTextField",   "phoneTextField",    "commentTextField"};
    for (const char* name : lineFields) {
        SCOPED_TRACE(name);
        field<QLineEdit>(name)->setText("x");
        EXPECT_TRUE(task->isChanged());
        // Emptying the field makes the form unchanged again: what counts is whether text is there,
        // not whether it was ever edited.
        field<QLineEdit>(name)->clear();
        EXPECT_FALSE(task->isChanged());
    }
    for (const char* name : {"stateComboBox", "countryComboBox"}) {
        SCOPED_TRACE(name);
        field<QComboBox>(name)->setEditText("x");
        EXPECT_TRUE(task->isChanged());
        field<QComboBox>(name)->setEditText("");
        EXPECT_FALSE(task->isChanged());
    }
    // Becoming active empties every field.
    fillFirstScreen();
    fillSecondScreen();
    ASSERT_TRUE(task->isChanged());
    task->taskWillBecameActive();
    EXPECT_FALSE(task->isChanged());
    // Asked separately, because isChanged() ignores the serial number and would not notice if it
    // were kept.
    EXPECT_TRUE(task->serialNumber().isEmpty());
}

TEST_F(RegistrationTask, ButtonsOfTheUtilityFormMoveBetweenTheScreens) {
    activate();
    EXPECT_TRUE(task->isHidden());
    EXPECT_TRUE(task->isApplicable());
    EXPECT_EQ(task->taskName(), "Registration");
    EXPECT_EQ(field<QLineEdit>("emailTextField")->placeholderText(), "name@example.com");
    // The same sizes as the country and state tables, so the lists are filled completely and
    // without an extra blank entry.
    EXPECT_EQ(field<QComboBox>("countryComboBox")->count(), 239);
    EXPECT_EQ(field<QComboBox>("stateComboBox")->count(), 56);
    EXPECT_EQ(field<QDateEdit>("datePicker")->date(), QDate::currentDate());
    auto* continueButton = field<QPushButton>("continueButton");
    EXPECT_TRUE(continueButton->isVisible());
    EXPECT_EQ(continueButton->text(), "Continue");
    // Clicked with an empty form first: the button goes through the same checks and must not
    // change the screen.
    continueButton->click();
    EXPECT_TRUE(task->isAtFirstScreen());
    fillFirstScreen();
    continueButton->click();
    EXPECT_FALSE(task->isAtFirstScreen());
    EXPECT_TRUE(task->secondScreen()->isVisible());
    field<QPushButton>("goBackButton")->click();
    EXPECT_TRUE(task->isAtFirstScreen());
    EXPECT_TRUE(task->firstScreen()->isVisible());
}

TEST_F(RegistrationTask, ScreenshotsOfBothScreens) {
    activate();
    window.setWindowTitle("Registration");
    fillFirstScreen();
    // Spoils the address after the form was filled, so that exactly one warning is in the first
    // picture.
    field<QLineEdit>("emailTextField")->setText("zoe@example");
    task->continueRegistration();  // shows the e-mail warning
    // Serves events for a moment so that the warning is laid out and painted before the picture is
    // taken.
    spinFor(0.1);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/registration-form-1.png"));
    // The corrected address lets the same call go on to the second screen.
    field<QLineEdit>("emailTextField")->setText("zoe@example.com");
    task->continueRegistration();
    ASSERT_FALSE(task->isAtFirstScreen());
    fillSecondScreen();
    spinFor(0.1);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/registration-form-2.png"));
}

// The answer has 200 * 1024 = 204800 bytes, more than the cap. The stored body has to stop exactly
// at the cap, yet the request ends without an error, so the surplus is read and dropped rather
// than treated as a failure.
TEST(RegistrationRequest, TheAnswerIsCappedAndTheRestIsRead) {
    // Needed here because this test doesn't use the fixture, whose suite set-up would have done
    // it.
    registrationtest::privateHome();
    HttpsServer server(pki());
    server.answer(201, std::string(200 * 1024, 'a'));
    auto request = WZTRegistrationRequest::create(server.url(), "x=1", caFile());
    ASSERT_TRUE(request);
    // Stays empty until the callback runs, which tells "no answer yet" apart from a result with
    // status 0.
    std::optional<WZTRegistrationRequest::Result> result;
    ASSERT_TRUE(request->start([&](const WZTRegistrationRequest::Result& r) { result = r; }));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20));
    EXPECT_EQ(result->status, 201);
    EXPECT_TRUE(result->error.empty()) << result->error;
    EXPECT_EQ(result->body.size(), WZTRegistrationRequest::kWZTRegistrationMaxAnswer);
}

TEST(RegistrationRequest, OnlyHttpsIsFetched) {
    // libcurl refuses other schemes before any connection is made.
    for (const char* url : {"http://127.0.0.1:1/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://x/"}) {
        auto request = WZTRegistrationRequest::create(url, "x=1", "");
        ASSERT_TRUE(request);
        std::optional<WZTRegistrationRequest::Result> result;
        std::string error;
        // A refusal may come in two ways, and both are accepted: start() returns false with a
        // text, or it begins and reports a result with status 0 and an error. Either way no HTTP
        // status is ever seen.
        if (request->start([&](const WZTRegistrationRequest::Result& r) { result = r; }, &error)) {
            ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20)) << url;
            EXPECT_EQ(result->status, 0) << url;
            EXPECT_FALSE(result->error.empty()) << url;
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}
