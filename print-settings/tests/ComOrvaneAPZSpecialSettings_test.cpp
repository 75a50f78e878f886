// The special settings and values over the fixture plug-ins: orientation and paper size
// reach the page format, Range limits, the colour matching mode and the special values.
#include "print-settings/ComOrvaneAPZSpecialSettings.h"

#include <gtest/gtest.h>

#include "SettingModelSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// The page format the object hands out: orientation, scale and paper.
std::string pageFormatOf(ComOrvaneAPZConcretePresetta& o) {
    PMPageFormat copy = nullptr;
    // A refused call and a null copy both end in this text, so a caller's comparison fails
    // readably and no getter runs on a null handle.
    if (!o.getPrintSettingsCopy(nullptr, &copy) || !copy) return "no copy";
    PMOrientation orientation = 0;
    double scale = 0;
    std::string paper;
    PMGetOrientation(copy, &orientation);
    PMGetScale(copy, &scale);
    PMPageFormatGetPPDPaperName(copy, &paper);
    PMRelease(copy);
    char b[120];
    // %g drops trailing zeros, so a scale of 50.0 prints as "50", giving for example "orientation
    // 2 scale 50 paper 4x6".
    std::snprintf(b, sizeof b, "orientation %d scale %g paper %s", orientation, scale, paper.c_str());
    return b;
}

class SpecialSettings : public ::testing::Test {
protected:
    FixtureQueue queue;
};

TEST_F(SpecialSettings, OrientationAndPaperSizeReachThePageFormat) {
    for (const char* fixture : {"FakeQX90V10", "FakeQX90V40"}) {
        SCOPED_TRACE(fixture);
        // The log is compared for version 40 only; the resulting page format is compared for both
        // versions.
        const bool logs = std::string(fixture) == "FakeQX90V40";
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto* orientation = dynamic_cast<ComOrvaneAPZConcretePageOrientationSetting*>(&o->setting("QzPageOrientation"));
        ASSERT_NE(orientation, nullptr);
        EXPECT_EQ(orientation->orientationsMap().at("Reverse Landscape"), 4);
        auto& impl = orientation->settingImpl();
        struct Row {
            const char* value;
            bool accepted;
            int orientation;
        } rows[] = {{"Reverse Landscape", true, 4}, {"Portrait", true, 1}, {"Sideways", false, 1}};
        // The order of the rows matters: "Sideways" is refused, and its expected orientation 1 is
        // what "Portrait" left behind in the row before.
        for (const Row& r : rows) {
            SCOPED_TRACE(r.value);
            f.resetLog();
            PZValuePtr v = impl.cachedValueForName(r.value);
            if (!v)  // a name the version-10 plug-in does not list: made from a record
                v = ComOrvaneAPZConcreteSettingValue::settingValueWithData(
                    platform::Dictionary{{"CodeName", r.value}, {"PZCodeName", r.value}}, orientation->sharedSettingImpl());
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(orientation->setValue(v), r.accepted);
            // Matched by prefix, because the log line goes on with the scale and the paper after
            // the orientation.
            if (r.accepted && logs) {
                EXPECT_TRUE(f.loggedPrefix("page format orientation " + std::to_string(r.orientation))) << f.log();
            }
            // Thirteen characters are "orientation " (12) plus one digit, so scale and paper stay
            // out of this comparison.
            EXPECT_EQ(pageFormatOf(*o).substr(0, 13), "orientation " + std::to_string(r.orientation));
        }

        // Landscape at 50 % stays so across a paper change; the paper goes through its PPD name.
        PMPageFormat landscape = nullptr;
        PMCreatePageFormat(&landscape);
        PMSetOrientation(landscape, kPMLandscape, kPMUnlocked);
        PMSetScale(landscape, 50);
        // Only a page format is passed, with null for the print settings. The paper change below
        // must then keep its orientation 2 and scale 50.
        ASSERT_TRUE(o->updateFromPrintSettings(nullptr, landscape));
        PMRelease(landscape);
        auto* paper = dynamic_cast<ComOrvaneAPZConcretePaperSizeSetting*>(&o->setting("OVNPaperInfo"));
        ASSERT_NE(paper, nullptr);
        // The lookup goes by PPD paper name; an empty name gives null instead of some default
        // format.
        EXPECT_NE(paper->pageFormatForName("2x3"), nullptr);
        EXPECT_EQ(paper->pageFormatForName(""), nullptr);
        // The setting's value is called "Postcard" while the PPD calls the paper "4x6", so the
        // page format shows whether the name was translated on the way.
        PZValuePtr postcard = paper->settingImpl().cachedValueForName("Postcard");
        ASSERT_NE(postcard, nullptr);
        EXPECT_TRUE(paper->setValue(postcard)) << "through \"PZPaperSizeValuePPDName\"";
        EXPECT_EQ(pageFormatOf(*o), "orientation 2 scale 50 paper 4x6");
        if (logs) {
            EXPECT_TRUE(f.logged("page format orientation 2 scale 50 paper 4x6")) << f.log();
        }
        // The refusal must also leave the page format alone, which the next line checks against
        // the same text as before.
        EXPECT_FALSE(paper->setValue(paper->settingImpl().cachedValueForName("A4"))) << "no such paper in the PPD";
        EXPECT_EQ(pageFormatOf(*o), "orientation 2 scale 50 paper 4x6") << "unchanged";
    }
}

// The printing layer's paper list already keeps one paper per PPD name (the PPD reader
// merges a repeated choice), so the dictionary gets exactly the list's papers by name.
TEST_F(SpecialSettings, PaperSizesByNameFromThePaperList) {
    TempFolder folder;
    std::string ppd = fixturePPD();
    // Has to match the fixture PPD character for character, because the insertion point below is
    // its found position plus its length.
    const std::string line = "*PageSize 4x6/Label 4 x 6 in: \"<</PageSize[288 432]/ImagingBBox null>>setpagedevice\"\n";
    // Repeats the choice 2x3 with its own size of 150 by 220, so the printer's PPD names that
    // paper twice.
    ppd.insert(ppd.find(line) + line.size(),
               "*PageSize 2x3/Label 2 x 3 in again: \"<</PageSize[150 220]/ImagingBBox null>>setpagedevice\"\n");
    writeFile(folder / "dup.ppd", ppd);
    PMPrinter printer = queue.queues.add(uniqueQueue("Duplicates"), folder / "dup.ppd");
    std::vector<PMPaper> papers;
    ASSERT_EQ(PMPrinterGetPaperList(printer, &papers), kPMNoError);
    auto sizes = ComOrvaneAPZConcretePaperSize::paperSizesForPrinter(printer);
    ASSERT_NE(sizes, nullptr);
    std::vector<double> widths;
    // Collects a width for each listed paper named 2x3, so a duplicate that was not merged would
    // show as a second entry.
    for (PMPaper p : papers) {
        std::string name;
        double w = 0;
        PMPaperGetPPDPaperName(p, &name);
        PMPaperGetWidth(p, &w);
        if (name == "2x3") widths.push_back(w);
    }
    // Fatal, because widths.back() below needs an element.
    ASSERT_EQ(widths.size(), 1u) << "one paper per name in the list";
    // Equal sizes mean no paper of the list was dropped or folded into another on the way into the
    // dictionary.
    EXPECT_EQ(sizes->size(), papers.size());
    PMRect rect;
    ASSERT_EQ(PMGetUnadjustedPaperRect(sizes->at("2x3")->pageFormat(), &rect), kPMNoError);
    EXPECT_EQ(rect.right - rect.left, widths.back()) << "the list's paper of the name";
    // With "ticket" as third argument, and likewise with a null printer, the answer is a null
    // dictionary and not an empty one.
    EXPECT_EQ(ComOrvaneAPZConcretePaperSize::paperSizesForPrinter(printer, nullptr, "ticket"), nullptr);
    EXPECT_EQ(ComOrvaneAPZConcretePaperSize::paperSizesForPrinter(nullptr), nullptr);
    // The queue helper leaves the printer to its caller, so the test releases it once the last
    // lookup is done.
    PMRelease(printer);
}

TEST_F(SpecialSettings, RangeLimitsAndTickMarks) {
    // Version 10 is checked apart after the loop, since the cast to the Range class gives null
    // there.
    for (const char* fixture : {"FakeQX90V20", "FakeQX90V30", "FakeQX90V40", "FakeQX90V50"}) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto* darkness = dynamic_cast<ComOrvaneAPZConcreteRangeSetting*>(&o->setting("OVNDarkness"));
        ASSERT_NE(darkness, nullptr);
        EXPECT_EQ(darkness->minValue()->name(), "1");
        EXPECT_EQ(darkness->maxValue()->name(), "5");
        EXPECT_EQ(darkness->numberOfTickMarks(), 5);
        // The same count must also be reachable by key, wrapped as an attribute.
        EXPECT_EQ(darkness->valueForKey("numberOfTickMarks"), PZAttribute(Value(5)));
        auto* speed = dynamic_cast<ComOrvaneAPZConcreteRangeSetting*>(&o->setting("OVNSpeed"));
        ASSERT_NE(speed, nullptr);
        EXPECT_EQ(speed->maxValue(), nullptr) << "no max key";
        EXPECT_EQ(speed->numberOfTickMarks(), 0);
        // Comparing the names as strings works because they differ only in the two version digits:
        // "FakeQX90V30" sorts before "FakeQX90V40", and "FakeQX90V50" after it.
        const bool made = std::string(fixture) >= "FakeQX90V40";
        PZValuePtr crawl = speed->minValue();
        EXPECT_EQ(crawl != nullptr, made) << "an unlisted name: made and held only from version 40";
        if (made) {
            // Asking for the minimum has the side effect of adding the made value to the setting's
            // cache; the same pointer must be found there.
            EXPECT_EQ(speed->settingImpl().cachedValues().at("Crawl"), crawl);
        }
    }
    FixturePlugIn f10("FakeQX90V10");
    auto o10 = queue.object(f10);
    ASSERT_NE(o10, nullptr);
    EXPECT_EQ(dynamic_cast<ComOrvaneAPZConcreteRangeSetting*>(&o10->setting("OVNDarkness")), nullptr)
        << "no Range class for version 10";
}

TEST_F(SpecialSettings, ARangeTypeBeatsTheOrientationName) {
    for (const char* fixture : {"FakeQX90V10", "FakeQX90V40"}) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        // Set before the object is built, so that everything done while building it already sees
        // the Range type.
        f.setSwitch("OrientationIsRange", 1);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        ComOrvaneAPZConcreteSetting& s = o->setting("QzPageOrientation");
        // With the same switch on, version 10 still picks the class by the setting's name, while
        // version 40 lets the type decide.
        if (std::string(fixture) == "FakeQX90V10")
            EXPECT_NE(dynamic_cast<ComOrvaneAPZConcretePageOrientationSetting*>(&s), nullptr) << "names only";
        else
            EXPECT_NE(dynamic_cast<ComOrvaneAPZConcreteRangeSetting*>(&s), nullptr) << "the type table first";
        // The switch lives in the plug-in, and FixturePlugIn does not clear this one when it is
        // constructed, so it would otherwise stay on for later tests.
        f.setSwitch("OrientationIsRange", 0);
    }
}

TEST_F(SpecialSettings, ColourMatchingModeFollowsThePrinterAndTheContext) {
    FixturePlugIn f("FakeQX90V40");
    // Each pass builds its own object, so a mode chosen in the first pass cannot carry over into
    // the second.
    for (bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "custom colour matching" : "no custom colour matching");
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        // Both flags are set before the colour matching setting is asked for, and the expectations
        // below follow from them.
        o->withColorMatching = true;
        o->customColorMatching = custom;
        auto* mode = dynamic_cast<ComOrvaneAPZConcreteColorMatchingModeSetting*>(o->settingForName("PZColorMatchingMode"));
        ASSERT_NE(mode, nullptr);
        // The log stays untouched from here to the emptiness check below, which therefore covers
        // each query in between.
        f.resetLog();
        EXPECT_EQ(mode->humanReadableName(), Value("PZColorMatchingMode"));
        EXPECT_EQ(mode->type(), 2);
        EXPECT_TRUE(mode->isApplicable());
        EXPECT_EQ(mode->canBeChanged(), custom);
        // Joining the names with a blank after each checks content and order in one comparison;
        // this is why the expected texts end in a blank.
        std::string available;
        for (const PZValuePtr& v : mode->availableValues()) available += v->name() + " ";
        EXPECT_EQ(available, custom ? "vendor application " : "application ");
        // The supported values stay at two in both passes; only the available ones shrink without
        // custom matching.
        EXPECT_EQ(mode->supportedValues().size(), 2u);
        EXPECT_EQ(mode->valueForName("vendor") != nullptr, custom);
        EXPECT_EQ(mode->valueForName("application"), mode->applicationColorMatchingModeValue());
        EXPECT_EQ(mode->valueForName("other"), nullptr);
        // The default stays the vendor value even in the pass where valueForName("vendor") answers
        // null.
        EXPECT_EQ(mode->defaultValue(), mode->vendorColorMatchingModeValue());
        EXPECT_FALSE(mode->applicationColorMatchingModeValue()->isAvailableInPDE());
        EXPECT_TRUE(f.log().empty()) << "nothing is asked of the plug-in: " << f.log();

        // The context is needed to change the mode beneath the setting, without going through
        // setValue.
        auto* ctx = dynamic_cast<ComOrvaneAPZPMObjectsInteractionContext*>(o->interactionProvider()->context().get());
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(ctx->setColorMatchingMode("application"));
        EXPECT_EQ(mode->value()->name(), "application");
        // The capital letter matters: "Application" is not the known "application", so the mode
        // reads as the default.
        PMPrintSettingsSetValue(ctx->printSettings(), kPMColorMatchingModeKey, "Application");
        EXPECT_EQ(mode->value()->name(), "vendor") << "another string is the default";

        // Without custom matching the vendor value is refused, although it is the default and the
        // current reading.
        EXPECT_EQ(mode->setValue(mode->vendorColorMatchingModeValue()), custom);
        // Emptied after the vendor attempt, so the two log lines checked below must come from
        // setting the application mode.
        f.resetLog();
        EXPECT_TRUE(mode->setValue(mode->applicationColorMatchingModeValue()));
        EXPECT_EQ(mode->value()->name(), "application");
        EXPECT_TRUE(f.logged("PZDispatchRequest PZRequestNameHandleExternalNotification")) << f.log();
        EXPECT_TRUE(f.loggedPrefix("PZRestoreSettings")) << f.log();
    }
}

TEST_F(SpecialSettings, SpecialValuesReadTheirImplAfresh) {
    FixturePlugIn f("FakeQX90V40");
    auto o = queue.object(f);
    ASSERT_NE(o, nullptr);
    // The raw pointers taken from these results stay valid after the temporary shared pointers are
    // gone, because the setting's cache holds the values.
    auto value = [&](const char* setting, const char* name) {
        return o->setting(setting).settingImpl().cachedValueForName(name);
    };
    auto* roll = dynamic_cast<ComOrvaneAPZPaperSourceConcreteValue*>(value("OVNPaperSource", "Roll").get());
    // "Roll" and "roll" are two separate values, and only the exact spelling counts as a roll.
    auto* lower = dynamic_cast<ComOrvaneAPZPaperSourceConcreteValue*>(value("OVNPaperSource", "roll").get());
    ASSERT_NE(roll, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_TRUE(roll->isRoll());
    EXPECT_FALSE(lower->isRoll());
    auto supported = roll->supportedAttributes();
    ASSERT_TRUE(supported.has_value());
    EXPECT_EQ(supported->at("isRoll"), PZAttribute(Value(true)));
    EXPECT_EQ(supported->count("applicablePaperSizes"), 0u) << "an empty list answers nothing";
    // Unlike the empty list of paper sizes, an empty maximum size is still listed as an attribute.
    EXPECT_EQ(supported->at("maxSupportedPaperSize"), PZAttribute(PZBoxSize({})));

    auto* glossy = dynamic_cast<ComOrvaneAPZMediaTypeConcreteValue*>(value("OVNPaperType", "Glossy").get());
    ASSERT_NE(glossy, nullptr);
    // Compares vectors, so the order of the keys counts as well as their presence.
    EXPECT_EQ(glossy->keysOfSupportedAttributes(), (std::vector<std::string>{"categoryName", "vendorName", "marginsLimitation"}));
    EXPECT_EQ(glossy->attributeForKey("marginsLimitation"), PZAttribute(PZBoxRect({3, 3, 0, 0})));
    f.resetLog();
    (void)glossy->categoryName();
    (void)glossy->categoryName();
    const std::string log = f.log();
    // Each logged call ends in a newline, so two reads must give two. An answer remembered from
    // the first read would give fewer.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "asked on every read";

    auto* srgb = dynamic_cast<ComOrvaneAPZColorSyncProfileConcreteValue*>(value("QzColorSyncProfile", "sRGB").get());
    ASSERT_NE(srgb, nullptr);
    // Without a current profile the URL falls back to the factory profile.
    EXPECT_EQ(srgb->URL(), srgb->factoryProfileURL());
    EXPECT_EQ(srgb->supportedAttributes()->size(), 2u) << "no current profile";

    auto* letter = dynamic_cast<ComOrvaneAPZPaperSizeConcreteValue*>(value("OVNPaperInfo", "Letter").get());
    ASSERT_NE(letter, nullptr);
    // US Letter in points: 8.5 by 11 inches at 72 points per inch gives 612 by 792.
    EXPECT_EQ(letter->paperRect(), (PZGeometryRect{0, 0, 612, 792}));
    EXPECT_TRUE(letter->isAutoDuplexSupported());
    EXPECT_EQ(letter->supportedAttributes()->at("paperRect"), PZAttribute(PZBoxRect({0, 0, 612, 792})));
    EXPECT_FALSE(letter->isEqual(*value("OVNPaperSource", "Roll"))) << "another class";
}

}  // namespace
