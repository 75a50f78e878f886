// The attribute cache and the observers of the public objects, over a scripted impl and over
// the version-40 fixture.
#include "print-settings/ComOrvaneAPZSettingModel.h"

#include <gtest/gtest.h>

#include "SettingModelSupport.h"

using namespace testsupport;
using platform::Value;

namespace {

// Answers what the test scripts and counts the questions.
class ScriptedImpl : public ComOrvaneAPZImplObject {
public:
    // The constructor fixes which keys count as dynamic. Tests that expect announcements use "a"
    // or "b"; a key left out of this set, such as "other", can be cached but its changes are not
    // announced.
    ScriptedImpl() : ComOrvaneAPZImplObject("scripted") { setDynamicAttributeKeys({"a", "b", "c"}); }
    PZAttribute valueForKey(const std::string& key) override {
        // Counted before the look-up, so a question that finds no scripted answer still shows in
        // the count.
        ++asked[key];
        auto it = answers.find(key);
        // An unscripted key answers a default-constructed PZAttribute, which is what the tests
        // check with isNothing().
        return it == answers.end() ? PZAttribute() : it->second;
    }
    void invalidate() override {}
    std::map<std::string, PZAttribute> answers;
    std::map<std::string, int> asked;
};

class Observed : public ComOrvaneAPZImplBasedObject {
public:
    // The base is initialised before the member, so it receives its copy of the pointer while impl
    // is still filled. Only then is impl moved into impl_, and both end up sharing one object.
    explicit Observed(std::shared_ptr<ScriptedImpl> impl) : ComOrvaneAPZImplBasedObject(impl), impl_(std::move(impl)) {}
    ScriptedImpl& scripted() { return *impl_; }

private:
    std::shared_ptr<ScriptedImpl> impl_;
};

TEST(ImplBasedObject, NothingIsAskedOnceAndKeptAsTheNullMarker) {
    Observed o(std::make_shared<ScriptedImpl>());
    EXPECT_TRUE(o.cachedAttributeForKey("a").isNothing());
    EXPECT_TRUE(o.cachedAttributeForKey("a").isNothing());
    // Two reads led to one question, so the first empty answer was kept and served the second
    // read.
    EXPECT_EQ(o.scripted().asked["a"], 1);
    ASSERT_EQ(o.cachedAttributes().count("a"), 1u) << "an entry, distinct from absence";
    EXPECT_TRUE(o.cachedAttributes().at("a").isNothing());
    // "b" was never read or observed, so it has no entry at all. This is the state that the entry
    // for "a" must not be confused with.
    EXPECT_EQ(o.cachedAttributes().count("b"), 0u);
}

TEST(ImplBasedObject, RefreshTellsObserversOnlyOfRealChanges) {
    Observed o(std::make_shared<ScriptedImpl>());
    std::vector<std::string> told;
    o.addObserver("a", [&](const std::string& k) { told.push_back("will " + k); },
                  [&](const std::string& k) { told.push_back("did " + k); });
    EXPECT_EQ(o.scripted().asked["a"], 1) << "registering primes the key";
    // The told column is a running total, because the vector is not cleared between rows. A real
    // change adds a "will" and a "did", so the totals go 0, 2, 2, 4.
    struct Row {
        const char* name;
        PZAttribute next;
        std::size_t told;
    } rows[] = {
        {"nothing to nothing", PZAttribute(), 0},
        {"nothing to a value", PZAttribute(Value(1)), 2},
        {"equal value", PZAttribute(Value(1)), 2},
        {"value to nothing", PZAttribute(), 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The script has to change before the update, since updateAttributeForKey compares the new
        // answer of the impl with the cached one.
        o.scripted().answers["a"] = r.next;
        o.updateAttributeForKey("a");
        EXPECT_EQ(told.size(), r.told);
        // The cache holds the new answer in all four rows, whether or not observers were told.
        EXPECT_EQ(o.cachedAttributeForKey("a"), r.next);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"will a", "did a", "will a", "did a"}));
    // A key outside the dynamic set changes silently.
    told.clear();
    // A null "will" callback is accepted. The "did" callback records the bare key, so any
    // announcement would make the vector non-empty.
    o.addObserver("other", nullptr, [&](const std::string& k) { told.push_back(k); });
    o.setCachedAttribute(PZAttribute(Value("x")), "other");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(o.cachedAttributeForKey("other"), PZAttribute(Value("x")));
}

TEST(ImplBasedObject, ObserversMayRemoveThemselvesAndOthersWhileTold) {
    Observed o(std::make_shared<ScriptedImpl>());
    std::vector<std::string> told;
    // The tokens are declared ahead of the callbacks because the first lambda captures them by
    // reference. It reads them when it runs, and by then all three registrations have returned.
    PZObservable::Token first = 0, second = 0, third = 0;
    // This callback removes its own registration while it is being called, and also one that is
    // still waiting its turn. The notification loop has to survive both.
    first = o.addObserver("b", nullptr, [&](const std::string&) {
        told.push_back("first");
        o.removeObserver(first);
        o.removeObserver(third);
    });
    second = o.addObserver("b", nullptr, [&](const std::string&) { told.push_back("second"); });
    third = o.addObserver("b", nullptr, [&](const std::string&) { told.push_back("third"); });
    o.setCachedAttribute(PZAttribute(Value(1)), "b");
    // "third" was registered when the change began, yet it is not told: a removal takes effect
    // within the round that is under way.
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
    o.setCachedAttribute(PZAttribute(Value(2)), "b");
    // The list accumulates over both rounds, so the second one added a single "second" and nothing
    // from the removed observers.
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second", "second"}));
    o.removeObserver(second);
    o.setCachedAttribute(PZAttribute(Value(3)), "b");
    // Still three entries, so the change to 3 reached nobody once the last observer had gone.
    EXPECT_EQ(told.size(), 3u);
}

TEST(ImplBasedObject, KeyPathsPrimeTheirFirstComponent) {
    Observed o(std::make_shared<ScriptedImpl>());
    o.scripted().answers["c"] = PZAttribute(Value("held"));
    // Registering for a path asks the impl for "c", the part before the dot, and caches the
    // answer. Both callbacks may be null, as the priming does not depend on them.
    o.addObserver("c.humanReadableName", nullptr, nullptr);
    EXPECT_EQ(o.scripted().asked["c"], 1);
    EXPECT_EQ(o.cachedAttributes().at("c"), PZAttribute(Value("held")));
}

TEST(ImplBasedObject, SettingAValueAnnouncesNothingUntilThePlugInReports) {
    FixtureQueue queue;
    FixturePlugIn f("FakeQX90V40");
    auto o = queue.object(f);
    ASSERT_NE(o, nullptr);
    auto& quality = o->setting("OVNPrintQuality");
    int told = 0;
    // The path starts at "value", so registering primes that key. The cached entry is what keeps
    // the old value visible until a report arrives.
    quality.addObserver("value.humanReadableName", nullptr, [&](const std::string&) { ++told; });
    ASSERT_EQ(quality.cachedAttributes().count("value"), 1u) << "primed";
    ASSERT_EQ(quality.value()->name(), "Normal");
    // The pointer is kept so that the end of the test can compare identity and not merely the
    // name.
    PZValuePtr best = quality.settingImpl().cachedValueForName("Best");
    // True means that the plug-in took the value. Neither the cache nor the observer has moved at
    // this point, as the next checks show.
    EXPECT_TRUE(quality.setValue(best));
    EXPECT_TRUE(f.logged("PZSettingSetValue OVNPrintQuality=Best"));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(quality.value()->name(), "Normal") << "the cache follows the plug-in's report";
    // The fixture's trigger is looked up by name as an untyped pointer, so the cast must match its
    // real signature. Calling it makes the plug-in send the report that finally refreshes the
    // cache.
    ASSERT_EQ(reinterpret_cast<int (*)(const char*, const char*)>(
                  f.bundle->functionPointerForName("FakeDriverTriggerNotificationWithInfo"))(
                  "PZNotificationNameDidChangeSetting", "didChange"),
              0);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(quality.value()->name(), "Best");
    EXPECT_EQ(quality.value(), best) << "the same value object";
}

TEST(ImplBasedObject, SetValueAndValidation) {
    FixtureQueue queue;
    FixturePlugIn f("FakeQX90V40");
    auto o = queue.object(f);
    ASSERT_NE(o, nullptr);
    struct Delegate : ComOrvaneIPZPresettaDelegate {
        // The delegate declares which calls it wants; here that is the one for a setting that did
        // not change.
        RespondsTo respondsTo() const override {
            RespondsTo r;
            r.settingDidNotChange = true;
            return r;
        }
        void presettaSettingDidNotChange(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting* s) override {
            notChanged.push_back(s->name());
        }
        std::vector<std::string> notChanged;
    } d;
    o->setDelegate(&d);
    auto& paper = o->setting("OVNPaperType");
    // A null value is refused, and the delegate hears of it just as it does when the plug-in
    // refuses.
    EXPECT_FALSE(paper.setValue(nullptr));
    EXPECT_EQ(d.notChanged, std::vector<std::string>{"OVNPaperType"});
    // A value of another setting goes to the plug-in unchanged; the plug-in refuses it.
    EXPECT_FALSE(paper.setValue(o->setting("OVNPrintQuality").settingImpl().cachedValueForName("Best")));
    EXPECT_TRUE(f.logged("PZSettingSetValue OVNPaperType=Best"));
    // The second refusal is reported too, which makes two entries for the same setting.
    EXPECT_EQ(d.notChanged.size(), 2u);
    // Validation applies an acceptable value and turns another into the current one.
    PZValuePtr proposed = paper.settingImpl().cachedValueForName("Glossy");
    EXPECT_TRUE(paper.validateValue(&proposed, nullptr));
    EXPECT_EQ(proposed->name(), "Glossy");
    EXPECT_TRUE(f.logged("PZSettingSetValue OVNPaperType=Glossy"));
    // "Draft" belongs to the print quality, so the paper type cannot take it. Validation still
    // returns true, because it has replaced the pointer with a value that is valid.
    PZValuePtr refused = o->setting("OVNPrintQuality").settingImpl().cachedValueForName("Draft");
    EXPECT_TRUE(paper.validateValue(&refused, nullptr));
    EXPECT_EQ(refused, paper.value()) << "the current value";
    // The context holds an explicit false after validation, not a missing key, so the validating
    // mark does not stay raised.
    EXPECT_EQ(o->interactionProvider()->context()->attributeForKey(kPZSettingValueIsValidatingKey), Value(false));
}

TEST(ImplBasedObject, EqualityDescriptionsAndGroups) {
    FixtureQueue queue;
    FixturePlugIn f40("FakeQX90V40");
    FixturePlugIn f50("FakeQX90V50");
    auto a = queue.object(f40);
    auto b = queue.object(f50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->setting("OVNPaperType").isEqual(b->setting("OVNPaperType"))) << "same name, two objects";
    EXPECT_FALSE(a->setting("OVNPaperType").isEqual(a->setting("OVNBorderless")));
    // Settings that compare equal must hash equally, so the hash also has to ignore which object a
    // setting belongs to.
    EXPECT_EQ(a->setting("OVNPaperType").hash(), b->setting("OVNPaperType").hash());
    const std::string d = a->setting("OVNBorderless").description();
    // The search covers the end of the text up to the closing brace. What comes before the name is
    // left unchecked, and the whole text is printed on failure.
    EXPECT_NE(d.find("\tName: OVNBorderless;\n\tHuman readable name: Borderless;\n\tType: Boolean;\n\tIs applicable: "
                     "YES;\n\tCan be changed: YES;\n\tCurrent value name: False;\n\tDefault value name: False;\n}"),
              std::string::npos)
        << d;
    EXPECT_EQ(a->setting("OVNDarkness").description().find("Type: Range") != std::string::npos, true);
    EXPECT_EQ(a->setting("OVNJobLabel").description().find("Type: Unknown") != std::string::npos, true);
    // The value's name is "Glossy", while its description is the readable "Glossy Paper".
    PZValuePtr glossy = a->setting("OVNPaperType").settingImpl().cachedValueForName("Glossy");
    EXPECT_EQ(glossy->description(), "Glossy Paper");
    PZValuePtr best = a->setting("OVNPrintQuality").settingImpl().cachedValueForName("Best");
    EXPECT_FALSE(best->supportedAttributes().has_value()) << "a plain value lists no keys";
    EXPECT_EQ(glossy->attributeForKey("categoryName"), PZAttribute(Value("Photo"))) << "the plug-in's attribute";

    // Groups of the version-50 plug-in, read once.
    ComOrvaneAPZConcreteSettingGroup* paper = b->settingGroupForName("Paper");
    ASSERT_NE(paper, nullptr);
    // Type 2 is the one that the description spells as "Advanced".
    EXPECT_EQ(paper->type(), 2u);
    EXPECT_EQ(paper->humanReadableName(), Value("Paper settings"));
    EXPECT_NE(paper->description().find("\tType: Advanced;"), std::string::npos);
    EXPECT_EQ(b->settingGroupForName("General")->description().find("\tType: Tab;") != std::string::npos, true);
    // The version-40 object offers no groups, and asking gives an empty list, not an error.
    EXPECT_TRUE(a->topLevelSettingGroups().empty());
}

}  // namespace
