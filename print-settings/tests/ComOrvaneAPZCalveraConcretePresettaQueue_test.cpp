// labels: cupsd
// The print-settings object for a real QX90 queue: this build installed into a temporary
// prefix, a private cupsd with a queue from the installed QX90.ppd, the shipped plug-in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../../platform/printing/tests/PrivateCupsd.h"
#include "PrintSettingsTestSupport.h"
#include "print-settings/ComOrvaneAPZCalveraConcretePresetta.h"

using platform::Value;

namespace {

// Runs the print-settings object against real queues. The suite setup installs the build once,
// starts the private server and adds the queues; the tests share these and each gets fresh
// settings and a fresh page format. The install must come first, because the QX90 queue is made
// from a PPD inside the prefix. Trouble on the way is kept as text in failure_, and SetUp turns
// that into a skip, so a machine that can't run the server reports no failures.
class RealQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new testsupport::TempFolder;
        const int rc = PrivateCupsd::run({"/usr/bin/env", "cmake", "--install", ORVANE_BINARY_DIR, "--prefix",
                                          prefix_->path()});
        if (rc != 0) {
            // Returning here leaves cupsd_ null. The suite teardown still runs, and deleting a
            // null pointer does nothing.
            failure_ = "cmake --install failed";
            return;
        }
        ::setenv("ORVANE_PREFIX", prefix_->path().c_str(), 1);
        cupsd_ = new PrivateCupsd;
        if (!cupsd_->start()) {
            failure_ = cupsd_->error();
            return;
        }
        if (!cupsd_->addQueue("QX90_Real", prefix_->path() + "/share/ppd/orvane/QX90.ppd")) failure_ = "lpadmin QX90";
        const char* generic = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
        // The generic queue is optional: it is added only after the QX90 queue went in and when
        // its PPD is readable. A missing PPD sets no failure, and the one test that needs this
        // queue skips itself.
        if (failure_.empty() && ::access(generic, R_OK) == 0 && !cupsd_->addQueue("Generic_PDF", generic))
            failure_ = "lpadmin generic";
    }
    static void TearDownTestSuite() {
        // The server goes before the folder that holds the PPD its queue was made from.
        delete cupsd_;
        delete prefix_;
        ::unsetenv("ORVANE_PREFIX");
    }
    void SetUp() override {
        // The skip returns before anything is created, so both pointers stay null.
        if (!failure_.empty()) GTEST_SKIP() << failure_;
        PMCreatePrintSettings(&settings_);
        PMCreatePageFormat(&format_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, hence the null checks.
        if (settings_) PMRelease(settings_);
        if (format_) PMRelease(format_);
    }
    // Looks the printer up for this one call and hands its reference to a scope guard. The result
    // may be null, which is how the factory says that a queue gets no object, so callers check it
    // before use.
    std::shared_ptr<ComOrvaneAPZConcretePresetta> object(const char* queue, PMPrintSettings settings) {
        PMPrinter p = PMPrinterCreateFromPrinterID(queue);
        testsupport::Released r{p};
        return ComOrvaneAPZConcretePresettaFactory::sharedFactory().presettaWithPrinter(p, settings, format_);
    }

    // Static because the suite setup and teardown are static and every test reads the same server.
    // An empty failure_ means the setup got through.
    static inline testsupport::TempFolder* prefix_ = nullptr;
    static inline PrivateCupsd* cupsd_ = nullptr;
    static inline std::string failure_;
    PMPrintSettings settings_ = nullptr;
    PMPageFormat format_ = nullptr;
};

TEST_F(RealQueue, ObjectForTheQX90Queue) {
    auto o = object("QX90_Real", settings_);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->driverName(), Value("Orvane QX90 Driver 1.0.0"));
    EXPECT_EQ(o->driverVersion(), Value("1.0.0"));
    EXPECT_EQ(o->supportedSettingNames(),
              Value(platform::Array{"OVNPaperInfo", "QzPageOrientation", "OVNPaperType", "OVNPaperSource",
                                    "OVNPrintQuality", "OVNColorMode", "PZColorMatchingMode"}));
    // The cast shows that the factory picked the Calvera class for this queue and not just some
    // class with the same base.
    auto* calvera = dynamic_cast<ComOrvaneAPZCalveraConcretePresetta*>(o.get());
    ASSERT_NE(calvera, nullptr);
    EXPECT_TRUE(calvera->supportsCustomColorMatching());
    EXPECT_EQ(o->interactionProvider()->plugInVersion(), 40u);
}

// Carries a choice from one object to another by way of a saved settings copy, the way a caller
// would keep it between two uses.
TEST_F(RealQueue, PrintQualitySurvivesTheRoundTrip) {
    auto o = object("QX90_Real", settings_);
    ASSERT_NE(o, nullptr);
    auto provider = o->interactionProvider();
    EXPECT_EQ(provider->settingAttributeForKey("value", "OVNPrintQuality"), Value("normal"));
    ASSERT_TRUE(provider->setValueWithName("best", "OVNPrintQuality"));
    // A name the setting doesn't know is refused and leaves the earlier choice alone: the copy
    // saved below still holds "best".
    EXPECT_FALSE(provider->setValueWithName("sideways", "OVNPrintQuality"));
    // Only the settings are asked for, so null stands in for the page format. The copy belongs to
    // the test, which releases it at the end.
    PMPrintSettings copy = nullptr;
    ASSERT_TRUE(o->getPrintSettingsCopy(&copy, nullptr));
    Value saved;
    PMPrintSettingsGetValue(copy, "OVNPrintQuality", &saved);
    EXPECT_EQ(saved, Value("best"));

    // The second object starts from the same settings_ and still reads "normal", so the first
    // object's change did not leak into the caller's settings. The "best" read after the update
    // can then only come from the copy.
    auto other = object("QX90_Real", settings_);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->interactionProvider()->settingAttributeForKey("value", "OVNPrintQuality"), Value("normal"));
    ASSERT_TRUE(other->updateFromPrintSettings(copy, nullptr));
    EXPECT_EQ(other->interactionProvider()->settingAttributeForKey("value", "OVNPrintQuality"), Value("best"));
    PMRelease(copy);
}

// Answers should-change with a fixed answer and counts the questions.
class Approver : public ComOrvaneIPZPresettaDelegate {
public:
    // Raises just the should-change flag, which tells the object that this is the one operation to
    // call here.
    RespondsTo respondsTo() const override {
        RespondsTo r;
        r.shouldChangeSetting = true;
        return r;
    }
    bool presettaShouldChangeSetting(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting* s, const PZValuePtr& value,
                                     const PZValuePtr& newValue, const std::vector<std::string>& affected,
                                     const std::map<std::string, PZValuePtr>& before,
                                     const std::map<std::string, PZValuePtr>& after) override {
        // A null setting or value is written as "-". The count is the number of affected settings,
        // as in "OVNPaperType=Synthetic affects 2".
        asked.push_back((s ? s->name() : "-") + "=" + (newValue ? newValue->name() : "-") + " affects " +
                        std::to_string(affected.size()));
        std::string line = (value ? value->humanReadableName().stringOr() : "-") + " ->";
        // Both maps must have the same keys, since at() throws for a name that only the new values
        // hold. The map's order puts OVNPaperType ahead of OVNPrintQuality, which keeps the
        // expected line stable.
        for (const auto& [name, v] : after) line += " " + name + ":" + before.at(name)->name() + "/" + v->name();
        objects.push_back(line);
        return answer;
    }
    std::vector<std::string> asked, objects;
    bool answer = false;
};

TEST_F(RealQueue, ConstrainedChoicesAskTheDelegate) {
    auto o = object("QX90_Real", settings_);
    ASSERT_NE(o, nullptr);
    Approver approver;
    o->setDelegate(&approver);
    auto provider = o->interactionProvider();
    ASSERT_TRUE(provider->setValueWithName("draft", "OVNPrintQuality"));
    EXPECT_TRUE(approver.asked.empty()) << "nothing conflicts yet";
    EXPECT_FALSE(provider->setValueWithName("Synthetic", "OVNPaperType")) << "the PPD forbids synthetic at draft";
    // Two settings count as affected although the quality goes from draft to draft: the other side
    // of the constraint is reported even when it keeps its value.
    ASSERT_EQ(approver.asked, (std::vector<std::string>{"OVNPaperType=Synthetic affects 2"}));
    EXPECT_EQ(approver.objects,
              (std::vector<std::string>{"Matte Label -> OVNPaperType:Matte/Synthetic OVNPrintQuality:draft/draft"}))
        << "the setting's own value objects";
    EXPECT_EQ(provider->settingAttributeForKey("value", "OVNPaperType"), Value("Matte"));
    // The delegate has the last word. With a yes the same pair that was turned down above is
    // accepted, and the paper type really changes.
    approver.answer = true;
    EXPECT_TRUE(provider->setValueWithName("Synthetic", "OVNPaperType"));
    EXPECT_EQ(provider->settingAttributeForKey("value", "OVNPaperType"), Value("Synthetic"));
    // The object was declared before the delegate and so outlives it; taking the pointer back
    // keeps it from pointing at a destroyed delegate.
    o->setDelegate(nullptr);
}

TEST_F(RealQueue, SettingObjectsFollowThePPD) {
    auto o = object("QX90_Real", settings_);
    ASSERT_NE(o, nullptr);
    ComOrvaneAPZConcreteSetting* paper = o->settingForName("OVNPaperInfo");
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper->humanReadableName(), Value("Label Size"));
    EXPECT_EQ(paper->value()->name(), "4x6");
    // Joins the names in the order the setting lists them, each followed by a space, so one
    // comparison checks both content and order.
    std::string sizes;
    for (const PZValuePtr& v : paper->supportedValues()) sizes += v->name() + " ";
    EXPECT_EQ(sizes, "Custom 1x2Rotated 2x3Rotated 3x4Rotated 4x6 4x6.Fullbleed 4x36 ");
    EXPECT_TRUE(paper->settingImpl().cachedValueForName("Custom")->valueImpl().isCustom());
    auto& banner = paper->settingImpl().cachedValueForName("4x36")->valueImpl();
    // Sizes are in points, 72 to the inch: 4 x 72 = 288 wide and 36 x 72 = 2592 long.
    EXPECT_EQ(banner.paperRect(), (PZGeometryRect{0, 0, 288, 2592}));
    EXPECT_TRUE(banner.isBannerPaper());
    EXPECT_FALSE(banner.isFullBleedSupported());
    auto& label = paper->settingImpl().cachedValueForName("4x6")->valueImpl();
    const PZGeometryRect page = label.pageRect();
    // A margin of 4.32 on the left and right leaves 288 - 2 x 4.32 = 279.36 of width. The
    // fractions are compared with a tolerance.
    EXPECT_NEAR(page.x, 4.32, 1e-4);
    EXPECT_NEAR(page.y, 4.32, 1e-4);
    EXPECT_NEAR(page.width, 279.36, 1e-3);
    EXPECT_TRUE(paper->settingImpl().cachedValueForName("4x6.Fullbleed")->valueImpl().isFullBleedSupported());

    ComOrvaneAPZConcreteSetting* media = o->settingForName("OVNPaperType");
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->valueForDeviceDefinedID(Value(3))->name(), "Synthetic");
    EXPECT_EQ(media->settingImpl().cachedValueForName("Synthetic")->valueImpl().marginsLimitation(),
              (PZGeometryRect{0, 0, 9, 0}));
    ComOrvaneAPZConcreteSetting* source = o->settingForName("OVNPaperSource");
    ASSERT_NE(source, nullptr);
    auto& fanfold = source->settingImpl().cachedValueForName("Fanfold")->valueImpl();
    // The limit of 306 by 3600 exceeds even the 288 by 2592 banner, so every size with known
    // dimensions is applicable below.
    EXPECT_EQ(fanfold.maxSupportedPaperSize(), (PZGeometrySize{306, 3600}));
    std::string applicable;
    for (const PZValuePtr& v : fanfold.applicablePaperSizes()) applicable += v->name() + " ";
    // Cutting after the first space drops "Custom " and leaves the list from "1x2Rotated " on.
    EXPECT_EQ(applicable, sizes.substr(sizes.find(' ') + 1)) << "the custom size has no dimensions yet";

    ComOrvaneAPZConcreteSetting* orientation = o->settingForName("QzPageOrientation");
    ASSERT_NE(orientation, nullptr);
    EXPECT_EQ(orientation->value()->name(), "Portrait");
    // The change is made on the setting object and not through the provider, yet it has to reach
    // the saved copy in the same way.
    EXPECT_TRUE(orientation->setValue(orientation->valueForName("Reverse Landscape")));
    PMPrintSettings copy = nullptr;
    ASSERT_TRUE(o->getPrintSettingsCopy(&copy, nullptr));
    Value saved;
    PMPrintSettingsGetValue(copy, "QzPageOrientation", &saved);
    EXPECT_EQ(saved, Value("Reverse Landscape"));
    PMRelease(copy);
}

TEST_F(RealQueue, ApplicabilityOfQueues) {
    platform::Bundle::allowCodeFolder(PRINT_SETTINGS_FIXTURE_BUNDLES);
    const std::string v30 = std::string("*OVNPresettaPlugInPath: \"") + PRINT_SETTINGS_FIXTURE_BUNDLES +
                            "/FakeQX90V30.plugin\"\n*OVNPDELocalizationBundlePath: \"/x/QX90.pde\"\n";
    // A queue is applicable when the manufacturer matches in exact case, the plug-in can be found,
    // and the fax rule lets it pass. That rule refuses only one mix: cupsFax false with no
    // OVNPrinterFile line. With that line present, false does no harm, and without cupsFax the
    // line isn't needed.
    struct Row {
        // Each row needs its own name, because the factory remembers a chosen printer by its ID
        // and a reused one could repeat an earlier row's answer.
        const char* queue;
        const char* manufacturer;
        std::string lines;
        bool printerFile;
        bool applicable;
    } rows[] = {
        {"Maker", "Orvane", v30, true, true},
        {"OtherCase", "orvane", v30, true, false},
        {"NoFax", "Orvane", v30, false, true},
        {"FaxFalse", "Orvane", v30 + "*cupsFax: \"false\"\n", false, false},
        {"FaxTRUE", "Orvane", v30 + "*cupsFax: \"TRUE\"\n", false, true},
        {"FaxFalseBesidePrinterFile", "Orvane", v30 + "*cupsFax: \"false\"\n", true, true},
        {"NoPlugIn", "Orvane", "*OVNPresettaPlugInPath: \"/nonexistent/P.plugin\"\n", true, false},
    };
    testsupport::TempFolder ppds;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.queue);
        std::string text = testsupport::fixturePPD(r.lines);
        const std::string from = "*Manufacturer: \"Orvane\"";
        // The text must be in the fixture PPD. Otherwise find returns npos and replace throws, so
        // a changed fixture can't slip by as a pass.
        text.replace(text.find(from), from.size(), std::string("*Manufacturer: \"") + r.manufacturer + "\"");
        const std::string file = "*OVNPrinterFile: \"QX90\"\n";
        if (!r.printerFile) text.erase(text.find(file), file.size());
        const std::string path = ppds / (std::string(r.queue) + ".ppd");
        testsupport::writeFile(path, text);
        ::chmod(ppds.path().c_str(), 0755);
        // The mode set just above lets processes of other users enter the temporary folder. A
        // failed ASSERT leaves the whole test, so later rows don't run.
        ASSERT_TRUE(cupsd_->addQueue(r.queue, path));
        PMPrinter p = PMPrinterCreateFromPrinterID(r.queue);
        ASSERT_NE(p, nullptr);
        testsupport::Released released{p};
        EXPECT_EQ(ComOrvaneAPZConcretePresettaFactory::sharedFactory().isRegisteredClassForPrinter(p), r.applicable);
    }
}

TEST_F(RealQueue, AnotherMakersQueueGetsNone) {
    PMPrinter p = PMPrinterCreateFromPrinterID("Generic_PDF");
    // The check keeps the test honest: the factory also returns null for a null printer, so
    // without a queue the last line would pass and prove nothing.
    if (!p) GTEST_SKIP() << "no cups-filters PPD on this machine";
    // Needed only for the check above, since object() looks the printer up again.
    PMRelease(p);
    EXPECT_EQ(object("Generic_PDF", settings_), nullptr);
}

}  // namespace
