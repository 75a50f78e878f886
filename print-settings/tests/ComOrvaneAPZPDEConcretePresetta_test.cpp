// The print-dialog variant over a test host: opening, the same-host rule, the standard-settings
// restore, PPD option changes and the print system's notifications.
#include "print-settings/ComOrvaneAPZPDEConcretePresetta.h"

#include <gtest/gtest.h>

#include "DialogHost.h"
#include "FixturePlugIn.h"
#include "PrintSettingsTestSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// Puts a line feed before the log and on both sides of the line, so only whole lines count. With
// the log "a\na\n" and the line "a", matches start at 0 and 2 and the result is 2. The search
// resumes one character on because neighbouring lines share a line feed.
int count(const std::string& log, const std::string& line) {
    int n = 0;
    for (std::size_t at = ("\n" + log).find("\n" + line + "\n"); at != std::string::npos;
         at = ("\n" + log).find("\n" + line + "\n", at + 1))
        ++n;
    return n;
}

// Minimal object to post as a notification's sender. It stores the session pointer without
// retaining it, so the session has to outlive the post.
class SessionOwner : public ComOrvaneAPZPrintSessionOwner {
public:
    explicit SessionOwner(PMPrintSession s) : session(s) {}
    PMPrintSession printSession() override { return session; }
    PMPrintSession session;
};

// Builds a driver bundle with a nested .pde, a PPD and a print queue on disk for each test.
class DialogVariant : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string driver = folder / "QX90Driver.bundle";
        writeFile(driver + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleGetInfoString</key>"
                  "<string>Orvane QX90 Driver</string></dict></plist>");
        // The nested property list is empty, so the driver name expected below cannot come from
        // the .pde itself; the text is in the enclosing driver bundle.
        writeFile(driver + "/Contents/PlugIns/QX90.pde/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
        pde = platform::Bundle::open(driver + "/Contents/PlugIns/QX90.pde");
        ppd = folder / "dialog.ppd";
        // The PPD carries the path of the plug-in, which ties the queue to the fixture that logs
        // the calls.
        writeFile(ppd, fixturePPD("*OVNPresettaPlugInPath: \"" + std::string(PRINT_SETTINGS_FIXTURE_BUNDLES) +
                                  "/FakeQX90V40.plugin\"\n"));
        printer = queues.add(uniqueQueue("Dialog"), ppd);
    }
    // Runs after the test body's locals are gone, so the hosts and objects made with this printer
    // are destroyed before it is released.
    void TearDown() override { PMRelease(printer); }

    TempFolder folder;
    FakeQueues queues;
    std::string ppd;
    PMPrinter printer = nullptr;
    std::shared_ptr<platform::Bundle> pde;
    FixturePlugIn plugIn{"FakeQX90V40"};
};

TEST_F(DialogVariant, OpensOnlyWithAllItNeeds) {
    DialogHost host(printer, ppd);
    ASSERT_NE(pde, nullptr);
    EXPECT_EQ(ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(nullptr, pde), nullptr);
    EXPECT_EQ(ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(&host, nullptr), nullptr);
    auto o = ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(&host, pde);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->driverName(), Value("Orvane QX90 Driver"));
    EXPECT_EQ(o->driverVersion(), Value("2.1.0"));
    EXPECT_EQ(o->supportedSettingNames(),
              Value(platform::Array{"OVNPaperType", "OVNBorderless", "OVNPrintQuality", "QzColorSyncProfile",
                                    "QzPageOrientation", "OVNPaperInfo", "OVNPaperSource", "OVNDarkness",
                                    "OVNJobLabel", "OVNSpeed"}));
    // A reference to what the provider returns, so it is read before closeSession() takes the
    // provider away.
    auto& context = o->interactionProvider()->context();
    EXPECT_EQ(context->attributeForKey(kPZIsPDEContextKey), Value(true));
    EXPECT_EQ(context->attributeForKey(kPZNotifyAboutChangedSettingsKey), Value(true));
    EXPECT_EQ(context->printSession(), host.printSession());
    o->closeSession();
    EXPECT_EQ(o->interactionProvider(), nullptr);
    // Checked while o is still held: closing the session lets the plug-in's objects go, without
    // waiting for the destructor.
    EXPECT_EQ(plugIn.liveObjects(), 0);
    // Made empty, opened later.
    auto later = ComOrvaneAPZPDEConcretePresetta::presetta();
    // With no session open there is no opening host to match, so the save is refused; the same
    // object can still be opened afterwards.
    EXPECT_FALSE(later->saveSettingsToHostInfo(&host));
    EXPECT_TRUE(later->openSessionWithHostInfo(&host, pde));
}

TEST_F(DialogVariant, OnlyTheOpeningHostReachesThePlugIn) {
    DialogHost host(printer, ppd);
    DialogHost other(printer, ppd);
    auto o = ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(&host, pde);
    ASSERT_NE(o, nullptr);
    // Drops what opening logged, so the empty log expected below covers just the four refused
    // calls.
    plugIn.resetLog();
    EXPECT_FALSE(o->saveSettingsToHostInfo(&other));
    EXPECT_FALSE(o->restoreSettingsFromHostInfo(&other));
    EXPECT_FALSE(o->restoreSettingsAccordingToSystemSettingsFromHostInfo(&other));
    o->PPDOptionDidChange("MediaType", "Glossy", &other);
    // PPDOptionDidChange gives no result to check here, and a false from the others would not show
    // how far the call went. The empty log shows that none of the four got to the plug-in.
    EXPECT_EQ(plugIn.log(), "");
    EXPECT_TRUE(o->saveSettingsToHostInfo(&host));
    EXPECT_TRUE(o->restoreSettingsFromHostInfo(&host));
    o->PPDOptionDidChange("MediaType", "Glossy", &host);
    EXPECT_TRUE(plugIn.logged("PZDispatchRequest PZRequestNameUpdateSettingsAccordingToChangedPPDOption"))
        << plugIn.log();
    EXPECT_FALSE(o->getPrintSettingsCopy(nullptr, nullptr)) << "not offered by the dialog variant";
    // The same through the public class.
    std::shared_ptr<ComOrvanePZPresetta> facade = ComOrvanePZPresetta::presettaWithHostInfo(&host, pde);
    // This is a second object on the same host and .pde while the first is still open; each keeps
    // its own session.
    ASSERT_NE(facade, nullptr);
    EXPECT_TRUE(facade->saveSettingsToHostInfo(&host));
    EXPECT_FALSE(facade->saveSettingsToHostInfo(&other));
    EXPECT_EQ(facade->supportedSettingNamesInPDE(), facade->supportedSettingNames());
    EXPECT_EQ(facade->supportedSettingsInPDE().size(), 10u);
    EXPECT_EQ(facade->printInfo(), nullptr);
}

// Runs a restore that succeeds and then one that fails. The flag has to read false after both, or
// a later ordinary restore would still be limited to the standard settings.
TEST_F(DialogVariant, StandardSettingsFlagIsResetWhateverTheRestoreSaid) {
    DialogHost host(printer, ppd);
    auto o = ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(&host, pde);
    ASSERT_NE(o, nullptr);
    for (bool fail : {false, true}) {
        plugIn.setSwitch("FailRestore", fail);
        EXPECT_EQ(o->restoreSettingsAccordingToSystemSettingsFromHostInfo(&host), !fail);
        EXPECT_EQ(o->interactionProvider()->context()->attributeForKey(kPZStandardPrintSettingsOnlyKey), Value(false));
    }
    // The loop ends with the switch on, so it is turned off by hand.
    plugIn.setSwitch("FailRestore", 0);
}

TEST_F(DialogVariant, PrintSystemNotifications) {
    DialogHost one(printer, ppd), two(printer, ppd);
    auto a = ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(&one, pde);
    auto b = ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(&two, pde);
    ASSERT_TRUE(a && b);
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::string line = "PZDispatchRequest PZRequestNameHandleExternalNotification";
    struct Row {
        const char* name;
        std::string_view notification;
        PMPrintSession sender;  // null: no sender
        // Counts log lines from both dialogs together: 2 means both passed the notification on, 1
        // means one of them did, without saying which.
        int reached;
    } rows[] = {
        {"duplex without a session", kPMPrintDuplexChangedNotification, nullptr, 2},
        {"paper without a session", kPMPrintDestinationPaperDidChangeNotification, nullptr, 0},
        {"paper of the first dialog", kPMPrintDestinationPaperDidChangeNotification, one.printSession(), 1},
        {"duplex from another dialog's session", kPMPrintDuplexChangedNotification, nullptr, 0},
    };
    PMPrintSession stranger = nullptr;
    PMCreateSession(&stranger);
    // The stranger uses the same printer as both dialogs, so the expected 0 shows that sessions
    // are compared and that sharing a printer is not enough.
    PMSessionSetCurrentPMPrinter(stranger, printer);
    // The session does not exist yet when the table is written, so it is filled in by position;
    // moving the rows means changing this index.
    rows[3].sender = stranger;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plugIn.resetLog();
        platform::Notification n;
        n.name = std::string(r.notification);
        if (r.sender) {
            auto owner = std::make_shared<SessionOwner>(r.sender);
            // owner goes out of scope before the post, so n.object is what keeps it alive; the
            // sender is the same address.
            n.object = std::static_pointer_cast<ComOrvaneAPZPrintSessionOwner>(owner);
            n.sender = n.object.get();
        }
        center.post(std::move(n));
        EXPECT_EQ(count(plugIn.log(), line), r.reached) << plugIn.log();
    }
    PMRelease(stranger);
    a.reset();
    b.reset();
    plugIn.resetLog();
    // The same post without a sender reached both dialogs in the first row, so silence here shows
    // that destroying the objects ended their observation.
    center.post(kPMPrintDuplexChangedNotification);
    EXPECT_EQ(plugIn.log(), "") << "nothing after the objects went";
}

}  // namespace
