// The versioned setting and value impls over the fixture plug-ins: one driver table seen the
// same way through every protocol version, geometry, held values and plug-in reports.
#include "print-settings/ComOrvaneAPZSettingImplVersions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "SettingModelSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// Six significant digits hide single-precision noise: a width slightly above 0.2 prints as 0.2, so
// views of different versions can be compared as text.
std::string rectText(const PZGeometryRect& r) {
    char b[160];
    std::snprintf(b, sizeof b, "(%.6g %.6g %.6g %.6g)", r.x, r.y, r.width, r.height);
    return b;
}

std::string sizeText(const PZGeometrySize& s) {
    char b[80];
    std::snprintf(b, sizeof b, "(%.6g %.6g)", s.width, s.height);
    return b;
}

// Joins the names in list order, so one comparison checks both content and order. An empty list
// gives an empty string.
std::string names(const PZValueList& values) {
    std::string out;
    for (const PZValuePtr& v : values) out += (out.empty() ? "" : ",") + v->name();
    return out;
}

// The public view of every setting: one line per fact, tagged with the fact's kind.
std::vector<std::string> publicView(ComOrvaneAPZConcretePresetta& o) {
    std::vector<std::string> lines;
    for (const Value& n : *o.driverSettingNames().array()) {
        ComOrvaneAPZConcreteSetting* s = o.settingForName(*n.string());
        if (!s) {
            // A missing setting leaves a line of its own, so it shows up in the comparison instead
            // of silently shortening the view.
            lines.push_back(*n.string() + " missing");
            continue;
        }
        // Every line starts with the setting's name and a fixed tag, and the order of facts is
        // fixed, so the same index means the same fact in two views as long as the lists agree.
        const std::string p = s->name() + " ";
        lines.push_back(p + "type " + std::to_string(s->type()));
        lines.push_back(p + "name " + s->humanReadableName().stringOr("-"));
        lines.push_back(p + "toolTip " + s->toolTip().stringOr("-"));
        // Two flags side by side: "10" is a setting that applies but cannot be changed.
        lines.push_back(p + "applicable " + std::to_string(s->isApplicable()) + std::to_string(s->canBeChanged()));
        // A setting may have no value; "-" stands for that, as it does for absent texts.
        lines.push_back(p + "current " + (s->value() ? s->value()->name() : "-"));
        lines.push_back(p + "default " + (s->defaultValue() ? s->defaultValue()->name() : "-"));
        lines.push_back(p + "supported " + names(s->supportedValues()));
        lines.push_back(p + "available " + names(s->availableValues()));
        for (const PZValuePtr& v : s->supportedValues()) {
            const std::string q = p + v->name() + " ";
            // The remaining facts are read from the impl behind the value, where the versions get
            // their answers in different ways.
            auto& impl = v->valueImpl();
            lines.push_back(q + "name " + v->humanReadableName().stringOr("-"));
            lines.push_back(q + "toolTip " + v->toolTip().stringOr("-"));
            lines.push_back(q + "available " + std::to_string(v->isAvailable()) + std::to_string(v->isAvailableInPDE()));
            lines.push_back(q + "id " + v->deviceDefinedID().description());
            lines.push_back(q + "category " + impl.categoryName().stringOr("-"));
            lines.push_back(q + "margins " + rectText(impl.marginsLimitation()));
            lines.push_back(q + "paper " + rectText(impl.paperRect()));
            lines.push_back(q + "page " + rectText(impl.pageRect()));
            // Five digits in the order of the calls, so "00010" is a value that is valid and
            // nothing else.
            lines.push_back(q + "flags " + std::to_string(impl.isAutoDuplexSupported()) +
                            std::to_string(impl.isBannerPaper()) + std::to_string(impl.isFullBleedSupported()) +
                            std::to_string(impl.isValid()) + std::to_string(impl.isCustom()));
            lines.push_back(q + "custom " + sizeText(impl.minSupportedPaperSize()) + sizeText(impl.maxSupportedPaperSize()) +
                            rectText(impl.supportedPaperMargins()));
            lines.push_back(q + "profile " + impl.factoryProfileURL().stringOr("-"));
            lines.push_back(q + "sizes " + names(impl.applicablePaperSizes()));
            lines.push_back(q + "media " + names(impl.applicableMediaTypes()));
        }
    }
    return lines;
}

// The callers pass tags with a space on each side, such as " margins ", so a tag matches as a word
// of its own.
bool has(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

class SettingImplVersions : public ::testing::Test {
protected:
    FixtureQueue queue;
};

// Takes the view through version 50 as the reference and compares the other four with it line by
// line. Expected differences are handled by the kind of line; everything else has to be identical.
TEST_F(SettingImplVersions, OneDriverTableLooksTheSameThroughEveryVersion) {
    std::vector<std::string> reference;
    {
        // Declared before the object so that it is destroyed after it. Both are gone before the
        // next version loads; just the text lines are kept.
        FixturePlugIn f("FakeQX90V50");
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        reference = publicView(*o);
    }
    ASSERT_FALSE(reference.empty());
    // Two known facts anchor the reference. Without them, versions that all failed in the same way
    // would still agree with each other.
    EXPECT_NE(std::find(reference.begin(), reference.end(), "OVNPaperType Glossy margins (3 3 0 0)"), reference.end());
    EXPECT_NE(std::find(reference.begin(), reference.end(), "OVNPrintQuality available Normal,Best"), reference.end());
    // Where the Parts let a version differ: version 10 has no tool tips and no limited
    // margins, version 20 no limited margins; version 10 reads the postcard's paper
    // rectangle with the bottom key it expects, which the fixture misspells.
    struct Row {
        const char* fixture;
        bool noToolTips, unlimitedMargins;
    } rows[] = {{"FakeQX90V10", true, true},
                {"FakeQX90V20", false, true},
                {"FakeQX90V30", false, false},
                {"FakeQX90V40", false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fixture);
        FixturePlugIn f(r.fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        const std::vector<std::string> view = publicView(*o);
        // Stops here when the number of lines differs, since the comparison by index would then
        // pair unrelated facts or run past the end.
        ASSERT_EQ(view.size(), reference.size());
        for (std::size_t i = 0; i < view.size(); ++i) {
            const std::string& want = reference[i];
            if (r.noToolTips && has(want, " toolTip ")) {
                // An absent tool tip ends in " -", so the last two characters are enough to tell.
                // The line's text in the reference is not compared.
                EXPECT_EQ(view[i].substr(view[i].size() - 2), " -") << view[i];
                continue;
            }
            if (r.unlimitedMargins && has(want, " margins ")) {
                // This is how the "no limitation" rectangle prints. In these versions Glossy shows
                // it in place of the reference's (3 3 0 0).
                EXPECT_TRUE(has(view[i], "margins (-1 -1 0 0)")) << view[i];
                continue;
            }
            // The bottom edge is not found under the expected key and counts as 0. With the top at
            // 10 the height is 0 - 10 = -10, while the left edge and the width of 288 are
            // unaffected.
            if (std::string(r.fixture) == "FakeQX90V10" && has(want, "Postcard paper")) {
                EXPECT_EQ(view[i], "OVNPaperInfo Postcard paper (0 10 288 -10)") << "height = 0 - top";
                continue;
            }
            EXPECT_EQ(view[i], want);
        }
    }
}

TEST_F(SettingImplVersions, ValuesOfNamesTheSettingDoesNotList) {
    for (const char* fixture : kFixtureVersions) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& impl = o->setting("OVNPaperType").settingImpl();
        // Comparing as text works because the fixture names differ just in their two version
        // digits: V40 and V50 pass, V10 to V30 do not.
        const bool attributes = std::string(fixture) >= "FakeQX90V40";
        PZValuePtr unlisted = impl.cachedValueForName("Canvas");
        EXPECT_EQ(unlisted != nullptr, attributes) << "versions 40 and 50 make and hold a value for any name";
        if (unlisted) {
            // A second request returns the same object, so the value made for an unknown name is
            // held.
            EXPECT_EQ(impl.cachedValueForName("Canvas"), unlisted);
        }
        // The setting checks its own list even after the impl has made a "Canvas" value, so
        // holding a value does not make it selectable.
        EXPECT_EQ(o->setting("OVNPaperType").valueForName("Canvas"), nullptr) << "not listed";
        EXPECT_NE(o->setting("OVNPaperType").valueForName("Glossy"), nullptr);
        // Being supported is not enough either: the setting hands out a value by name just when it
        // is currently available.
        EXPECT_EQ(o->setting("OVNPrintQuality").valueForName("Draft"), nullptr) << "not available";

        // A setting whose value may be any name: version 30 makes a new one per call.
        auto& label = o->setting("OVNJobLabel");
        // The type is 4 in every version, yet version 30 alone turns an arbitrary name into a
        // value.
        EXPECT_EQ(label.type(), 4);
        PZValuePtr a = label.valueForName("Shipping"), b = label.valueForName("Shipping");
        if (std::string(fixture) == "FakeQX90V30") {
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            // Two requests give two objects, so such values have to be compared with isEqual() and
            // not by pointer.
            EXPECT_NE(a, b) << "a new object each call";
            EXPECT_TRUE(a->isEqual(*b));
            EXPECT_EQ(a->humanReadableName(), Value("Shipping")) << "the name when the plug-in has no text";
            EXPECT_TRUE(a->isAvailable());
            EXPECT_EQ(label.valueForName("Untitled")->humanReadableName(), Value("Untitled"));
        } else {
            EXPECT_EQ(a, nullptr);
        }
        EXPECT_EQ(label.valueTransformerForName("BooleanTransformer"), nullptr);
    }
}

// Limited to the versions that fetch whole value records, which is the request counted in the log.
TEST_F(SettingImplVersions, RecordsAreHeldUntilUpdate) {
    for (const char* fixture : {"FakeQX90V10", "FakeQX90V20", "FakeQX90V30"}) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& impl = o->setting("OVNPaperType").settingImpl();
        // Clears what opening the object logged, so the count starts at the first request below.
        f.resetLog();
        const PZValueList first = impl.supportedValues();
        const PZValueList again = impl.supportedValues();
        // The lists hold shared pointers, so equality means the same objects and not just equal
        // names.
        EXPECT_EQ(first, again);
        // Counts whole lines. The line feed put in front lets the first log line match too, and
        // each search starts one character after the last hit.
        auto count = [&f] {
            const std::string log = "\n" + f.log();
            std::size_t n = 0;
            for (std::size_t at = 0; (at = log.find("\nPZCopySupportedValues OVNPaperType\n", at)) != std::string::npos;
                 ++at)
                ++n;
            return n;
        };
        EXPECT_EQ(count(), 1u) << f.log();
        ASSERT_EQ(names(first), "Matte,Glossy,Synthetic");
        PZValuePtr glossy = first[1];
        f.setSwitch("DropGlossy", 1);
        // The switch is on during update() alone. It is off again before the list is read, so
        // Glossy's absence below comes from the records taken here.
        impl.update();
        f.setSwitch("DropGlossy", 0);
        // The second request is already logged before anyone reads the values, so update() fetches
        // at once and does not wait for the next use.
        EXPECT_EQ(count(), 2u) << "asked again after update";
        const PZValueList after = impl.supportedValues();
        ASSERT_EQ(names(after), "Matte,Synthetic");
        // Records are matched to held values by name, so anyone keeping a pointer to Matte or
        // Synthetic still has the current object.
        EXPECT_EQ(after[0], first[0]) << "survivors are the same objects";
        EXPECT_EQ(after[1], first[2]);
        EXPECT_EQ(impl.cachedValues().count("Glossy"), 0u);
        // The test's pointer keeps the Glossy object itself alive, but its impl no longer leads
        // back to the setting.
        EXPECT_EQ(glossy->valueImpl().settingImpl(), nullptr) << "the dropped value is invalidated";
    }
}

// Follows a report from the plug-in into values that are already held, then feeds reports in
// directly to see which keys create a value, notify observers or refresh the available list.
TEST_F(SettingImplVersions, PlugInReportsUpdateTheHeldObjects) {
    FixturePlugIn f("FakeQX90V40");
    auto o = queue.object(f);
    ASSERT_NE(o, nullptr);
    auto& paper = o->setting("OVNPaperType");
    auto& quality = o->setting("OVNPrintQuality");
    // Reading the list first makes the values exist, so the report has held objects to change;
    // at() below would throw otherwise.
    ASSERT_EQ(names(paper.availableValues()), "Matte,Glossy,Synthetic");
    PZValuePtr glossy = paper.settingImpl().cachedValues().at("Glossy");
    int availableChanges = 0;
    paper.addObserver("availableValues", nullptr, [&](const std::string&) { ++availableChanges; });
    int valueChanges = 0;
    quality.addObserver("value", nullptr, [&](const std::string&) { ++valueChanges; });
    // Reads the value before the report, so the later change from Normal to Best is a real one.
    ASSERT_EQ(quality.value()->name(), "Normal");

    // The plug-in reports through its callback: Glossy is gone (null marker), Synthetic is
    // no longer available, the print quality's value is now Best.
    f.setSwitch("SyntheticUnavailable", 1);
    f.setSwitch("DropGlossy", 1);
    // Goes through the plug-in's own trigger function, so the registered callback is exercised
    // too. The checks follow directly, which needs the report to be delivered before the call
    // returns.
    ASSERT_EQ(reinterpret_cast<int (*)(const char*, const char*)>(
                  f.bundle->functionPointerForName("FakeDriverTriggerNotificationWithInfo"))(
                  "PZNotificationNameDidChangeAttributes", "didChangeAttributes"),
              0);
    // With the switches off again, a fresh question to the plug-in would bring Glossy and
    // Synthetic back, so the results below have to come from the report.
    f.setSwitch("SyntheticUnavailable", 0);
    f.setSwitch("DropGlossy", 0);
    EXPECT_EQ(paper.settingImpl().cachedValues().count("Glossy"), 0u);
    EXPECT_EQ(glossy->valueImpl().settingImpl(), nullptr);
    EXPECT_FALSE(paper.settingImpl().cachedValues().at("Synthetic")->isAvailable()) << "from the report";
    // One report dropped a value and made another unavailable, yet observers hear of the available
    // values once.
    EXPECT_EQ(availableChanges, 1);
    EXPECT_EQ(names(paper.availableValues()), "Matte");
    EXPECT_EQ(valueChanges, 1);
    EXPECT_EQ(quality.value()->name(), "Best");

    // A report for a value not held yet creates it, then updates it.
    o->handlePlugInNotificationWithName(
        "PZNotificationNameDidChangeAttributes",
        platform::Dictionary{{"OVNPrintQuality",
                              platform::Dictionary{{"PZNotificationInfoValueAttributes",
                                                    platform::Dictionary{{"Ultra", platform::Dictionary{{"toolTip",
                                                                                                         "new"}}}}}}}});
    ASSERT_EQ(quality.settingImpl().cachedValues().count("Ultra"), 1u);
    EXPECT_EQ(quality.settingImpl().cachedValues().at("Ultra")->toolTip(), Value("new"));
    // Attributes for one of its values do not touch the setting's current value, so the observer
    // is not called again.
    EXPECT_EQ(valueChanges, 1);

    // Without "isAvailable" in any value record and without "value/name", the available
    // values are not refreshed.
    const int before = availableChanges;
    o->handlePlugInNotificationWithName(
        "PZNotificationNameDidChangeAttributes",
        platform::Dictionary{{"OVNPaperType",
                              platform::Dictionary{{"PZNotificationInfoValueAttributes",
                                                    platform::Dictionary{{"Matte", platform::Dictionary{{"toolTip",
                                                                                                         "x"}}}}},
                                                   {"PZNotificationInfoSettingAttributes",
                                                    platform::Dictionary{{"toolTip", "changed"}}}}}});
    EXPECT_EQ(availableChanges, before);
    // The report was not ignored: its tool tip is applied even though the available values were
    // left alone.
    EXPECT_EQ(paper.toolTip(), Value("changed"));
    // "value/name" rewrites the supported values and refreshes the available ones.
    o->handlePlugInNotificationWithName(
        "PZNotificationNameDidChangeAttributes",
        platform::Dictionary{{"OVNPaperType", platform::Dictionary{{"PZNotificationInfoSettingAttributes",
                                                                    platform::Dictionary{{"value/name",
                                                                                          platform::Array{"Matte"}}}}}}});
    // The reported list replaces the old one instead of being added to it, so Synthetic is gone as
    // well.
    EXPECT_EQ(names(paper.supportedValues()), "Matte");
    EXPECT_EQ(availableChanges, before + 1);
}

TEST_F(SettingImplVersions, GeometryOfPaperSizesSourcesAndMediaTypes) {
    for (const char* fixture : kFixtureVersions) {
        SCOPED_TRACE(fixture);
        const std::string version = fixture;
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        // Throws on a missing value because gtest's ASSERT macros need a function returning void.
        // The reference stays usable because the setting holds the value; the local pointer ends
        // with the call.
        auto value = [&](const char* setting, const char* name) -> ComOrvaneAPZSettingValueImpl& {
            PZValuePtr v = o->setting(setting).settingImpl().cachedValueForName(name);
            if (!v) throw std::runtime_error(std::string("no value ") + name);
            return v->valueImpl();
        };
        // Edges 0.1 and 0.3 give the single-precision difference.
        const PZGeometryRect tiny = value("OVNPaperInfo", "Tiny").paperRect();
        // Subtracting in single precision gives a little more than 0.2, in double precision a
        // little less, so the two checks together show which one was used.
        EXPECT_EQ(tiny.width, static_cast<double>(0.3f - 0.1f));
        EXPECT_NE(tiny.width, 0.3 - 0.1);
        // Stored as origin and size, not as edges: 9 + 270 = 279 leaves the same 9 to the right
        // edge of the paper, which is 288 wide.
        EXPECT_EQ(value("OVNPaperInfo", "Postcard").pageRect(), (PZGeometryRect{9, 9, 270, 414})) << "page rect";
        // Paper sizes a source accepts: listed by name, custom ones within its limits.
        EXPECT_EQ(names(value("OVNPaperSource", "Tray").applicablePaperSizes()), "Letter,A4")
            << "zero limits refuse every custom size";
        // The upper limit is inclusive: a width of exactly 612 passes and 612.01 does not. A
        // disallowed name is left out whatever its size.
        EXPECT_EQ(names(value("OVNPaperSource", "Manual").applicablePaperSizes()), "Letter,Banner,Postcard")
            << "612 wide accepted, 612.01 and 0.2 refused, A4 disallowed";
        // An empty list means that no size is allowed; it is not read as a missing restriction.
        EXPECT_EQ(names(value("OVNPaperSource", "Roll").applicablePaperSizes()), "") << "an empty allowed list";
        EXPECT_EQ(names(value("OVNPaperSource", "Tray").applicableMediaTypes()), "Matte,Glossy");
        EXPECT_EQ(names(value("OVNPaperSource", "Roll").applicableMediaTypes()), "Matte");
        EXPECT_EQ(value("OVNPaperSource", "Manual").supportedPaperMargins(), (PZGeometryRect{5, 6, 2, 2}));
        // Margins: absent -> no limitation; version 20 never limits, 10 neither.
        EXPECT_EQ(value("OVNPaperType", "Matte").marginsLimitation(), kPZNoMarginsLimitation);
        // Versions 10 and 20 report no limited margins, so Glossy falls back to the same value
        // that Matte has for lack of an entry.
        const bool limits = version != "FakeQX90V10" && version != "FakeQX90V20";
        const PZGeometryRect glossy = limits ? PZGeometryRect{3, 3, 0, 0} : kPZNoMarginsLimitation;
        EXPECT_EQ(value("OVNPaperType", "Glossy").marginsLimitation(), glossy);
        // Absent paper rectangle -> zero.
        EXPECT_EQ(value("OVNPaperType", "Matte").paperRect(), PZGeometryRect{});
        EXPECT_EQ(value("OVNPaperSource", "Tray").maxSupportedPaperSize(), PZGeometrySize{});
        // Media type IDs.
        EXPECT_EQ(value("OVNPaperType", "Glossy").deviceDefinedID(), Value(2));
        // The lookup also works backwards, from the device's number to the value; a number no
        // media type carries gives null, not a default.
        EXPECT_EQ(o->setting("OVNPaperType").valueForDeviceDefinedID(Value(3))->name(), "Synthetic");
        EXPECT_EQ(o->setting("OVNPaperType").valueForDeviceDefinedID(Value(9)), nullptr);
        // No colour device registered: no current profile.
        EXPECT_TRUE(value("QzColorSyncProfile", "sRGB").currentProfileURL().isNull());
        EXPECT_EQ(value("QzColorSyncProfile", "sRGB").URL(), Value("file:///usr/share/color/icc/sRGB.icc"));
    }
}

TEST_F(SettingImplVersions, VersionFortyValuesComeFromNamesOnly) {
    FixturePlugIn f("FakeQX90V40");
    auto o = queue.object(f);
    ASSERT_NE(o, nullptr);
    auto impl = o->setting("OVNPaperType").sharedSettingImpl();
    // The record names a value the setting does list, so the refusal is about the impl's version
    // and not about the name.
    EXPECT_EQ(ComOrvaneAPZConcreteSettingValue::settingValueWithData(platform::Dictionary{{"PZCodeName", "Matte"}}, impl),
              nullptr)
        << "no record path";
    // Set before this test asks for any value, so the empty list cannot be explained by values
    // already held.
    f.setSwitch("NoValueNames", 1);
    EXPECT_TRUE(impl->supportedValues().empty());
    // valueForName() follows the list of names and gives null when there is none, unlike
    // cachedValueForName(), which in this version makes a value for any name.
    EXPECT_EQ(impl->valueForName("Matte"), nullptr);
    f.setSwitch("NoValueNames", 0);
}

TEST_F(SettingImplVersions, SummaryAndStatusText) {
    for (const char* fixture : kFixtureVersions) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& borderless = o->setting("OVNBorderless");
        const bool v10 = std::string(fixture) == "FakeQX90V10";
        // Version 10 has neither summary nor status text and answers null; the others pass on what
        // the plug-in supplies.
        EXPECT_EQ(borderless.summary(), v10 ? Value() : Value(platform::Dictionary{{"Borderless", "Off"}}));
        EXPECT_EQ(borderless.statusText(), v10 ? Value() : Value("Borderless printing is off"));
        // Compares two truth values: the summary has to be null in version 10 and present in all
        // the others.
        EXPECT_TRUE(o->setting("OVNJobLabel").summary().isNull() == v10);
    }
}

TEST_F(SettingImplVersions, DynamicKeysFromThePlugIn) {
    for (const char* fixture : kFixtureVersions) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& quality = o->setting("OVNPrintQuality");
        // Compared as text again: versions 30, 40 and 50 accept keys of the plug-in's own
        // choosing.
        const bool extra = std::string(fixture) >= "FakeQX90V30";
        EXPECT_EQ(quality.settingImpl().isDynamicKey("OVNInkUse"), extra);
        // Version 20 sits in between: it knows the standard keys such as "summary" but not the
        // additional ones.
        EXPECT_EQ(quality.settingImpl().isDynamicKey("summary"), std::string(fixture) != "FakeQX90V10");
        PZValuePtr matte = o->setting("OVNPaperType").settingImpl().cachedValueForName("Matte");
        // Values follow the same steps as settings: the extra key starts with version 30, the tool
        // tip with version 20.
        EXPECT_EQ(matte->valueImpl().isDynamicKey("categoryName"), extra);
        EXPECT_EQ(matte->valueImpl().isDynamicKey("toolTip"), std::string(fixture) != "FakeQX90V10");
    }
}

// Keeps a setting and one of its values beyond the object that made them. Every call has to end in
// an empty, null or false answer and must not reach for the object that is gone.
TEST_F(SettingImplVersions, ASettingOutlivingItsObjectAnswersNothing) {
    for (const char* fixture : kFixtureVersions) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        // Declared after the plug-in and outside the inner block, so both pointers outlive the
        // object but are let go before the plug-in fixture is destroyed.
        std::shared_ptr<ComOrvaneAPZConcreteSetting> held;
        PZValuePtr value;
        {
            auto o = queue.object(f);
            ASSERT_NE(o, nullptr);
            held = o->setting("OVNPaperSource").shared_from_this();
            value = held->settingImpl().cachedValueForName("Manual");
            ASSERT_NE(value, nullptr);
        }
        EXPECT_EQ(held->presetta(), nullptr);
        EXPECT_FALSE(held->setValue(value));
        // There is no result to check; the call just has to return without an object to ask.
        held->updateAttributes();
        EXPECT_TRUE(held->settingImpl().supportedValues().empty());
        EXPECT_FALSE(held->settingImpl().isApplicable());
        // A name the setting did list is refused too, since a new value can no longer be made or
        // looked up without the object.
        EXPECT_EQ(held->settingImpl().cachedValueForName("Tray"), nullptr);
        EXPECT_EQ(held->settingImpl().valueForName("Canvas"), nullptr);
        EXPECT_TRUE(held->settingImpl().humanReadableName().isNull());
        EXPECT_FALSE(held->settingImpl().value());
        auto& v = value->valueImpl();
        EXPECT_EQ(v.settingImpl(), nullptr);
        // Versions 20 and 30 keep the availability in the value's own record, so it survives the
        // object. The other three have to ask, and answer false.
        const bool record = std::string(fixture) == "FakeQX90V20" || std::string(fixture) == "FakeQX90V30";
        EXPECT_EQ(v.isAvailable(), record) << "a record answers without its setting";
        EXPECT_TRUE(v.applicablePaperSizes().empty());
        EXPECT_TRUE(v.currentProfileURL().isNull());
        EXPECT_EQ(held->valueForKey("anything").isNothing(), true);
        // With no object left there is nothing to object to the value, so validation passes, and
        // the null arguments are accepted.
        EXPECT_TRUE(held->validateValue(nullptr, nullptr));
    }
}

}  // namespace
