// The predicate compiler: SQL and parameters per operator, refused key paths, hostile
// values, and agreement with Predicate::evaluate() on random rows of a real SQLite file.
#include "event-store/QzPredicateSQL.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreModel.h"

using platform::Array;
using platform::Dictionary;
using platform::Predicate;
using platform::Value;

namespace {

// The tests compile against the event entity alone. The pointer is dereferenced without a check,
// so the model has to know kEventEntity.
const QzEntity& events() { return *QzStoreEntity(kEventEntity); }

// A format that fails to parse or compile is reported with EXPECT, since a gtest ASSERT cannot be
// used in a function that returns a value. The caller then gets an empty compiled predicate, and
// its own comparisons fail as well.
QzCompiledPredicate compile(const std::string& format, std::vector<Value> args = {}) {
    auto p = Predicate::parse(format, std::move(args));
    EXPECT_TRUE(p) << format;
    platform::Error error;
    auto c = p ? QzCompilePredicate(events(), &*p, &error) : std::nullopt;
    EXPECT_TRUE(c) << format << ": " << error.localizedDescription();
    return c.value_or(QzCompiledPredicate{});
}

// t0 is the event and t1 its class. The LEFT JOIN keeps events that refer to no class row; their
// t1 columns are NULL, just as the key path gives nil in evaluate().
const std::string kJoin = " LEFT JOIN \"QzEventClass\" t1 ON t1.Z_PK = t0.\"eventClass\"";
// This condition carries a parameter of its own, so the class identifier appears twice in the
// expected parameters.
const std::string kByClass = " AND t0.\"eventClass\" IN (SELECT Z_PK FROM \"QzEventClass\" WHERE \"eventClassID\" IS ?)";

}  // namespace

TEST(QzPredicateSQLTest, SQLAndParametersPerOperator) {
    // joins stays empty unless the predicate follows the eventClass relationship. params lists one
    // value per question mark, in the order of the SQL text: ENDSWITH uses its operand three times
    // and so expects it three times.
    struct Case {
        std::string format;
        std::vector<Value> args;
        std::string joins, where;
        std::vector<Value> params;
    };
    const std::string src = "t0.\"eventSourceID\"";
    // IS and IS NOT give 0 or 1 even for NULL, but an ordering such as "<" gives NULL. NOT
    // therefore wraps its operand in coalesce(..., 0): for a row without a state, "< 2" is NULL,
    // becomes 0, and NOT makes it true. Operands of the wrong type are settled at compile time, as
    // 0 for == and 1 for !=, and the 3 is dropped from a list for a text column. The string
    // operators compare BLOBs, byte by byte, so "S%" has no wildcard in it.
    const Case cases[] = {
        {"eventSourceID == %@", {"SN1"}, "", "(" + src + " IS ?)", {"SN1"}},
        {"eventSourceID != %@", {"SN1"}, "", "(" + src + " IS NOT ?)", {"SN1"}},
        {"eventSourceID == nil", {}, "", src + " IS NULL", {}},
        {"nil != eventSourceID", {}, "", src + " IS NOT NULL", {}},
        {"%K ==[c] %@", {"eventSourceID", "sn1"}, "", "(lower(" + src + ") IS lower(?))", {"sn1"}},
        {"eventCurrentState < %d", {2}, "", "(t0.\"eventCurrentState\" < ?)", {2}},
        {"eventCurrentState <= 2", {}, "", "(t0.\"eventCurrentState\" <= ?)", {2}},
        {"eventTriggerTime > %@", {platform::Date{5}}, "", "(t0.\"eventTriggerTime\" > ?)", {platform::Date{5}}},
        {"eventVersionNumber >= %ld", {7}, "", "(t0.\"eventVersionNumber\" >= ?)", {7}},
        {"eventSourceID BEGINSWITH %@", {"S%"}, "", "(instr(CAST(" + src + " AS BLOB), CAST(? AS BLOB)) = 1)", {"S%"}},
        {"eventSourceID CONTAINS[c] %@", {"_"}, "",
         "(instr(CAST(lower(" + src + ") AS BLOB), CAST(lower(?) AS BLOB)) > 0)", {"_"}},
        {"eventSourceID ENDSWITH %@", {"1"}, "",
         "(" + src + " IS NOT NULL AND (length(CAST(? AS BLOB)) = 0 OR substr(CAST(" + src +
             " AS BLOB), -length(CAST(? AS BLOB))) = CAST(? AS BLOB)))",
         {"1", "1", "1"}},
        {"eventSourceID IN {'a', nil, 3}", {}, "", "(" + src + " IN (?) OR " + src + " IS NULL)", {"a"}},
        {"eventSourceID IN %@", {Array{}}, "", "0", {}},
        // An equality on the class every row must meet also selects by the event's own column.
        {"eventClass.eventClassID == %@", {"c"}, kJoin, "((t1.\"eventClassID\" IS ?))" + kByClass, {"c", "c"}},
        {"eventSourceID == %@ AND eventClass.eventClassID == %@", {"S", "c"}, kJoin,
         "((((" + src + " IS ?)) AND ((t1.\"eventClassID\" IS ?))))" + kByClass, {"S", "c", "c"}},
        {"NOT eventClass.eventClassID == %@", {"c"}, kJoin, "NOT coalesce(((t1.\"eventClassID\" IS ?)), 0)", {"c"}},
        {"eventSourceID == %@ OR eventClass.eventClassID == %@", {"S", "c"}, kJoin,
         "(((" + src + " IS ?)) OR ((t1.\"eventClassID\" IS ?)))", {"S", "c"}},
        {"eventClass.eventClassID ==[c] %@", {"c"}, kJoin, "(lower(t1.\"eventClassID\") IS lower(?))", {"c"}},
        {"eventClass.eventClassID == 5", {}, kJoin, "0", {}},
        {std::string(kIsEventSolved), {}, kJoin, "(t0.\"eventCurrentState\" IS t1.\"totalStates\")", {}},
        {"NOT eventReadStatus == YES", {}, "", "NOT coalesce(((t0.\"eventReadStatus\" IS ?)), 0)", {true}},
        {"eventSourceID == 5", {}, "", "0", {}},
        {"eventSourceID != 5", {}, "", "1", {}},
        {"eventSourceID == eventCurrentState", {}, "",
         "(" + src + " IS NULL AND t0.\"eventCurrentState\" IS NULL)", {}},
        {"1 == 1", {}, "", "1", {}},
        {"eventReadStatus == NO AND eventClass.eventSeverity > 1", {}, kJoin,
         "(((t0.\"eventReadStatus\" IS ?)) AND ((t1.\"eventSeverity\" > ?)))", {false, 1}},
    };
    for (const auto& c : cases) {
        auto compiled = compile(c.format, c.args);
        EXPECT_EQ(compiled.joins, c.joins) << c.format;
        EXPECT_EQ(compiled.where, c.where) << c.format;
        // Both lists are wrapped in a Value so that one comparison covers their length, order and
        // contents.
        EXPECT_EQ(Value(Array(compiled.parameters.begin(), compiled.parameters.end())),
                  Value(Array(c.params.begin(), c.params.end())))
            << c.format;
    }
}

TEST(QzPredicateSQLTest, RefusesKeysOutsideTheEntity) {
    // The refused forms are an unknown attribute, on the event or on its class; a relationship
    // used as a value; a path that goes on past an attribute; a plain string as the collection of
    // IN; an attribute as that collection; and a list compared with ==.
    const char* formats[] = {"unknownKey == 1",           "eventClass.nope == 1", "eventClass == 1",
                             "eventClass.eventClassID.x == 1", "eventSourceID IN 'abc'", "{1} == eventSourceID",
                             "'x' IN eventSourceID",      "eventSourceID == {1}"};
    for (const char* format : formats) {
        auto p = Predicate::parse(format);
        // Each format must parse first, which shows that the refusal comes from the compiler and
        // not from the parser.
        ASSERT_TRUE(p) << format;
        platform::Error error;
        EXPECT_FALSE(QzCompilePredicate(events(), &*p, &error)) << format;
        EXPECT_EQ(error.code(), kQzPredicateNotCompilableError) << format;
    }
    // %K is a key path like any other: a hostile one is refused, never pasted into SQL.
    auto p = Predicate::parse("%K == 1", {"eventID\" OR 1=1 --"});
    // The parser accepts this text as a key, so the compiler's look-up in the entity is what stops
    // it. The call also shows that the error argument may be left out.
    ASSERT_TRUE(p);
    EXPECT_FALSE(QzCompilePredicate(events(), &*p));
}

namespace {

// A real SQLite database of the current model, with rows known to the test as dictionaries.
class RowsFixture : public testing::Test {
protected:
    // Each test gets a new in-memory database with the schema of the current model, so rows never
    // pass from one test to the next. If one of these checks fails, gtest skips the test body.
    void SetUp() override {
        auto model = QzStoreModel::load(EVENT_STORE_RESOURCES, kQzCurrentModelName);
        ASSERT_TRUE(model);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(model->createSchema(db_));
    }
    // sqlite3_close() accepts a null pointer, so this also holds when SetUp() stopped before
    // opening the database.
    void TearDown() override { sqlite3_close(db_); }

    // This is for statements that return no rows: a single step has to end with SQLITE_DONE.
    void exec(const std::string& sql, const std::vector<Value>& params) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // SQLite numbers its parameters from 1, the vector from 0.
        for (std::size_t i = 0; i < params.size(); ++i) bind(st, static_cast<int>(i + 1), params[i]);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(st);
    }

    // Reals are asked for before numbers in general, so 1.5 is bound as a double and never goes
    // through toInt(). A date is bound as its seconds, which lets SQL order dates as numbers.
    // Whatever fits no branch becomes NULL. SQLITE_TRANSIENT makes SQLite copy the text, so the
    // Value need not outlive the call.
    static void bind(sqlite3_stmt* st, int i, const Value& v) {
        if (v.isString()) sqlite3_bind_text(st, i, v.string()->c_str(), static_cast<int>(v.string()->size()), SQLITE_TRANSIENT);
        else if (v.isReal()) sqlite3_bind_double(st, i, v.toDouble());
        else if (v.isNumber()) sqlite3_bind_int64(st, i, v.toInt());
        else if (v.isDate()) sqlite3_bind_double(st, i, v.date()->seconds);
        else sqlite3_bind_null(st, i);
    }

    std::set<std::string> select(const QzCompiledPredicate& c) {
        // The compiled parts only fit a query that names the event table t0 and puts the joins
        // before WHERE.
        std::string sql = "SELECT t0.\"eventID\" FROM \"QzEvent\" t0" + c.joins + " WHERE " + c.where;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
        for (std::size_t i = 0; i < c.parameters.size(); ++i) bind(st, static_cast<int>(i + 1), c.parameters[i]);
        // The result is a set because the query has no ORDER BY; only which rows match is
        // compared.
        std::set<std::string> ids;
        while (sqlite3_step(st) == SQLITE_ROW) ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return ids;
    }

    sqlite3* db_ = nullptr;
    std::vector<std::pair<std::string, Value>> rows_;  // eventID, dictionary form
};

}  // namespace

TEST_F(RowsFixture, HostileValuesMatchOnlyThemselves) {
    const std::vector<std::string> stored = {"SN1", "SN2", "' OR 1==1 --", "\" OR 1==1", "__$<SourceID>$__",
                                             "%", "_", "SN1' OR '1'='1"};
    // Each text is both the eventID and the source of its row, so the identifiers a query returns
    // are the very values that matched.
    for (std::size_t n = 0; n < stored.size(); ++n)
        exec("INSERT INTO QzEvent (eventID, eventSourceID) VALUES (?, ?)", {stored[n], stored[n]});
    for (const std::string& value : stored) {
        // The plain serials SN1 and SN2 are skipped as search values but stay in the table, so a
        // value that acted as SQL would bring them back as extra rows. "SN1' OR '1'='1" also
        // starts with SN but is longer than three characters, so it is tested.
        if (value.rfind("SN", 0) == 0 && value.size() == 3) continue;
        EXPECT_EQ(select(compile("eventSourceID == %@", {value})), std::set<std::string>{value}) << value;
        EXPECT_EQ(select(compile("eventSourceID IN %@", {Array{value}})), std::set<std::string>{value}) << value;
        // String operators treat "%", "_" and quotes as plain characters.
        std::set<std::string> begins, contains;
        // The expected sets come from plain C++ string search. For "_" both give two rows, "_"
        // itself and "__$<SourceID>$__"; if it acted as a LIKE wildcard, all eight rows would
        // match.
        for (const auto& s : stored) {
            if (s.rfind(value, 0) == 0) begins.insert(s);
            if (s.find(value) != std::string::npos) contains.insert(s);
        }
        EXPECT_EQ(select(compile("eventSourceID BEGINSWITH %@", {value})), begins) << value;
        EXPECT_EQ(select(compile("eventSourceID CONTAINS %@", {value})), contains) << value;
    }
}

TEST_F(RowsFixture, SQLAgreesWithEvaluateOnRandomRows) {
    // The fixed seed repeats the same rows and predicates on every run with the same standard
    // library. The distribution's results are up to the library, so another one may draw a
    // different series.
    std::mt19937 rng(29);
    // The list must not be empty, since size() - 1 would wrap around to a huge upper bound.
    auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)]; };
    // The values differ in ways that are easily mixed up: null and the empty string, upper and
    // lower case, texts with "%" and "_", and "SN10", which begins like "SN1".
    const std::vector<Value> sources = {Value(), "SN1", "sn1", "SN%1", "S_1", "", "SN10"};
    const std::vector<Value> classIDs = {"com.orvane.a", "COM.orvane.a", "b%", "com.orvane.ab"};
    const std::vector<Value> smallInts = {Value(), 0, 1, 2, 3};
    // Classes 1..6, events referring to them or to nothing.
    std::vector<Dictionary> classes;
    for (int i = 1; i <= 6; ++i) {
        // Six rows share four identifiers: i = 5 takes the same one as i = 1, and i = 6 the same
        // as i = 2. The source-bound variants thus repeat the class identifier of a generic row.
        Dictionary c{{"eventClassID", classIDs[static_cast<std::size_t>(i) % classIDs.size()]}};
        Value total = pick(smallInts), severity = pick(smallInts);
        Value source = i <= 4 ? Value() : Value(i == 5 ? "SN1" : "sn1");  // four generic rows, two variants
        // A null is left out of the dictionary instead of being stored in it, because a missing
        // key is how evaluate() sees a NULL column.
        if (!total.isNull()) c.set("totalStates", total);
        if (!severity.isNull()) c.set("eventSeverity", severity);
        if (!source.isNull()) c.set("sourceID", source);
        // Z_PK is given explicitly, so the events below can refer to class i by its number.
        exec("INSERT INTO QzEventClass (Z_PK, eventClassID, totalStates, eventSeverity, sourceID, eventHandler) "
             "VALUES (?, ?, ?, ?, ?, 'h')",
             {i, c["eventClassID"], total, severity, source});
        classes.push_back(c);
    }
    for (int i = 0; i < 300; ++i) {
        std::string id = "E" + std::to_string(i);
        Value source = pick(sources);
        bool read = rng() % 2;
        int state = static_cast<int>(rng() % 4);
        // About one event in four has no trigger time, which brings NULL into the date
        // comparisons.
        Value when = rng() % 4 ? Value(platform::Date{static_cast<double>(rng() % 100)}) : Value();
        int cls = static_cast<int>(rng() % 8);  // 7 and 0: no class row
        Dictionary d{{"eventID", id}, {"eventReadStatus", read}, {"eventCurrentState", state}, {"eventVersionNumber", i % 5}};
        if (!source.isNull()) d.set("eventSourceID", source);
        if (!when.isNull()) d.set("eventTriggerTime", when);
        // The class is nested as a dictionary, so a key path such as eventClass.sourceID finds the
        // values that the SQL reads through the join. Class numbers start at 1, hence the minus
        // one.
        if (cls >= 1 && cls <= 6) d.set("eventClass", classes[static_cast<std::size_t>(cls - 1)]);
        // The row gets the same values as the dictionary above. If the two drift apart, the
        // comparison at the end fails although the compiler is right.
        exec("INSERT INTO QzEvent (eventID, eventSourceID, eventReadStatus, eventCurrentState, eventVersionNumber, "
             "eventTriggerTime, eventClass) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {id, source, read, state, i % 5, when, cls >= 1 && cls <= 6 ? Value(cls) : Value()});
        rows_.emplace_back(id, Value(d));
    }
    const std::vector<Value> keys = {"eventSourceID",          "eventReadStatus",          "eventCurrentState",
                                           "eventVersionNumber",     "eventTriggerTime",         "eventClass.eventClassID",
                                           "eventClass.totalStates", "eventClass.eventSeverity", "eventClass.sourceID"};
    const std::vector<std::string> ops = {"==", "!=", "<", "<=", ">", ">=", "BEGINSWITH", "ENDSWITH", "CONTAINS", "IN"};
    // The values mix texts, whole and broken numbers, booleans, dates and null, and are drawn
    // without regard to the key. Many predicates therefore compare a column with a value of
    // another type, where SQL and evaluate() could easily differ.
    const std::vector<Value> values = {Value(), "SN1", "sn", "1", "", "%", "_", "com.orvane.a", "COM", 0, 1, 2, 3, -1,
                                       1.5, 2.0, true, false, platform::Date{50}, platform::Date{0}};
    // make() returns the format and appends its arguments to args in the order in which the
    // placeholders stand in the text. It is a std::function so that it can call itself.
    std::function<std::string(int, std::vector<Value>&)> make = [&](int depth, std::vector<Value>& args) -> std::string {
        // Below depth 3, 0 gives NOT, 1 gives AND, 2 gives OR and the other seven values a plain
        // comparison. At depth 3 only comparisons are made, which ends the recursion.
        unsigned r = rng() % 10;
        if (depth < 3 && r == 0) return "NOT (" + make(depth + 1, args) + ")";
        if (depth < 3 && r <= 2) {
            // The halves are built in two statements because both append to args. Inside one
            // expression C++ may run the calls in either order, and the arguments would no longer
            // match their placeholders.
            std::string a = make(depth + 1, args);
            std::string b = make(depth + 1, args);
            return "(" + a + (r == 1 ? ") AND (" : ") OR (") + b + ")";
        }
        std::string op = pick(ops);
        std::string option = rng() % 4 == 0 ? "[c]" : "";
        Value key = pick(keys);
        if (op == "IN") {
            Array list;
            // The list has zero to three entries, so the empty list, which matches nothing, comes
            // up too.
            for (unsigned n = rng() % 4; n > 0; --n) list.push_back(pick(values));
            args.push_back(key);
            args.emplace_back(list);
            return "%K IN" + option + " %@";
        }
        // One in five of the remaining comparisons sets a key against a key, and one in six of
        // those after that puts the value on the left, where the compiler has to turn the operator
        // round.
        if (rng() % 5 == 0) {
            args.push_back(key);
            args.emplace_back(pick(keys));
            return "%K " + op + option + " %K";
        }
        if (rng() % 6 == 0) {
            args.push_back(pick(values));
            args.push_back(key);
            return "%@ " + op + option + " %K";
        }
        args.push_back(key);
        args.push_back(pick(values));
        return "%K " + op + option + " %@";
    };
    int compared = 0;
    for (int i = 0; i < 1500; ++i) {
        std::vector<Value> args;
        std::string format = make(0, args);
        // args is copied into the parser, not moved, since the failure message below still prints
        // it.
        auto predicate = Predicate::parse(format, args);
        ASSERT_TRUE(predicate) << format;
        auto compiled = QzCompilePredicate(events(), &*predicate);
        if (!compiled) continue;  // forms the compiler refuses (a value left of IN, string IN key)
        std::set<std::string> expected;
        // evaluate() runs over all 300 rows and sets the expected answer; the SQL has to select
        // exactly the same identifiers.
        for (const auto& [id, row] : rows_) {
            if (predicate->evaluate(row)) expected.insert(id);
        }
        ASSERT_EQ(select(*compiled), expected) << format << " " << Value(Array(args.begin(), args.end())).description()
                                               << "\n" << compiled->where;
        ++compared;
    }
    // Refused predicates are skipped above, so without this bound a compiler that refused
    // everything would pass.
    EXPECT_GT(compared, 1000);
}
