// The status reporter's lines on standard error: golden transcripts of a scripted
// device sequence, the "com.qz." filter, severity and permanence rules, the error
// map and the localized progress line.
#include "raster-filter/process/ARDStatusReporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/TLCSNames.h"
#include "raster-filter/process/RDErrorDomains.h"

namespace {

// Checks the lines that ARDStatusReporter writes to standard error for the print system, and the
// event it keeps as the current one. makeContext builds an environment and a device status from
// test data, the reporter turns device states, errors and page progress into lines, and
// StderrCapture collects them. Device states and filter errors compete by severity, and the
// reasons that get announced are filtered through the PPD. Because descriptor 2 is shared by the
// process, the captured text has to be read through text(), which also ends the capture.
const std::string kData = TEST_DATA_DIR;
const std::string kStates = std::string(ORVANE_SOURCE_DIR) + "/data/device-status/states.plist";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard error into a file while the object lives.
class StderrCapture {
public:
    // Keeps a duplicate of the real standard error before the temporary file takes its place.
    // Redirecting the descriptor rather than a C++ stream also catches output written straight to
    // descriptor 2.
    StderrCapture() {
        char tmpl[] = "/tmp/orvane-stderr-XXXXXX";
        fd_ = ::mkstemp(tmpl);
        path_ = tmpl;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        ::unlink(path_.c_str());
    }
    // Restores standard error before reading, so assertion messages that follow go to the real
    // one. Anything the reporter writes after this call is not captured.
    std::string text() {
        restore();
        return readFile(path_);
    }

private:
    void restore() {
        // saved_ doubles as the mark of an active capture. text() and the destructor both call
        // this, and the second call must not close descriptors again.
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(fd_);
        saved_ = -1;
    }
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

// Also names the resources folder, which the reporter needs to find translations of the progress
// line.
struct TestContext : IRDStatusReporterContext {
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> env;
    std::shared_ptr<ATLCSDeviceStatus> status;
    std::string resources;
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment() override { return env; }
    std::shared_ptr<ATLCSDeviceStatus> deviceStatus() override { return status; }
    std::string filterResourcesPath() override { return resources; }
};

// Keeps shared ownership of the events, so they can be examined after the reporter has moved on.
struct Delegate : IRDStatusReporterDelegate {
    std::vector<std::shared_ptr<const ARDStatusEvent>> events;
    void statusReporterDidReportEvent(ARDStatusReporter&, const std::shared_ptr<const ARDStatusEvent>& e) override {
        events.push_back(e);
    }
};

std::shared_ptr<TestContext> makeContext(const std::string& ppd, bool underCUPS = true, const std::string& lang = "",
                                         const std::string& scenario = "") {
    auto context = std::make_shared<TestContext>();
    ComOrvaneATLCUPSEnvironment::Environment vars{{"PPD", kData + "/ppd/" + ppd},
                                                  {"PRINTER", "QX90"},
                                                  {"DEVICE_URI", "usb://Orvane/QX90"}};
    // CUPS_SERVERROOT is the only difference between running under CUPS and not. Without it the
    // reporter writes no STATE lines.
    if (underCUPS) vars["CUPS_SERVERROOT"] = "/etc/cups";
    if (!lang.empty()) vars["LANG"] = lang;
    context->env = ComOrvaneATLCUPSEnvironment::environmentWithArguments({"Rastrel", "7", "user", "t", "1", ""}, vars);
    // Without a scenario the status source is "unsupported", so there is no device to poll, but
    // states can still be looked up by name in the state table.
    platform::Dictionary params{{std::string(kTLCSStateTablePathKey), kStates},
                                {std::string(kTLCSStatusSourceKey), scenario.empty() ? "unsupported" : "scripted"}};
    if (!scenario.empty()) params.set(std::string(kTLCSStatusScenarioPathKey), kData + "/status/" + scenario);
    context->status = ATLCSDeviceStatus::deviceStatusWithURI("usb://Orvane/QX90", params);
    context->resources = kData + "/Resources";
    return context;
}

// Runs a job's worth of status reporting over the scripted device sequence.
std::string transcriptFor(const std::string& ppd) {
    auto context = makeContext(ppd, true, "", "events.plist");
    EXPECT_TRUE(context->env && context->status);
    auto reporter = ARDStatusReporter::reporterWithContext(context);
    // Starts after the context and the reporter exist, so the transcript holds only what the calls
    // below write.
    StderrCapture capture;
    reporter->clearIPPReasonsIncludingErrors(true);
    reporter->reportAboutOpeningConnection();
    // Seven polls step through the scripted sequence. Page progress comes in after the second poll
    // and a filter error after the sixth, so the transcript shows how they interleave with device
    // states.
    for (int poll = 0; poll < 7; ++poll) {
        if (auto state = context->status->primaryDeviceState()) reporter->reportAboutDeviceState(*state);
        if (poll == 1) {
            reporter->reportProcessingPageWithNumber(1, 40);
        }
        if (poll == 5) {
            // A filter warning does not replace the device's fault.
            reporter->reportError(platform::Error(std::string(kRDRenderingErrorDomain), 2));
        }
    }
    reporter->reportPrintingPageWithNumber(1, 1);
    reporter->reportProcessingPageWithNumber(1, 100);
    // Here the argument is false, in contrast to the call at the start, so the transcript covers
    // both ways of clearing.
    reporter->clearIPPReasonsIncludingErrors(false);
    return capture.text();
}

void expectGolden(const std::string& text, const std::string& name) {
    std::string path = kData + "/status/" + name;
    // With ORVANE_UPDATE_GOLDEN set, the file is rewritten first and the comparison then reads
    // back the same text. Such a run accepts the current output, so the changed files need to be
    // looked at.
    if (std::getenv("ORVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, readFile(path)) << "golden " << path;
}

TEST(StatusReporterTranscript, MakerReasonsAreAnnouncedOnlyWhenThePPDLocalizesThem) {
    std::string plain = transcriptFor("QX90-plain.ppd");
    std::string localized = transcriptFor("QX90-reasons.ppd");
    expectGolden(plain, "transcript-plain-ppd.txt");
    expectGolden(localized, "transcript-reasons-ppd.txt");
    // Only announcements are searched for, because a maker reason may still appear in the DEBUG
    // line that describes the event.
    EXPECT_EQ(plain.find("STATE: + com.qz."), std::string::npos);
    EXPECT_NE(localized.find("STATE: + com.qz.hardware-failure-error\n"), std::string::npos);
    EXPECT_NE(localized.find("STATE: + com.qz.pen-alignment-needed-warning\n"), std::string::npos);
    for (const std::string& t : {plain, localized}) {
        std::size_t first = t.find("STATE: + media-empty-error\n");
        ASSERT_NE(first, std::string::npos);
        // Searches again from one character past the first hit, so a second announcement anywhere
        // later would be found.
        EXPECT_EQ(t.find("STATE: + media-empty-error\n", first + 1), std::string::npos) << "a repeated state is quiet";
    }
}

TEST(StatusReporter, WithoutReasonSupportNoStateLinesButEventsStillReachTheDelegate) {
    auto context = makeContext("QX90-plain.ppd", false);
    auto reporter = ARDStatusReporter::reporterWithContext(context);
    auto delegate = std::make_shared<Delegate>();
    reporter->setDelegate(delegate);
    StderrCapture capture;
    reporter->clearIPPReasonsIncludingErrors(true);
    // Takes the state from the table by name, since this context has no scripted device.
    reporter->reportAboutDeviceState(*context->status->deviceStateWithName("media-empty"));
    std::string text = capture.text();
    EXPECT_EQ(text.find("STATE:"), std::string::npos) << text;
    // The event reaches the delegate even though no STATE line was written: support for reasons
    // affects the output and not the reporting.
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_TRUE(delegate->events[0]->blocksJob());
    EXPECT_FALSE(ARDStatusReporter::reporterWithContext(nullptr));
}

// Follows one reporter through a fixed order of states, where each expectation depends on the
// event left by the step before.
TEST(StatusReporter, FilterStatesGiveWayToMoreSevereEventsAndPermanentReasonsStay) {
    auto context = makeContext("QX90-plain.ppd");
    auto reporter = ARDStatusReporter::reporterWithContext(context);
    StderrCapture capture;
    reporter->reportAboutDeviceStateWithName("hardware-failure");  // severity 3, device
    reporter->reportAboutDeviceStateWithName("software-corrupted-informative");  // severity 1, filter: ignored
    // Still the aborting hardware failure, which shows that the less severe filter state left no
    // trace.
    EXPECT_EQ(reporter->reportedEvent()->jobState(), kTLCSJobStateAborted);
    reporter->reportAboutDeviceStateWithName("connection-failed");  // severity 3, filter: reported
    // An equal severity is enough for a filter state to take over, 3 against 3. The event keeps
    // its maker reason although the plain PPD would not let it be announced.
    EXPECT_EQ(reporter->reportedEvent()->IPPReasonCodeNames(), std::vector<std::string>{"com.qz.connection-failed-error"});
    reporter->reportAboutSoftwareCorruption();  // severity 2 after 3: ignored
    EXPECT_FALSE(reporter->reportedEvent()->isPermanent());
    // Going idle clears the way: the same corruption report that lost against severity 3 is
    // accepted on the next line.
    reporter->reportAboutDeviceStateWithName("idle");
    reporter->reportAboutSoftwareCorruption();
    EXPECT_TRUE(reporter->reportedEvent()->isPermanent());
    reporter->reportAboutDeviceStateWithName("media-empty");
    // An unknown name is ignored. The expected text below ends with the media-empty line, so this
    // call must write nothing.
    reporter->reportAboutDeviceStateWithName("no-such-state");
    std::string text = capture.text();
    // Compares everything from the permanent reason onward. No line withdrawing
    // cups-missing-filter-error follows when media-empty replaces the event, which is what
    // permanence means here.
    EXPECT_EQ(text.substr(text.find("STATE: + cups-missing-filter-error")),
              "STATE: + cups-missing-filter-error\n"
              "DEBUG: Status event ARDStatusEvent {\"IPPReasons\":[\"media-empty-error\"],\"jobState\":\"blocked\","
              "\"severityLevel\":2}\n"
              "STATE: + media-empty-error\n");
}

TEST(StatusReporter, ErrorsMapToNamedDeviceStates) {
    struct Case {
        std::string_view domain;
        long long code;
        const char* state;  // nullptr: nothing reported
    } cases[] = {
        {kRDJobSettingsErrorDomain, 0, "custom-sizes-failed"},
        {kRDJobSettingsErrorDomain, 1, "custom-size-failed"},
        {kRDConnectionErrorDomain, 1, "connection-failed"},
        {kRDConnectionErrorDomain, 2, "open-connection-failed"},
        {kRDRenderingErrorDomain, 1, "software-corrupted-failed"},
        {kRDRenderingErrorDomain, 2, "software-corrupted-informative"},
        {kRDPDLGenerationErrorDomain, 1, "software-corrupted-informative"},
        {kRDConnectionErrorDomain, 3, nullptr},
        {"com.example.other", 1, nullptr},
    };
    // Standard error isn't captured in this test, and leaving CUPS out keeps STATE lines out of
    // the test's own output.
    auto context = makeContext("QX90-plain.ppd", false);
    for (const Case& c : cases) {
        // Every case needs a fresh reporter, otherwise an earlier, more severe event could hide
        // the one being tested.
        auto reporter = ARDStatusReporter::reporterWithContext(context);
        reporter->reportError(platform::Error(std::string(c.domain), c.code));
        // An unknown code in a known domain and a wholly foreign domain both leave the reporter
        // without an event.
        if (!c.state) {
            EXPECT_FALSE(reporter->reportedEvent()) << c.domain << " " << c.code;
            continue;
        }
        ASSERT_TRUE(reporter->reportedEvent()) << c.domain << " " << c.code;
        // Compares with the reasons of the named state in the table instead of literal strings, so
        // the table can change its reasons without touching this test.
        EXPECT_EQ(reporter->reportedEvent()->IPPReasonCodeNames(),
                  context->status->deviceStateWithName(c.state)->IPPReasonCodeNames())
            << c.state;
        // Errors raised by the filter must count as filter states, since that is what makes them
        // give way to a more severe device event.
        EXPECT_TRUE(reporter->reportedEvent()->representsFilterState()) << c.state;
    }
}

// A full locale and a bare language code both find the German text, while an empty, unknown or "C"
// language falls back to English.
TEST(StatusReporter, ProgressLineUsesTheJobsLanguageOnlyWhenTheTranslationTakesTwoNumbers) {
    struct Case {
        const char* lang;
        const char* info;
    } cases[] = {
        {"", "INFO: Printing page 3, 40% complete...\n"},
        {"de_DE.UTF-8", "INFO: Seite 3 wird gedruckt, 40% erledigt...\n"},
        {"de", "INFO: Seite 3 wird gedruckt, 40% erledigt...\n"},
        {"xx_XX", "INFO: Printing page 3, 40% complete...\n"},
        {"C", "INFO: Printing page 3, 40% complete...\n"},
    };
    for (const Case& c : cases) {
        auto reporter = ARDStatusReporter::reporterWithContext(makeContext("QX90-plain.ppd", true, c.lang));
        StderrCapture capture;
        reporter->reportProcessingPageWithNumber(3, 40);
        reporter->reportPrintingPageWithNumber(3, 1);
        // One progress report writes both the INFO line and the job-media-progress attribute. The
        // PAGE line comes from the second call, with the page number 3 and the count 1.
        EXPECT_EQ(capture.text(), std::string(c.info) + "ATTR: job-media-progress=40\nPAGE: 3 1\n") << c.lang;
    }
}

// A translation is used as a printf format with two integers, so a wrong conversion would read
// arguments that don't exist or have another type. "%%" consumes none, and positions may be
// swapped as in "%2$d%% of page %1$d". Using one position twice, mixing positioned and plain
// conversions, a "*" width, a length modifier such as "%ld" and a lone "%" at the end are all
// refused.
TEST(StatusReporter, ProgressFormatMustHoldExactlyTwoIntegerConversions) {
    struct Case {
        const char* format;
        bool ok;
    } cases[] = {
        {"Printing page %d, %d%% complete...", true}, {"%2$d%% of page %1$d", true}, {"%u / %03i", true},
        {"Page %d", false}, {"%d %d %d", false}, {"Page %s at %d%%", false}, {"%d %n", false},
        {"%2$d %2$d", false}, {"%1$d %d", false}, {"%d %*d", false}, {"trailing %", false}, {"%d %ld", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ARDStatusReporter::isProgressFormat(c.format), c.ok) << c.format;
}

}  // namespace
