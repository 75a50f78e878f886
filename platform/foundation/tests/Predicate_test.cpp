// platform::Predicate: parsing, substitutions kept apart from the format, evaluation.
#include "platform/foundation/Predicate.h"

#include <gtest/gtest.h>

using platform::Array;
using platform::Dictionary;
using platform::Predicate;
using platform::Value;

namespace {

// This is the record that nearly all evaluations in these tests run against, so changing a value
// here can flip expectations far below. Both count and cls.total are 3, which lets a case compare
// two key paths, and cls is nested so that dotted paths have something to walk. It has no key
// called missing; the nil cases depend on that absence.
Value row() {
    return Value(Dictionary{{"name", "QX90 Label"},
                            {"count", 3},
                            {"ratio", 0.5},
                            {"read", false},
                            {"when", platform::Date{100}},
                            {"tags", Array{"a", "b"}},
                            {"cls", Dictionary{{"total", 3}, {"id", "com.orvane.x"}}}});
}

// A format that does not parse is recorded as a failure and also returns false. Without the
// EXPECT, a case that expects false would pass on a broken format. It is not an ASSERT, so the
// rest of the table still runs.
bool eval(const char* format, std::vector<Value> args = {}) {
    auto p = Predicate::parse(format, std::move(args));
    EXPECT_TRUE(p) << format;
    return p && p->evaluate(row());
}

}  // namespace

TEST(PredicateTest, OperatorsTable) {
    struct Case {
        const char* format;
        std::vector<Value> args;
        bool expected;
    };
    // Several rows pin rules that are easy to break. An ordering comparison with nil is false in
    // both directions, so missing < 5 and missing > 5 both fail, while NOT missing < 5 is true
    // because NOT applies to the whole comparison. Numbers compare by value across integer and
    // real, so 3 equals 3.0, but a number never equals a string.
    const Case cases[] = {
        {"count == 3", {}, true},
        {"count = 3.0", {}, true},
        {"count != 3", {}, false},
        {"count <> 4", {}, true},
        {"count < 4 AND count <= 3 AND count > 2 AND count >= 3", {}, true},
        {"count =< 2 OR count => 4", {}, false},
        {"name == 'QX90 Label'", {}, true},
        {"name ==[c] \"qx90 label\"", {}, true},
        {"name == 'qx90 label'", {}, false},
        {"name BEGINSWITH 'QX9'", {}, true},
        {"name ENDSWITH[c] 'LABEL'", {}, true},
        {"name CONTAINS '90 L'", {}, true},
        {"name CONTAINS ''", {}, true},
        {"count CONTAINS '3'", {}, false},  // string operators need strings
        {"count IN {1, 2, 3}", {}, true},
        {"count IN %@", {Array{1, 2}}, false},
        {"'Label' IN name", {}, true},
        {"read == NO AND read == 0 AND read != YES", {}, true},
        {"missing == nil AND missing == NULL", {}, true},
        {"missing != nil", {}, false},
        {"missing < 5 OR missing > 5", {}, false},
        {"NOT missing < 5", {}, true},
        {"!(count == 3)", {}, false},
        {"count == 3 && (name == 'x' || ratio < 1)", {}, true},
        {"cls.total == count", {}, true},
        {"cls.id BEGINSWITH 'com.orvane.'", {}, true},
        {"cls.nothing.deeper == nil", {}, true},
        {"name == 3", {}, false},  // a string never equals a number
        {"when > %@", {platform::Date{50}}, true},
        {"when > 50", {}, false},  // dates order only with dates
        {"%K == %@", {"count", 3}, true},
        {"%K == %d", {"cls.total", 3}, true},
        {"ratio == %f", {0.5}, true},
        {"count == %ld AND count == %lu", {3, 3}, true},
        {"TRUEPREDICATE", {}, true},
        {"FALSEPREDICATE OR count == 3", {}, true},
        {"name < 'R' AND name > 'Q'", {}, true},
    };
    // The table is const, so c.args is copied into eval's by-value parameter, and the move inside
    // eval consumes that copy.
    for (const auto& c : cases) EXPECT_EQ(eval(c.format, c.args), c.expected) << c.format;
}

TEST(PredicateTest, FormatAndArgumentsStayApart) {
    // The argument is text that would be a syntax error inside a format, as the malformed table
    // below shows. Here it has to pass through as plain data.
    auto p = Predicate::parse("name == %@", {"__$<SourceID>$__"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->format(), "name == %@");
    // Rewriting the format never touches the argument, which keeps matching only itself.
    auto q = p->withFormat("cls.id == %@");
    // The rewritten format must parse as well, and it still has one %@ for the one argument
    // carried over. It evaluates to false because cls.id is com.orvane.x, not the placeholder
    // text.
    ASSERT_TRUE(q);
    EXPECT_EQ(q->arguments().front(), Value("__$<SourceID>$__"));
    EXPECT_FALSE(q->evaluate(row()));
    // Pasted between quotes, these strings could close the literal and add a condition of their
    // own. Two evaluations show that they stay one value: false for the ordinary record, true for
    // a record whose name is exactly that string.
    for (const char* hostile : {"' OR 1==1 --", "\" OR 1==1", "QX90 Label' OR 'a'=='a"}) {
        auto h = Predicate::parse("name == %@", {hostile});
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->evaluate(row())) << hostile;
        EXPECT_TRUE(h->evaluate(Value(Dictionary{{"name", hostile}}))) << hostile;
    }
}

TEST(PredicateTest, CompoundsKeepTheirArguments) {
    auto a = *Predicate::parse("count == %@", {3});
    auto b = *Predicate::parse("name IN %@", {Array{"x"}});
    auto both = Predicate::andPredicate(a, Predicate::notPredicate(b));
    // Both operands are wrapped in parentheses, so the joined text keeps its grouping whatever
    // operators they contain. The arguments are joined in the same left-to-right order, 3 and then
    // the array, to match their %@ marks.
    EXPECT_EQ(both.format(), "(count == %@) AND (NOT (name IN %@))");
    EXPECT_EQ(both.arguments().size(), 2u);
    EXPECT_TRUE(both.evaluate(row()));
    EXPECT_TRUE(Predicate::orPredicate(b, a).evaluate(row()));
    // Compounds nest deeper than a parsed text may.
    Predicate deep = a;
    // The starting predicate has one argument and each round appends another from a, which gives 1
    // + 500 = 501.
    for (int i = 0; i < 500; ++i) deep = Predicate::andPredicate(deep, a);
    EXPECT_TRUE(deep.evaluate(row()));
    EXPECT_EQ(deep.arguments().size(), 501u);
}

TEST(PredicateTest, MalformedTextsFailWithAnError) {
    struct Case {
        const char* format;
        std::vector<Value> args;
    };
    const Case cases[] = {
        {"", {}},
        {"count ==", {}},
        {"count == 3 AND", {}},
        {"(count == 3", {}},
        {"count == 'open", {}},
        {"count === 3", {}},
        {"count ==[x] 3", {}},
        {"count == %@", {}},            // too few arguments
        {"count == 3", {1}},            // too many
        {"%K == 1", {3}},               // %K needs a string
        {"count == %d", {"three"}},     // %d needs a number
        {"count == %q", {1}},
        {"AND == 1", {}},
        {"__$<SourceID>$__ == 1", {}},  // an unreplaced placeholder
        {"count == 99999999999999999999", {}},
        {"a. == 1", {}},
    };
    for (const auto& c : cases) {
        // A fresh Error for each case keeps a code left by an earlier failure from satisfying the
        // check.
        platform::Error error;
        EXPECT_FALSE(Predicate::parse(c.format, c.args, &error)) << c.format;
        EXPECT_EQ(error.code(), platform::kPredicateSyntaxError) << c.format;
    }
    std::string deep(10000, '(');
    EXPECT_FALSE(Predicate::parse(deep + "a == 1"));
    std::string nots;
    // Apart from its depth this text is well formed, since NOT may be repeated, so the refusal has
    // to come from a nesting limit.
    for (int i = 0; i < 10000; ++i) nots += "NOT ";
    EXPECT_FALSE(Predicate::parse(nots + "a == 1"));
}
