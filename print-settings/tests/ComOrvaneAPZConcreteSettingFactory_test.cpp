// The registries: which classes build a setting and its values, by version, type and name.
#include <gtest/gtest.h>

#include "SettingModelSupport.h"
#include "print-settings/ComOrvaneAPZSettingImplVersions.h"

using namespace testsupport;
using platform::Value;

namespace {

// An empty subclass, like ByType and Replacement below: its only use is a distinct runtime type,
// so that dynamic_cast can tell which registration built a setting. The inherited constructor is
// what lets make_shared build it from a setting impl.
class ByName : public ComOrvaneAPZConcreteSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
};
class ByType : public ComOrvaneAPZConcreteSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
};
class Replacement : public ComOrvaneAPZConcreteSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
};
// The same kind of marker for values: it changes no behaviour and shows that the value factory
// used the class registered for the setting's name.
class SpecialValue : public ComOrvaneAPZConcreteSettingValue {
public:
    using ComOrvaneAPZConcreteSettingValue::ComOrvaneAPZConcreteSettingValue;
};

// Pairs a class name with a closure that builds T. The registry reports the name, while the
// closure decides the real type, so name and T must agree: the test below compares both with the
// same expected string.
template <class T>
ComOrvaneAPZConcreteSettingFactory::SettingClass settingClass(const char* name) {
    return {name, [](std::shared_ptr<ComOrvaneAPZSettingImpl> impl) { return std::make_shared<T>(std::move(impl)); }};
}

TEST(SettingRegistries, ClassesByVersionTypeAndName) {
    // Built-in rows go in first, because a later registration under the same key replaces an
    // earlier one and the test rows have to win.
    PZRegisterBuiltInClasses();
    // The factory is shared by the whole program, so rows added here outlive this test. That is
    // why the name rows are reset at the end.
    auto& settings = ComOrvaneAPZConcreteSettingFactory::sharedFactory();
    // Test rows on names and a type no built-in row uses.
    for (unsigned version : {10u, 20u, 30u, 40u, 50u}) {
        settings.registerClassForName(settingClass<ByName>("ByName"), "OVNPrintQuality", version);
        // OVNJobLabel gets a name row in each version, including those where type 4 is registered
        // next. The two rows then compete, and the expected ByType for versions 30 and 50 shows
        // which one wins.
        settings.registerClassForName(settingClass<ByName>("ByName"), "OVNJobLabel", version);
    }
    // Version 10 is left out on purpose: the test relies on it having no type table, both for the
    // ByName row and for the hasTypeTable check further down.
    for (unsigned version : {20u, 30u, 40u, 50u}) settings.registerClassForType(settingClass<ByType>("ByType"), 4, version);
    // This registration takes a setting name but no version, so the same row serves the version 40
    // fixture below without being repeated per version.
    ComOrvaneAPZConcreteSettingValueFactory::sharedFactory().registerClassForSettingName(
        {"SpecialValue",
         [](std::shared_ptr<ComOrvaneAPZSettingValueImpl> impl) { return std::make_shared<SpecialValue>(std::move(impl)); }},
        "OVNPrintQuality");

    FixtureQueue queue;
    struct Row {
        const char* fixture;
        const char* setting;
        const char* cls;
    } rows[] = {
        {"FakeQX90V10", "OVNJobLabel", "ByName"},  // no type table for version 10
        {"FakeQX90V30", "OVNJobLabel", "ByType"},  // type beats name
        {"FakeQX90V50", "OVNJobLabel", "ByType"},
        {"FakeQX90V40", "OVNPrintQuality", "ByName"},
        {"FakeQX90V30", "OVNPaperSource", "ComOrvaneAPZConcreteSetting"},  // type 2, unregistered name
        {"FakeQX90V10", "OVNBorderless", "ComOrvaneAPZConcreteSetting"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.fixture) + " " + r.setting);
        FixturePlugIn f(r.fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        // The registry is first asked for the class name alone, then the object really built is
        // checked below. A row passes when both answers agree, so a right name with a wrong
        // closure would still fail.
        EXPECT_EQ(settings.classNameForSetting(r.setting, *o->interactionProvider()), r.cls);
        ComOrvaneAPZConcreteSetting* s = o->settingForName(r.setting);
        ASSERT_NE(s, nullptr);
        // ByType and ByName are siblings, so at most one cast succeeds and their order does not
        // matter. When neither does, the setting counts as the plain base class.
        const std::string cls = dynamic_cast<ByType*>(s)   ? "ByType"
                                : dynamic_cast<ByName*>(s) ? "ByName"
                                                           : "ComOrvaneAPZConcreteSetting";
        EXPECT_EQ(cls, r.cls);
        // Values of the setting registered by name get the special value class.
        PZValuePtr v = s->settingImpl().cachedValueForName(s->name() == "OVNPrintQuality" ? "Best" : "x");
        // For the other settings the name "x" is just a filler and the result is ignored, null or
        // not. For OVNPrintQuality the null check comes first, since a dynamic_cast on null would
        // give a less telling failure.
        if (s->name() == "OVNPrintQuality") {
            ASSERT_NE(v, nullptr);
            EXPECT_NE(dynamic_cast<SpecialValue*>(v.get()), nullptr);
        }
    }
    // By now the loop has looked up version 10 settings twice, so this also shows that those
    // look-ups did not add a type table.
    EXPECT_FALSE(settings.hasTypeTable(10));

    // Re-registration replaces.
    settings.registerClassForName(settingClass<Replacement>("Replacement"), "OVNPrintQuality", 40);
    {
        // A new plug-in and object are loaded after the registration, so the setting is built anew
        // instead of being one made from the ByName row.
        FixturePlugIn f("FakeQX90V40");
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        EXPECT_NE(dynamic_cast<Replacement*>(o->settingForName("OVNPrintQuality")), nullptr);
    }

    // Look-ups for an unknown version create nothing.
    const std::size_t before[] = {settings.registeredVersionCount(),
                                  ComOrvaneAPZSettingImplFactory::sharedFactory().registeredVersionCount(),
                                  ComOrvaneAPZSettingValueImplFactory::sharedFactory().registeredVersionCount()};
    EXPECT_FALSE(settings.hasTypeTable(60));
    // The weak pointer is empty, so this impl has no presetta behind it and reports version 0. The
    // look-ups that follow use it as a setting of unknown version.
    auto orphan = std::make_shared<ComOrvaneAPZSettingImplVer4>("OVNPaperType", std::weak_ptr<ComOrvaneAPZConcretePresetta>());
    EXPECT_EQ(orphan->plugInVersion(), 0u);
    EXPECT_FALSE(ComOrvaneAPZSettingValueImplFactory::sharedFactory().settingValueImplClassForSettingImpl(*orphan));
    EXPECT_EQ(ComOrvaneAPZConcreteSettingValue::settingValueWithName("Matte", orphan), nullptr);
    // A null impl is accepted too and gives no setting, instead of failing.
    EXPECT_EQ(settings.settingWithName("OVNPaperType", nullptr), nullptr);
    // The counts guard against a look-up that inserts an empty table, as operator[] on a map does.
    // The answers above would still be right then, but a count would have grown.
    EXPECT_EQ(settings.registeredVersionCount(), before[0]);
    EXPECT_EQ(ComOrvaneAPZSettingImplFactory::sharedFactory().registeredVersionCount(), before[1]);
    EXPECT_EQ(ComOrvaneAPZSettingValueImplFactory::sharedFactory().registeredVersionCount(), before[2]);

    // Undo the test rows for the other tests of this program.
    for (unsigned version : {10u, 20u, 30u, 40u, 50u}) {
        // Registering again replaces, so naming the base class displaces ByName, and for version
        // 40 also Replacement.
        settings.registerClassForName({"ComOrvaneAPZConcreteSetting", nullptr}, "OVNPrintQuality", version);
        settings.registerClassForName({"ComOrvaneAPZConcreteSetting", nullptr}, "OVNJobLabel", version);
    }
}

TEST(SettingRegistries, BuiltInImplsPerVersion) {
    FixtureQueue queue;
    struct Row {
        const char* fixture;
        // Plain function pointers suffice because the lambdas in the rows capture nothing.
        bool (*settingImpl)(ComOrvaneAPZSettingImpl&);
        bool (*valueImpl)(ComOrvaneAPZSettingValueImpl&);
    } rows[] = {
        {"FakeQX90V10",
         [](ComOrvaneAPZSettingImpl& s) {
             // A cast to Ver1 alone would also accept a subclass of it. The second, negated cast
             // rules out that a version 10 plug-in was given the Ver2 class.
             return dynamic_cast<ComOrvaneAPZSettingImplVer1*>(&s) && !dynamic_cast<ComOrvaneAPZSettingImplVer2*>(&s);
         },
         [](ComOrvaneAPZSettingValueImpl& v) {
             return dynamic_cast<ComOrvaneAPZSettingValueImplVer1*>(&v) &&
                    !dynamic_cast<ComOrvaneAPZSettingValueImplVer2*>(&v);
         }},
        {"FakeQX90V20",
         [](ComOrvaneAPZSettingImpl& s) {
             return dynamic_cast<ComOrvaneAPZSettingImplVer2*>(&s) && !dynamic_cast<ComOrvaneAPZSettingImplVer3*>(&s);
         },
         [](ComOrvaneAPZSettingValueImpl& v) {
             return dynamic_cast<ComOrvaneAPZSettingValueImplVer2*>(&v) &&
                    !dynamic_cast<ComOrvaneAPZSettingValueImplVer3*>(&v);
         }},
        {"FakeQX90V30", [](ComOrvaneAPZSettingImpl& s) { return dynamic_cast<ComOrvaneAPZSettingImplVer3*>(&s) != nullptr; },
         [](ComOrvaneAPZSettingValueImpl& v) { return dynamic_cast<ComOrvaneAPZSettingValueImplVer3*>(&v) != nullptr; }},
        {"FakeQX90V40", [](ComOrvaneAPZSettingImpl& s) { return dynamic_cast<ComOrvaneAPZSettingImplVer4*>(&s) != nullptr; },
         [](ComOrvaneAPZSettingValueImpl& v) { return dynamic_cast<ComOrvaneAPZSettingValueImplVer4*>(&v) != nullptr; }},
        {"FakeQX90V50", [](ComOrvaneAPZSettingImpl& s) { return dynamic_cast<ComOrvaneAPZSettingImplVer4*>(&s) != nullptr; },
         [](ComOrvaneAPZSettingValueImpl& v) { return dynamic_cast<ComOrvaneAPZSettingValueImplVer4*>(&v) != nullptr; }},
    };
    // Versions 40 and 50 expect the same Ver4 classes, so the five fixtures cover four generations
    // of impls.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fixture);
        FixturePlugIn f(r.fixture);
        auto o = queue.object(f);
        ASSERT_NE(o, nullptr);
        auto& s = o->setting("OVNPaperType");
        EXPECT_TRUE(r.settingImpl(s.settingImpl()));
        // This has to stop the test when the list is empty, because the next line reads element 0.
        ASSERT_FALSE(s.supportedValues().empty());
        EXPECT_TRUE(r.valueImpl(s.supportedValues()[0]->valueImpl()));
        // A record without its name gives no value.
        EXPECT_EQ(ComOrvaneAPZConcreteSettingValue::settingValueWithData(platform::Dictionary{{"Other", 1}},
                                                                         s.sharedSettingImpl()),
                  nullptr);
    }
}

}  // namespace
