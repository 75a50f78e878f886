// platform::Value: equality, copy-on-write containers and the canonical printed form.
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Value;

TEST(ValueTest, NumbersCompareByValueAndNeverEqualStrings) {
    // Each row holds two values, the expected answer and a reason to print on failure. The
    // large-integer row uses 2^53 + 1 and 2^53: converted to double both become 9007199254740992,
    // so an integer comparison made through double would wrongly call them equal.
    struct Case {
        Value a, b;
        bool equal;
        const char* why;
    } cases[] = {
        {Value(1), Value(1.0), true, "integer equals real of the same value"},
        {Value(1), Value(1.5), false, "different numbers"},
        {Value(true), Value(1), true, "true equals 1"},
        {Value(false), Value(0), true, "false equals 0"},
        {Value(false), Value(0.0), true, "false equals 0.0"},
        {Value(true), Value(2), false, "true is not 2"},
        {Value("1"), Value(1), false, "a string never equals a number"},
        {Value("true"), Value(true), false, "a string never equals a bool"},
        {Value("a"), Value("a"), true, "equal strings"},
        {Value("a"), Value("A"), false, "strings are case-sensitive"},
        {Value(), Value(), true, "null equals null"},
        {Value(), Value(0), false, "null is not zero"},
        {Value(), Value(""), false, "null is not the empty string"},
        {Value(9007199254740993LL), Value(9007199254740992LL), false, "large integers compare exactly"},
        {Value(Data{1, 2}), Value(Data{1, 2}), true, "equal data"},
        {Value(Data{1, 2}), Value("\x01\x02"), false, "data is not a string"},
        {Value(Date{5}), Value(Date{5}), true, "equal dates"},
        {Value(Date{5}), Value(5), false, "a date is not a number"},
        {Value(Array{Value(1), Value("x")}), Value(Array{Value(1.0), Value("x")}), true, "arrays element-wise"},
        {Value(Array{Value(1), Value(2)}), Value(Array{Value(2), Value(1)}), false, "array order matters"},
        {Value(Dictionary{{"a", Value(1)}, {"b", Value(2)}}), Value(Dictionary{{"b", Value(2)}, {"a", Value(true)}}),
         true, "dictionaries ignore key order, values by the number rule"},
        {Value(Dictionary{{"a", Value(1)}}), Value(Dictionary{{"a", Value(1)}, {"b", Value()}}), false,
         "an extra key differs"},
        {Value(Array{}), Value(Dictionary{}), false, "empty array is not empty dictionary"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.why;
        // Operands of different types could take different paths, so each row is also checked with
        // the sides swapped.
        EXPECT_EQ(c.b == c.a, c.equal) << c.why << " (reversed)";
    }
}

TEST(ValueTest, CopiesShareContainersUntilOneChanges) {
    Value original(Dictionary{{"list", Value(Array{Value(1)})}});
    Value copy = original;
    // dictionary() returns a pointer, so this compares addresses, not contents: both values refer
    // to one Dictionary.
    EXPECT_EQ(copy.dictionary(), original.dictionary());  // shared storage
    // Asking for mutable access separates the copy from the shared storage before the change, so
    // the original never sees the new key.
    copy.mutableDictionary()->set("added", Value(2));
    EXPECT_NE(copy.dictionary(), original.dictionary());
    EXPECT_FALSE(original.dictionary()->contains("added"));
    EXPECT_TRUE(copy.dictionary()->contains("added"));

    Value arr(Array{Value(1), Value(2)});
    Value arrCopy = arr;
    arrCopy.mutableArray()->push_back(Value(3));
    EXPECT_EQ(arr.array()->size(), 2u);
    EXPECT_EQ(arrCopy.array()->size(), 3u);

    // An unshared container is changed in place.
    Value solo(Array{Value(1)});
    // The address of the Array object itself is remembered, not that of its elements, so growth of
    // the element storage does not disturb the check below.
    const Array* before = solo.array();
    solo.mutableArray()->push_back(Value(2));
    EXPECT_EQ(solo.array(), before);
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    Dictionary d{{"b", Value(1)}, {"a", Value(2)}};
    d.set("c", Value(3));
    // Setting an existing key changes its value but not its place, so b stays first.
    d.set("b", Value(4));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*d.find("b"), Value(4));
    EXPECT_TRUE(d.erase("a"));
    // erase reports whether the key was there, so the second call answers false.
    EXPECT_FALSE(d.erase("a"));
    // Subscripting a missing key inserts it at the end with a null value, as the key list below
    // shows.
    EXPECT_EQ(d["new"], Value());
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "c", "new"}));
}

TEST(ValueTest, LargeDictionariesKeepOrderAndFindEveryKeyAfterChanges) {
    // Past the size where lookups go through the index: sets, replacements, erasures
    // and copies must leave every key findable at its place in the order.
    Dictionary d;
    // A plain list of the expected keys, changed in step with the dictionary and compared with it
    // at the end.
    std::vector<std::string> order;
    for (int i = 0; i < 200; ++i) {
        d.set("k" + std::to_string(i), Value(i));
        order.push_back("k" + std::to_string(i));
    }
    // 7 is not a multiple of 3, so k7 outlives the erasures below and must still carry its
    // replaced value.
    d.set("k7", Value(-7));
    // Removes k0, k3 and so on up to k198, 67 keys in all. Every later key moves forward, so
    // positions remembered for lookups must follow.
    for (int i = 0; i < 200; i += 3) {
        EXPECT_TRUE(d.erase("k" + std::to_string(i)));
        std::erase(order, "k" + std::to_string(i));
    }
    // With 133 keys left, the new one becomes the 134th and must go to the end, not into a gap
    // left by an erasure.
    d["late"] = Value("x");
    order.push_back("late");
    const Dictionary copy = d;
    // The copy must answer lookups as well as the original does.
    for (const Dictionary* dict : std::vector<const Dictionary*>{&d, &copy}) {
        EXPECT_EQ(dict->keys(), order);
        for (std::size_t i = 0; i < order.size(); ++i) {
            ASSERT_NE(dict->find(order[i]), nullptr) << order[i];
            // Checks the position by iteration as well as the lookup by key, since one could be
            // right while the other is stale.
            EXPECT_EQ((dict->begin() + static_cast<long>(i))->first, order[i]);
        }
        EXPECT_EQ(*dict->find("k7"), Value(-7));
        EXPECT_EQ(dict->find("k0"), nullptr);
    }
    // Shrinks the dictionary from the back down to nothing, passing back through the small sizes;
    // the first key must stay findable throughout.
    while (!order.empty()) {
        EXPECT_TRUE(d.erase(order.back()));
        order.pop_back();
        if (!order.empty()) {
            EXPECT_NE(d.find(order.front()), nullptr);
        }
    }
    EXPECT_TRUE(d.empty());
    // A dictionary emptied by erasures must still accept and find new keys.
    d.set("again", Value(1));
    EXPECT_EQ(*d.find("again"), Value(1));
}

TEST(ValueTest, DescriptionIsCanonicalWithSortedKeys) {
    const Value a(Dictionary{{"zeta", Value(1)}, {"alpha", Value(Array{Value(true), Value(), Value(2.5)})},
                             {"mid", Value(Dictionary{{"y", Value("q\"\n")}, {"x", Value(Data{0x0f, 0xa0})}})},
                             {"when", Value(Date{0})}});
    // The same content as a, with the keys in another order at both levels.
    const Value b(Dictionary{{"when", Value(Date{0})},
                             {"mid", Value(Dictionary{{"x", Value(Data{0x0f, 0xa0})}, {"y", Value("q\"\n")}})},
                             {"alpha", Value(Array{Value(true), Value(), Value(2.5)})}, {"zeta", Value(1)}});
    // Keys are sorted in nested dictionaries too, data prints as hexadecimal in angle brackets,
    // and quotes and newlines are escaped. Equal content therefore gives equal text whatever the
    // insertion order.
    const std::string expected =
        "{\"alpha\":[true,null,2.5],\"mid\":{\"x\":<0fa0>,\"y\":\"q\\\"\\n\"},\"when\":2001-01-01T00:00:00Z,"
        "\"zeta\":1}";
    EXPECT_EQ(a.description(), expected);
    EXPECT_EQ(b.description(), expected);
    // Seventeen significant digits are enough to read any double back exactly; the shorter -0.1 is
    // not the form used here.
    EXPECT_EQ(Value(-0.1).description(), "-0.10000000000000001");
}

TEST(ValueTest, LenientAndStrictReaders) {
    // The fraction is cut off, not rounded.
    EXPECT_EQ(Value(2.9).toInt(), 2);
    EXPECT_EQ(Value("42").toInt(), 42);
    EXPECT_EQ(Value("x").toInt(7), 7);
    EXPECT_EQ(Value(true).toDouble(), 1.0);
    EXPECT_TRUE(Value("YES").toBool());
    // A real beyond the integer range stops at the limit; a plain cast of such a value would be
    // undefined behaviour.
    EXPECT_EQ(Value(1e300).toInt(), INT64_MAX);
    // string() is the strict reader: it gives a null pointer for a number instead of converting
    // it, and stringOr likewise falls back.
    EXPECT_EQ(Value(1).string(), nullptr);
    EXPECT_EQ(Value("s").stringOr("f"), "s");
    EXPECT_EQ(Value(3).stringOr("f"), "f");
    // Subscripting something that is not a dictionary, or reading past the end of an array, gives
    // null, so chained lookups need no check at each step.
    EXPECT_TRUE(Value(3)["key"].isNull());
    EXPECT_TRUE(Value(Array{}).at(5).isNull());
}

TEST(ValueTest, DatesConvertToAndFromUnixTime) {
    // Date counts seconds from the start of 2001 UTC, which is 11323 days, or 978307200 seconds,
    // after the Unix epoch.
    EXPECT_EQ(Date::fromUnix(978307200.0).seconds, 0);
    EXPECT_EQ(Date{-978307200.0}.unixTime(), 0);
    EXPECT_EQ(Date{-978307200.0}.iso8601(), "1970-01-01T00:00:00Z");
    // One day and 0.9 seconds: the printed form drops the fraction.
    EXPECT_EQ(Date{86400.9}.iso8601(), "2001-01-02T00:00:00Z");
    // Dates from outside may be any double; the printed form stays within what it can write.
    EXPECT_EQ(Date{1e300}.iso8601(), "9999-12-31T23:59:59Z");
    // The Unix time here is the start of year 1, the lower limit of the printed form as the end of
    // 9999 is the upper.
    EXPECT_EQ(Date{-1e300}.iso8601(), Date::fromUnix(-62135596800.0).iso8601());
    // Not-a-number prints as the Unix epoch, which differs from what Date{0} prints.
    EXPECT_EQ(Date{std::nan("")}.iso8601(), "1970-01-01T00:00:00Z");
    EXPECT_LT(Date{1}, Date{2});
}
