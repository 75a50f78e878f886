// Device settings: the validators and naming-convention answers of a model, and a proxy's
// reads, writes, validations and forwarded calls, as tables.
#include "core/services/ADMDeviceSettings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/foundation/KPWLog.h"

using platform::Array;
using platform::Error;
using platform::Value;

namespace {

// Runs one small model through its validators and lookups, first directly and then behind a proxy.
// The model supplies keys, limits, calls and this protocol. Validators rewrite the value handed to
// them and answer whether it is acceptable. The proxy checks support and read-only state before it
// passes a write or call on, and remembers the names of changed keys. Writing straight to the
// model skips those checks, which several tests use to prepare values.
const platform::InterfaceInfo kPanelProtocol{"IDMPanelSettings", {"IDMDeviceSettings"}, {"setContrast:"}};

// Definitions are found by name: the key followed by Range, Values or CharacterSet, and
// "validateName:error:" for the key "name". A misspelt name would therefore act like a missing
// definition, which means no limit.
class PanelModel : public ADMDeviceSettingsModel {
public:
    PanelModel() {
        defineRange("nameRange", {2, 5});
        // A maximum of 1 switches the upper limit off. Ten digits pass uncut, and only the minimum
        // of 2 still counts.
        defineRange("codeRange", {2, 1});
        // Characters outside the set are removed, so "1-2-3" becomes "123". The text "--" has the
        // minimum length of 2 but fails because nothing is left of it.
        defineCharacterSet("codeCharacterSet", DMCharacterSet::withRange(U'0', U'9'));
        // Read as start and length by the number validator: the last allowed value is 10 + 5 - 1 =
        // 14, so 20 becomes 14 and 3 becomes 10.
        defineRange("countRange", {10, 5});
        // Read as smallest and largest value by the min-max validator, so 25 becomes 20. Read as
        // start and length, the same pair would reach up to 29.
        defineRange("levelRange", {10, 20});
        defineValues("modeValues", Array{Value("draft"), Value("photo")});
        // The lambdas here hold this, so they may be called only while this very object lives.
        defineValidator("validateName:error:", [this](Value& v, Error* e) { return validateStringValue(v, "name", e); });
        // A call without arguments stores a null value instead of reading past the end of the
        // array.
        defineCall("setContrast:", [this](const Array& args) {
            setValue(args.empty() ? Value() : args.front(), "contrast");
            return Value();
        });
        defineCall("contrast", [this](const Array&) { return valueForKey("contrast"); });
        // Defined although "serial" is read-only, so that the proxy has an existing call to drop.
        defineCall("setSerial:", [](const Array&) { return Value(); });
        // Answers true so that a dropped call, which answers null, can be told from one that ran.
        defineCall("reboot", [](const Array&) { return Value(true); });
        // "firmware" is not a supported key and the selector is not in the protocol, so having
        // this call does not make it allowed.
        defineCall("setFirmware:", [](const Array&) { return Value(); });
    }
    const platform::InterfaceInfo* modelProtocol() const override { return &kPanelProtocol; }
    std::vector<std::string> supportedKeys() const override {
        return {"name", "code", "count", "level", "mode", "email", "when", "contrast", "serial", "adminPassword"};
    }
    std::vector<std::string> readOnlyKeys() const override { return {"serial"}; }
    std::vector<std::string> secretKeys() const override { return {"adminPassword"}; }
};

using Check = bool (ADMDeviceSettingsModel::*)(Value&, std::string_view, Error*) const;

}  // namespace

TEST(DeviceSettings, Validators) {
    struct Case {
        const char* what;
        Check check;
        const char* key;
        Value in;
        bool valid;
        Value out;  // the value afterwards
    } cases[] = {
        {"eight letters cut to five", &ADMDeviceSettingsModel::validateStringValue, "name", "abcdefgh", true, "abcde"},
        {"one letter under the minimum", &ADMDeviceSettingsModel::validateStringValue, "name", "a", false, "a"},
        {"lengths in characters", &ADMDeviceSettingsModel::validateStringValue, "name", "äöüßéè", true, "äöüßé"},
        {"maximum 1: minimum only", &ADMDeviceSettingsModel::validateStringValue, "code", "0123456789", true,
         "0123456789"},
        {"characters outside the set go", &ADMDeviceSettingsModel::validateStringValue, "code", "1-2-3", true, "123"},
        {"nothing left", &ADMDeviceSettingsModel::validateStringValue, "code", "--", false, "--"},
        {"not a string", &ADMDeviceSettingsModel::validateStringValue, "name", 5, false, 5},
        {"e-mail", &ADMDeviceSettingsModel::validateEmailValue, "email", "ops@example.org", true, "ops@example.org"},
        {"e-mail ending in @", &ADMDeviceSettingsModel::validateEmailValue, "email", "ops@", false, "ops@"},
        {"e-mail starting with @", &ADMDeviceSettingsModel::validateEmailValue, "email", "@example.org", false,
         "@example.org"},
        {"two @", &ADMDeviceSettingsModel::validateEmailValue, "email", "a@b@c", false, "a@b@c"},
        {"number below", &ADMDeviceSettingsModel::validateNumberValue, "count", 3, true, 10},
        {"number above", &ADMDeviceSettingsModel::validateNumberValue, "count", 20, true, 14},
        {"number inside", &ADMDeviceSettingsModel::validateNumberValue, "count", 12, true, 12},
        {"number without range", &ADMDeviceSettingsModel::validateNumberValue, "mode", 99, true, 99},
        {"number not a number", &ADMDeviceSettingsModel::validateNumberValue, "count", "3", false, "3"},
        {"min-max below", &ADMDeviceSettingsModel::validateMinMaxValue, "level", 7, true, 10},
        {"min-max above", &ADMDeviceSettingsModel::validateMinMaxValue, "level", 25, true, 20},
        {"min-max inside", &ADMDeviceSettingsModel::validateMinMaxValue, "level", 15, true, 15},
        {"min-max negative", &ADMDeviceSettingsModel::validateMinMaxValue, "level", -4, true, 10},
        {"enumerated member", &ADMDeviceSettingsModel::validateEnumeratedValue, "mode", "photo", true, "photo"},
        {"enumerated stranger", &ADMDeviceSettingsModel::validateEnumeratedValue, "mode", "fast", false, "fast"},
        {"enumerated without list", &ADMDeviceSettingsModel::validateEnumeratedValue, "name", "any", true, "any"},
        {"date not a date", &ADMDeviceSettingsModel::validateDateValue, "when", "today", false, "today"},
    };
    PanelModel model;
    for (const auto& c : cases) {
        // Validators change the value in place. Working on a copy keeps the row's input for the
        // second run below.
        Value v = c.in;
        Error error;
        // The parentheses around the member pointer are required, since a call binds tighter than
        // .* does.
        EXPECT_EQ((model.*c.check)(v, c.key, &error), c.valid) << c.what;
        // Refused values must come back untouched, accepted ones corrected. The six accented
        // letters are cut to five by characters; in UTF-8 they take twelve bytes, so a byte count
        // would cut elsewhere.
        EXPECT_EQ(v, c.out) << c.what << ": " << v.description();
        if (c.valid) {
            EXPECT_FALSE(error) << c.what;
        } else {
            // All refusals carry the same domain and code and no details, whichever validator made
            // them.
            EXPECT_EQ(error.domain(), "com.qz.kpw.Core.DeviceSettings") << c.what;
            EXPECT_EQ(error.code(), -1001) << c.what;
            EXPECT_TRUE(error.userInfo().empty()) << c.what;
        }
        // Without an error reference the answer is the same.
        Value again = c.in;
        EXPECT_EQ((model.*c.check)(again, c.key, nullptr), c.valid) << c.what;
    }
}

TEST(DeviceSettings, DatesMoveToTheNextMinute) {
    PanelModel model;
    const auto next = ADMDeviceSettingsModel::startOfNextMinute();
    const double now = platform::Date::now().seconds;
    EXPECT_GT(next.seconds, now);
    EXPECT_LE(next.seconds, now + 60.0);
    EXPECT_EQ(std::fmod(next.unixTime(), 60.0), 0.0);  // whole minutes in every zone we run in

    Value hourAgo(platform::Date{now - 3600});
    ASSERT_TRUE(model.validateDateValue(hourAgo, "when"));
    // Stops the test here if the result is no date, because the next lines dereference it.
    ASSERT_TRUE(hourAgo.date());
    // The validator works out the next minute itself. If a minute begins between the two
    // calculations, its result is one minute later than next, so a span is accepted instead of one
    // exact value.
    EXPECT_GE(hourAgo.date()->seconds, next.seconds);
    EXPECT_LE(hourAgo.date()->seconds, next.seconds + 60.0);
    Value tomorrow(platform::Date{now + 86400});
    ASSERT_TRUE(model.validateDateValue(tomorrow, "when"));
    // A date still ahead is kept to the second and not rounded to a whole minute.
    EXPECT_EQ(tomorrow, Value(platform::Date{now + 86400}));
}

TEST(DeviceSettings, ModelAnswers) {
    PanelModel model;
    EXPECT_EQ(model.supportedRangeOfValuesForKey("name"), (DMRange{2, 5}));
    // No range is defined for "mode", and {0, 0} stands for that. The number validator takes it as
    // no limit, which is why 99 passes unchanged in the table above.
    EXPECT_EQ(model.supportedRangeOfValuesForKey("mode"), (DMRange{0, 0}));
    EXPECT_EQ(model.supportedValuesForKey("mode")->size(), 2u);
    EXPECT_FALSE(model.supportedValuesForKey("name"));
    EXPECT_TRUE(model.supportedCharacterSetForKey("code"));
    EXPECT_EQ(model.truncatedStringForString("abcdefgh", "name"), "abcde");
    EXPECT_EQ(model.stringWithSupportedCharactersForString("a1b2", "code"), "12");

    // The key's own validation method, else valid.
    Value longName("abcdefgh");
    EXPECT_TRUE(model.validateValue(longName, "name"));
    EXPECT_EQ(longName, Value("abcde"));
    Value anything("x");
    // There is no "validateMode:error:", so "x" passes although modeValues does not list it. The
    // list counts only when the enumerated validator is called.
    EXPECT_TRUE(model.validateValue(anything, "mode"));

    struct Case {
        const char* selector;
        bool allowed;
    } cases[] = {
        {"supportedRangeOfValuesForKey:", true}, {"supportedValuesForKey:", true}, {"setContrast:", true},
        {"CONTRAST", true},  {"reboot", false},  {"setFirmware:", false},
    };
    // Being defined on the model is not enough: reboot and setFirmware: both have calls and are
    // refused. "CONTRAST" passes because it matches a supported key without regard to case.
    for (const auto& c : cases) EXPECT_EQ(model.allowsSelector(c.selector), c.allowed) << c.selector;
}

TEST(DeviceSettings, ProxyReadsWritesAndValidates) {
    auto model = std::make_shared<PanelModel>();
    // No proxy is made without a model; the caller gets null.
    EXPECT_FALSE(ADMDeviceSettingsProxy::create(nullptr));
    auto proxy = ADMDeviceSettingsProxy::create(model);
    // Set on the model directly, past the read-only check. It is also not recorded as modified, as
    // the set compared below shows.
    model->setValue("fixed", "serial");

    proxy->setValue("QX90", "name");
    // The later write wins, and the key still appears only once among the modified ones.
    proxy->setValue("QX91", "name");
    proxy->setValue("changed", "serial");  // read-only: ignored
    proxy->setValue("x", "unknownKey");    // not supported: ignored
    EXPECT_EQ(proxy->valueForKey("name"), Value("QX91"));
    EXPECT_EQ(proxy->valueForKey("serial"), Value("fixed"));
    EXPECT_TRUE(proxy->valueForKey("unknownKey").isNull());
    EXPECT_EQ(proxy->modifiedValueKeys(), std::set<std::string>{"name"});
    EXPECT_TRUE(proxy->isKeySupported("name"));
    EXPECT_FALSE(proxy->isKeySupported("unknownKey"));
    EXPECT_TRUE(proxy->isKeyReadOnly("serial"));

    Value v("abcdefgh");
    EXPECT_TRUE(proxy->validateValue(v, "name"));
    EXPECT_EQ(v, Value("abcde"));
    Error error;
    Value other("x");
    // An unsupported key is refused with the same code as a failed validation.
    EXPECT_FALSE(proxy->validateValue(other, "unknownKey", &error));
    EXPECT_EQ(error.code(), -1001);

    EXPECT_TRUE(proxy->conformsToProtocol(&kPanelProtocol));
    // A separate object that shares only the name with the protocol's parent. Conformance must
    // therefore be found by name, not by address.
    const platform::InterfaceInfo settings{"IDMDeviceSettings", {}, {}};
    const platform::InterfaceInfo stranger{"IDMStranger", {}, {}};
    EXPECT_TRUE(proxy->conformsToProtocol(&settings));
    EXPECT_FALSE(proxy->conformsToProtocol(&stranger));
    EXPECT_FALSE(proxy->conformsToProtocol(nullptr));
    EXPECT_TRUE(proxy->respondsToSelector("setContrast:"));
    EXPECT_TRUE(proxy->respondsToSelector("valueForKey:"));
    EXPECT_FALSE(proxy->respondsToSelector("selfDestruct"));
}

TEST(DeviceSettings, ProxyForwardsCalls) {
    struct Case {
        const char* selector;
        Array arguments;
        Value answer;
        bool failsUnrecognized;
        std::set<std::string> modifiedAfter;
    } cases[] = {
        {"setContrast:", Array{Value(7)}, Value(), false, {"contrast"}},
        {"contrast", {}, Value(7), false, {"contrast"}},
        {"setContrast:", Array{Value(8)}, Value(), false, {"contrast"}},  // recorded once
        {"setSerial:", Array{Value("x")}, Value(), false, {"contrast"}},  // read-only: dropped
        {"reboot", {}, Value(), false, {"contrast"}},                     // not allowed: dropped
        {"selfDestruct", {}, Value(), true, {"contrast"}},
    };
    auto model = std::make_shared<PanelModel>();
    ADMDeviceSettingsProxy proxy(model);
    // The rows share one proxy and must stay in this order: "contrast" answers 7 only because the
    // first row set it, and modifiedAfter describes the state built up so far.
    for (const auto& c : cases) {
        Error error;
        EXPECT_EQ(proxy.invoke(c.selector, c.arguments, &error), c.answer) << c.selector;
        // A dropped call is silent: null answer, no error. Only a selector that nothing answers to
        // sets the error.
        EXPECT_EQ(static_cast<bool>(error), c.failsUnrecognized) << c.selector;
        if (c.failsUnrecognized) {
            EXPECT_EQ(error.domain(), kDMUnrecognizedSelectorDomain);
        }
        EXPECT_EQ(proxy.modifiedValueKeys(), c.modifiedAfter) << c.selector;
    }
    // The 8 comes from the third row, so the repeated call reached the model even though the
    // modified set did not grow.
    EXPECT_EQ(model->valueForKey("contrast"), Value(8));
}

TEST(DeviceSettings, KeyFromSetSelector) {
    struct Case {
        const char* selector;
        std::optional<std::string> key;
    } cases[] = {
        {"setContrast:", "contrast"},  // the supported key, lower-cased
        {"setFoo:", "Foo"},            // not supported: upper-cased
        {"setfoo:", "Foo"},
        {"set:", std::nullopt},
        {"setContrast", std::nullopt},
        {"contrast:", std::nullopt},
    };
    ADMDeviceSettingsProxy proxy(std::make_shared<PanelModel>());
    // A key needs the "set" prefix, the closing colon and at least one character between them.
    // "set:" lacks the last, "setContrast" the colon and "contrast:" the prefix.
    for (const auto& c : cases) EXPECT_EQ(proxy.keyFromSetSelector(c.selector), c.key) << c.selector;
}

TEST(DeviceSettings, ProxyEqualityHashAndDescription) {
    auto a = std::make_shared<ADMDeviceSettingsProxy>(std::make_shared<PanelModel>());
    auto b = std::make_shared<ADMDeviceSettingsProxy>(std::make_shared<PanelModel>());
    // Unset values never compare equal, but a proxy equals itself.
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_TRUE(a->isEqual(a));
    // Each supported key needs a value on both sides, since one unset value is enough to make the
    // proxies unequal. Writing to the models also fills "serial", which the proxy would leave
    // alone.
    for (const auto& key : a->supportedKeys()) {
        a->model()->setValue(key + " value", key);
        b->model()->setValue(key + " value", key);
    }
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    b->model()->setValue("other", "name");
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_FALSE(a->isEqual(std::make_shared<PanelModel>()));

    class Bare : public ADMDeviceSettingsModel {};
    auto bare1 = std::make_shared<ADMDeviceSettingsProxy>(std::make_shared<Bare>());
    auto bare2 = std::make_shared<ADMDeviceSettingsProxy>(std::make_shared<Bare>());
    // Unset values never compare equal, so this equality means that no key was compared at all.
    // The hash of such a proxy is 0.
    EXPECT_TRUE(bare1->isEqual(bare2));
    EXPECT_EQ(bare1->hash(), 0u);

    // Set directly on the model so that a known text is there to search for. The key is listed in
    // secretKeys, so the description has to print the placeholder instead.
    a->model()->setValue("s3cr3t-admin", "adminPassword");
    const std::string text = a->description();
    EXPECT_NE(text.find("ADMDeviceSettingsProxy: 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\""), std::string::npos) << text;
    EXPECT_NE(text.find("<hidden>"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t-admin"), std::string::npos) << text;
}
