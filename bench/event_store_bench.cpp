// The store's selective query (one source, one class, unread) over 100,000 events, with the
// model's indexes and without them, and the same query through the accessor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzPredicateSQL.h"
#include "event-store/QzStoreModel.h"

namespace {

// Builds one SQLite event store, copies it without three indexes, and times the same query on both
// files and through the accessor. The fixture is created on first use and shared by the three
// benchmarks. The accessor creates the schema, then a direct SQLite connection fills it in bulk.
// The direct benchmarks compile the predicate once and time only binding and stepping, while the
// accessor benchmark repeats its whole call in each iteration.
constexpr int kEvents = 100000;
constexpr int kSources = 50;
constexpr int kClasses = 30;

// The fill and the predicate both take their names from here, so index 7 gives SN-QX90-1007 in the
// rows and in the query alike.
std::string sourceName(int i) { return "SN-QX90-" + std::to_string(1000 + i); }
std::string className(int i) { return "com.orvane.printer.state.bench.class" + std::to_string(i); }

// A private root holding a store of the current model filled with kEvents events.
struct Fixture {
    std::string root;
    std::string store;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "event store bench XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        ::setenv("ORVANE_ROOT", root.c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_BENCH_RESOURCES;
        {
            // The inner scope destroys this accessor before the direct connection starts writing;
            // only the store's path is kept.
            auto seed = QzDatabaseAccessor::initPrivately(c);  // creates the store file
            if (!seed || !seed->isPersistentStoreCreated()) std::abort();
            store = seed->storePath();
        }
        sqlite3* db = nullptr;
        sqlite3_open(store.c_str(), &db);
        // A single transaction covers all the inserts, which spares a commit for every row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        // Classes go in before events because the event insert looks up each class's Z_PK; a class
        // not found would give a null eventClass.
        sqlite3_prepare_v2(db, "INSERT INTO QzEventClass (eventClassID, eventHandler, eventSeverity, totalStates) VALUES (?, 'h', 1, 2)",
                           -1, &st, nullptr);
        for (int i = 0; i < kClasses; ++i) {
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the temporary
            // string is gone before sqlite3_step runs.
            sqlite3_bind_text(st, 1, className(i).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "INSERT INTO QzEvent (eventID, eventReadStatus, eventTriggerTime, eventCurrentState, eventSourceID, "
                           "eventClass) VALUES (?, ?, ?, 0, ?, (SELECT Z_PK FROM QzEventClass WHERE eventClassID = ? AND sourceID IS NULL))",
                           -1, &st, nullptr);
        // The fixed seed gives the same rows on every run, so timings can be compared between
        // runs.
        std::mt19937 rng(7);
        for (int i = 0; i < kEvents; ++i) {
            std::string id = "EVENT-" + std::to_string(i);
            sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            // About one event in four gets 0, meaning unread. With 50 sources and 30 classes, the
            // query should match roughly 100000 / 50 / 30 / 4, or about 17 rows.
            sqlite3_bind_int(st, 2, rng() % 4 != 0);
            sqlite3_bind_double(st, 3, 788000000.0 + i);
            sqlite3_bind_text(st, 4, sourceName(static_cast<int>(rng() % kSources)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, className(static_cast<int>(rng() % kClasses)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // ANALYZE runs after the rows are committed, so the query planner's statistics describe
        // the full tables.
        sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // A copy without the model's secondary indexes.
        std::filesystem::copy_file(store, store + ".plain");
        sqlite3_open((store + ".plain").c_str(), &db);
        // These names must match the model's indexes, since sqlite3_exec stops at the first
        // statement that fails. The final ANALYZE refreshes the statistics for the reduced set of
        // indexes.
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; DROP INDEX QzEvent_source; DROP INDEX QzEvent_class; "
                         "DROP INDEX QzEvent_time; ANALYZE;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing from the
        // destructor.
        std::filesystem::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

platform::Predicate selective() {
    // Arguments fill the placeholders from left to right, a key for each %K and a value for each
    // %@; NO is part of the format and takes none.
    return *platform::Predicate::parse("%K == %@ AND %K == %@ AND %K == NO",
                                       {std::string(kEventSourceID), sourceName(7), std::string(kEventClassIDRelation),
                                        className(3), std::string(kEventReadStatus)});
}

void query(benchmark::State& state, const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto predicate = selective();
    auto compiled = QzCompilePredicate(*QzStoreEntity(kEventEntity), &predicate);
    // The compiled joins and conditions are appended to this text, so the event table has to carry
    // the alias t0 they refer to.
    std::string sql = "SELECT t0.Z_PK, t0.eventID FROM QzEvent t0" + compiled->joins + " WHERE " + compiled->where;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t rows = 0;
    for (auto _ : state) {
        // A statement that has been stepped must be reset before it accepts new bindings; on the
        // first pass this does nothing.
        sqlite3_reset(st);
        for (std::size_t i = 0; i < compiled->parameters.size(); ++i) {
            const auto& v = compiled->parameters[i];
            // SQLite numbers parameters from 1, hence i + 1 for a vector that starts at 0.
            if (v.isString()) sqlite3_bind_text(st, static_cast<int>(i + 1), v.string()->c_str(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_int64(st, static_cast<int>(i + 1), v.toInt());
        }
        // Restarting the count makes the reported counter the rows of one query, not a sum over
        // iterations.
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++rows;
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void BM_SelectivePredicateWithIndexes(benchmark::State& state) { query(state, fixture().store); }
void BM_SelectivePredicateWithoutIndexes(benchmark::State& state) { query(state, fixture().store + ".plain"); }

// The whole path callers take: compile, fetch, make row objects.
void BM_SelectivePredicateThroughAccessor(benchmark::State& state) {
    // Called for its side effects: it points ORVANE_ROOT at the private root and fills the store
    // before the accessor below is opened.
    fixture();
    QzDatabaseAccessorConfiguration c;
    c.resources = EVENT_STORE_BENCH_RESOURCES;
    auto accessor = QzDatabaseAccessor::initPrivately(c);
    auto predicate = selective();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = accessor->getManagedObjectsFromEntity(kEventEntity, &predicate);
        // A null result is counted as 0 rows, so a failed fetch shows up in the counter.
        rows = found ? found->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_SelectivePredicateWithIndexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectivePredicateWithoutIndexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectivePredicateThroughAccessor)->Unit(benchmark::kMicrosecond);
