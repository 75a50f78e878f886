// Value transformers over the fixture plug-ins: the class from the plug-in's type ID, forward
// and reverse conversions, settings of any name.
#include "print-settings/ComOrvaneAPZSettingValueTransformer.h"

#include <gtest/gtest.h>

#include "SettingModelSupport.h"

using namespace testsupport;
using platform::Value;
using VC = ComOrvaneAPZSettingValueTransformer::ValueClass;

namespace {

// Checks how a setting hands out value transformers and how these convert in both directions. Each
// test opens a fixture bundle, builds an object through the queue, then asks a setting for a
// transformer by name and feeds it attributes or plain values. Forward conversion starts from
// value objects the setting already holds; reverse conversion gives back either such a held value
// or a new one. The last test lets the object go first and checks what a surviving transformer
// still answers.
class Transformers : public ::testing::Test {
protected:
    FixtureQueue queue;
};

TEST_F(Transformers, ClassesFromThePlugInsTypeIDs) {
    for (const char* fixture : kFixtureVersions) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        // Version 10 gives null for each of the three names, so its pass has to end before the
        // casts and dereferences below.
        const bool none = std::string(fixture) == "FakeQX90V10";
        auto boolean = o->setting("OVNBorderless").valueTransformerForName("BooleanTransformer");
        auto number = o->setting("OVNSpeed").valueTransformerForName("NumberTransformer");
        auto text = o->setting("OVNJobLabel").valueTransformerForName("StringTransformer");
        if (none) {
            EXPECT_EQ(boolean, nullptr) << "version 10 has no transformers";
            continue;
        }
        // The cast checks the dynamic class behind the base pointer. It is fatal on failure
        // because the lines below call through these pointers.
        ASSERT_NE(dynamic_cast<ComOrvaneAPZBooleanValueTransformer*>(boolean.get()), nullptr);
        ASSERT_NE(dynamic_cast<ComOrvaneAPZNumberValueTransformer*>(number.get()), nullptr);
        ASSERT_NE(dynamic_cast<ComOrvaneAPZStringValueTransformer*>(text.get()), nullptr);
        EXPECT_EQ(boolean->transformedValueClass(), VC::Number);
        EXPECT_EQ(text->transformedValueClass(), VC::String);
        EXPECT_TRUE(ComOrvaneAPZSettingValueTransformer::allowsReverseTransformation());
        // Compares pointers, so the second request must return the very same transformer, not
        // merely an equal one.
        EXPECT_EQ(o->setting("OVNBorderless").valueTransformerForName("BooleanTransformer"), boolean) << "held";
        EXPECT_EQ(o->setting("OVNSpeed").valueTransformerForName("UnknownTransformer"), nullptr)
            << "a type ID without a class";
        // The same name works for OVNSpeed above, so the lookup depends on the setting and not on
        // the name alone.
        EXPECT_EQ(o->setting("OVNBorderless").valueTransformerForName("NumberTransformer"), nullptr) << "not listed";
    }
}

TEST_F(Transformers, ForwardAndReverse) {
    // Version 10 is left out because it has no transformers and the null check below would stop
    // the test.
    for (const char* fixture : {"FakeQX90V20", "FakeQX90V30", "FakeQX90V40", "FakeQX90V50"}) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& borderless = o->setting("OVNBorderless");
        auto boolean = borderless.valueTransformerForName("BooleanTransformer");
        ASSERT_NE(boolean, nullptr);
        PZValuePtr on = borderless.settingImpl().cachedValueForName("True");
        ASSERT_NE(on, nullptr);
        EXPECT_EQ(boolean->transformedValue(PZAttribute(on)), Value(true));
        // Emptied after the successful conversion, so the log check covers only the refused one: a
        // plain string "True" gives null without a call to the plug-in.
        f.resetLog();
        EXPECT_TRUE(boolean->transformedValue(PZAttribute(Value("True"))).isNull()) << "not a setting value";
        EXPECT_TRUE(f.log().empty()) << f.log();
        PZValuePtr off = boolean->reverseTransformedValue(Value(false));
        ASSERT_NE(off, nullptr);
        EXPECT_EQ(off->name(), "False");
        EXPECT_EQ(off, borderless.settingImpl().cachedValueForName("False")) << "the held value";
        auto number = o->setting("OVNSpeed").valueTransformerForName("NumberTransformer");
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->reverseTransformedValue(Value(2))->name(), "Fast");
    }
}

TEST_F(Transformers, SettingsOfAnyName) {
    for (const char* fixture : {"FakeQX90V30", "FakeQX90V40", "FakeQX90V50"}) {
        SCOPED_TRACE(fixture);
        FixturePlugIn f(fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& label = o->setting("OVNJobLabel");
        auto text = label.valueTransformerForName("StringTransformer");
        ASSERT_NE(text, nullptr);
        f.resetLog();
        // A null value reaches the plug-in as the empty string, as the log line shows, and comes
        // back as a value object with an empty name rather than as null.
        PZValuePtr cleared = text->reverseTransformedValue(Value());
        EXPECT_TRUE(f.logged("reverse \"\" of OVNJobLabel by StringTransformer")) << f.log();
        ASSERT_NE(cleared, nullptr);
        EXPECT_EQ(cleared->name(), "");
        PZValuePtr a = text->reverseTransformedValue(Value("Shipping")), b = text->reverseTransformedValue(Value("Shipping"));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b) << "two objects";
        EXPECT_TRUE(a->isEqual(*b));
        EXPECT_EQ(label.settingImpl().cachedValues().count("Shipping"), 0u) << "not held";
        f.resetLog();
        // Version 30 answers the name from the record without a call. The later versions ask the
        // plug-in on this read and pass on its null.
        if (std::string(fixture) == "FakeQX90V30") {
            EXPECT_EQ(a->humanReadableName(), Value("Shipping")) << "the text when the plug-in has none";
            EXPECT_TRUE(f.log().empty()) << "from the record";
        } else {
            EXPECT_TRUE(a->humanReadableName().isNull());
            EXPECT_TRUE(f.logged("value attribute humanReadableName of OVNJobLabel/Shipping")) << "asked by name";
        }
    }
}

TEST_F(Transformers, AnInvalidatedTransformerAnswersNothing) {
    FixturePlugIn f("FakeQX90V40");
    std::shared_ptr<ComOrvaneAPZSettingValueTransformer> t;
    // Declared outside the block, like t, so that both outlive o, which goes out of scope at the
    // closing brace.
    PZValuePtr on;
    {
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        t = o->setting("OVNBorderless").valueTransformerForName("BooleanTransformer");
        on = o->setting("OVNBorderless").settingImpl().cachedValueForName("True");
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->settingImpl(), nullptr);
    // The value object itself is still alive here, so the null comes from the transformer having
    // lost its setting.
    EXPECT_TRUE(t->transformedValue(PZAttribute(on)).isNull());
    EXPECT_EQ(t->reverseTransformedValue(Value(true)), nullptr);
}

}  // namespace
