// The event store's front on a store of 100,000 events: adds and saves per second with their
// transaction and notice, the selective query under 30 blocking rules, how long a "Store
// Updated" takes to reach 1 and 16 listening processes (through the store's relay, the
// platform's observer alone, and a bare sd-bus connection), with the bus daemon's CPU time
// per notice, and how many notices a burst of 10,000 saves sends. Notices go on the system
// bus when there is one (run it on a private one, see docs/benchmarks.md); without a bus
// they are only counted.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzPredicateSQL.h"
#include "event-store/QzStoreModel.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {

constexpr int kEvents = 100000;
constexpr int kSources = 50;
constexpr int kClasses = 30;
constexpr const char* kLowInk = "com.orvane.printer.state.supply.status.lowonink";
constexpr const char* kProgram = "com.orvane.bench.front";

std::string sourceName(int i) { return "SN-QX90-" + std::to_string(1000 + i); }
std::string className(int i) { return "com.orvane.printer.state.bench.class" + std::to_string(i); }
std::string eventName(int i) { return "EVENT-" + std::to_string(i); }

bool haveBus() { return platform::DistributedNotificationCenter::defaultCenter().hasSystemBus(); }

// Counts what is sent per mask and sends it on the bus when there is one.
struct CountingSender {
    std::mutex lock;
    std::map<long long, long long> perMask;
    QzStoreUpdatedSender bus = haveBus() ? QzStoreUpdatedBusSender(kProgram) : QzStoreUpdatedSender{};
    QzStoreUpdatedSender sender() {
        return [this](const platform::Dictionary& info) {
            if (bus) bus(info);
            const platform::Value* mask = info.find(QzEventStoreChangeKey);
            std::lock_guard hold(lock);
            ++perMask[mask ? mask->toInt() : 0];
        };
    }
    std::map<long long, long long> take() {
        std::lock_guard hold(lock);
        return std::exchange(perMask, {});
    }
};

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "bench: %s: %s\n", sql, message ? message : "?");
        std::abort();
    }
}

// A private root with a store of the current model holding kEvents events of kSources
// sources and kClasses classes, and the front of this process on it.
struct Fixture {
    std::string root;
    CountingSender immediate, batched;
    std::shared_ptr<QzDatabaseAccessor> accessor;
    std::unique_ptr<QzStoreCoordinator> coordinator;
    std::unique_ptr<QzESDistributedNotificationCenter> poster;
    std::unique_ptr<QzEventStore> front;
    std::unique_ptr<QzEvent> prototype;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "event store front bench XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        ::setenv("ORVANE_ROOT", root.c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_BENCH_RESOURCES;
        c.programIdentifier = kProgram;
        accessor = QzDatabaseAccessor::initPrivately(c);
        if (!accessor || !accessor->isPersistentStoreCreated()) std::abort();
        fill(accessor->storePath());
        QzStoreCoordinatorConfiguration cc;
        cc.accessor = accessor;
        cc.userID = ::getuid();
        cc.launch = [](const std::string&, const std::string&) { return true; };
        coordinator = std::make_unique<QzStoreCoordinator>(std::move(cc));
        poster = std::make_unique<QzESDistributedNotificationCenter>(batched.sender());
        front = std::make_unique<QzEventStore>(QzEventStoreConfiguration{coordinator.get(), "", immediate.sender(), poster.get()});
        prototype = coordinator->eventWithClassID(kLowInk);
        if (!prototype) std::abort();
    }
    ~Fixture() {
        front.reset();
        poster.reset();
        coordinator.reset();
        accessor.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    static void fill(const std::string& store) {
        sqlite3* db = nullptr;
        if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_busy_timeout(db, 10000);
        exec(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO QzEventSource (sourceID, sourceName) VALUES (?, 'QX90')", -1, &st, nullptr);
        for (int i = 0; i < kSources; ++i) {
            sqlite3_bind_text(st, 1, sourceName(i).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "INSERT INTO QzEventClass (eventClassID, eventHandler, eventSeverity, totalStates) "
                           "VALUES (?, 'BenchPlugin', 1, 2)",
                           -1, &st, nullptr);
        for (int i = 0; i < kClasses; ++i) {
            sqlite3_bind_text(st, 1, className(i).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "INSERT INTO QzEvent (eventID, eventReadStatus, eventTriggerTime, eventCurrentState, "
                           "eventSourceID, eventClass) VALUES (?, ?, ?, 0, ?, "
                           "(SELECT Z_PK FROM QzEventClass WHERE eventClassID = ? AND sourceID IS NULL))",
                           -1, &st, nullptr);
        std::mt19937 rng(7);
        for (int i = 0; i < kEvents; ++i) {
            sqlite3_bind_text(st, 1, eventName(i).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, rng() % 4 != 0);
            sqlite3_bind_double(st, 3, 788000000.0 + i);
            sqlite3_bind_text(st, 4, sourceName(static_cast<int>(rng() % kSources)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, className(static_cast<int>(rng() % kClasses)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
        exec(db, "ANALYZE");
        sqlite3_close(db);
    }

    std::unique_ptr<QzEvent> newEvent(int source) const {
        auto e = std::make_unique<QzEvent>();
        e->setClassID(prototype->classID());
        e->setHandler(prototype->handler());
        e->setSeverity(prototype->storedSeverity());
        e->setStatus(prototype->status());
        auto s = std::make_shared<QzEventSource>();
        s->setIdentifier(sourceName(source));
        s->setName("QX90");
        e->setSource(std::move(s));
        e->setTriggerTime(platform::Date::now());
        return e;
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;  // kept: the poster's thread may still run at exit
    return *f;
}

void BM_FrontAdd(benchmark::State& state) {
    auto& f = fixture();
    f.immediate.take();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto e = f.newEvent(n++ % kSources);
        state.ResumeTiming();
        platform::Error error;
        if (!f.front->addEvent(e.get(), &error)) {
            state.SkipWithError(error.localizedDescription().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["notices"] = static_cast<double>(f.immediate.take()[QzEventStoreChangeAdded]);
    state.counters["bus"] = f.immediate.bus ? 1 : 0;
}
BENCHMARK(BM_FrontAdd)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

// Saves of events the caller holds: read and unread in turn, each a version check, a
// transaction and a notice handed to the coalescing poster.
void BM_FrontSave(benchmark::State& state) {
    auto& f = fixture();
    std::vector<std::unique_ptr<QzEvent>> events;
    for (int i = 0; i < 1000; ++i) events.push_back(f.coordinator->eventWithEventID(eventName(i * 97)));
    std::size_t i = 0;
    for (auto _ : state) {
        QzEvent& e = *events[i++ % events.size()];
        e.setReadStatus(!e.isRead());
        platform::Error error;
        if (!f.front->saveEvent(&e, &error)) {
            state.SkipWithError(error.localizedDescription().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    f.poster->flush();
}
BENCHMARK(BM_FrontSave)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

// One source, one class, unread, through the front while 30 rules hide other events:
// 10 pair rules, 10 class rules and 10 source rules, none covering the query's own.
void BM_SelectiveQueryUnder30Rules(benchmark::State& state) {
    auto& f = fixture();
    for (int i = 0; i < 10; ++i) {
        f.coordinator->blockEventClass(className(10 + i), sourceName(20 + i));
        f.coordinator->blockEventClass(className(20 + i), std::nullopt);
        f.coordinator->blockEventClass(std::nullopt, sourceName(30 + i));
    }
    if (f.coordinator->partiallyBlockedRules().size() + f.coordinator->blockedEventClasses().size() +
            f.coordinator->blockedSourceIds().size() != 30)
        state.SkipWithError("the rules were not stored");
    const auto predicate = *platform::Predicate::parse(
        "%K == %@ AND %K == %@ AND %K == NO", {std::string(kEventSourceID), sourceName(7),
                                              std::string(kEventClassIDRelation), className(3),
                                              std::string(kEventReadStatus)});
    std::size_t rows = 0;
    for (auto _ : state) {
        platform::Error error;
        auto events = f.front->eventsWithPredicate(&predicate, &error);
        rows = events ? events->size() : 0;
        benchmark::DoNotOptimize(events);
    }
    state.counters["rows"] = static_cast<double>(rows);
    for (int i = 0; i < 10; ++i) {
        f.coordinator->unblockEventClass(className(10 + i), sourceName(20 + i));
        f.coordinator->unblockEventClass(className(20 + i), std::nullopt);
        f.coordinator->unblockEventClass(std::nullopt, sourceName(30 + i));
    }
}
BENCHMARK(BM_SelectiveQueryUnder30Rules)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The same selective query in bare SQLite on the same file (the indexed query our compiler makes
// of the predicate without rules, prepared once, row keys and event identifiers read), in alternating turns with the
// front's query under the 30 rules above. Counters: each median per query and the median of the
// per-turn ratios.
void BM_SelectiveQueryUnder30RulesAgainstBareInTurns(benchmark::State& state) {
    auto& f = fixture();
    for (int i = 0; i < 10; ++i) {
        f.coordinator->blockEventClass(className(10 + i), sourceName(20 + i));
        f.coordinator->blockEventClass(className(20 + i), std::nullopt);
        f.coordinator->blockEventClass(std::nullopt, sourceName(30 + i));
    }
    const auto predicate = *platform::Predicate::parse(
        "%K == %@ AND %K == %@ AND %K == NO", {std::string(kEventSourceID), sourceName(7),
                                              std::string(kEventClassIDRelation), className(3),
                                              std::string(kEventReadStatus)});
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.accessor->storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    constexpr int kQueriesPerTurn = 20;
    std::size_t frontRows = 0, bareRows = 0;
    auto frontTurn = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int q = 0; q < kQueriesPerTurn; ++q) {
            platform::Error error;
            auto events = f.front->eventsWithPredicate(&predicate, &error);
            frontRows = events ? events->size() : 0;
            benchmark::DoNotOptimize(events);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // The query our compiler makes of the predicate without rules, prepared once.
    auto compiled = QzCompilePredicate(*QzStoreEntity(kEventEntity), &predicate);
    if (!compiled) std::abort();
    const std::string sql = "SELECT t0.Z_PK, t0.eventID FROM QzEvent t0" + compiled->joins + " WHERE " + compiled->where;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    auto bareTurn = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int q = 0; q < kQueriesPerTurn; ++q) {
            sqlite3_reset(st);
            for (std::size_t i = 0; i < compiled->parameters.size(); ++i) {
                const auto& v = compiled->parameters[i];
                if (v.isString()) sqlite3_bind_text(st, static_cast<int>(i + 1), v.string()->c_str(), -1, SQLITE_TRANSIENT);
                else sqlite3_bind_int64(st, static_cast<int>(i + 1), v.toInt());
            }
            std::size_t rows = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
                benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
                ++rows;
            }
            bareRows = rows;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> frontMs, bareMs, ratios;
    for (auto _ : state) {
        const bool frontFirst = frontMs.size() % 2 == 0;
        const double a = frontFirst ? frontTurn() : bareTurn();
        const double b = frontFirst ? bareTurn() : frontTurn();
        const double fr = frontFirst ? a : b, ba = frontFirst ? b : a;
        frontMs.push_back(fr / kQueriesPerTurn);
        bareMs.push_back(ba / kQueriesPerTurn);
        ratios.push_back(fr / ba);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (frontRows != bareRows) state.SkipWithError("the front and the bare query disagree on the rows");
    state.counters["rows"] = static_cast<double>(frontRows);
    state.counters["front_ms"] = median(frontMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["front_vs_bare"] = median(ratios);
    state.SetLabel("load average " + loadAverage());
    for (int i = 0; i < 10; ++i) {
        f.coordinator->unblockEventClass(className(10 + i), sourceName(20 + i));
        f.coordinator->unblockEventClass(className(20 + i), std::nullopt);
        f.coordinator->unblockEventClass(std::nullopt, sourceName(30 + i));
    }
}
BENCHMARK(BM_SelectiveQueryUnder30RulesAgainstBareInTurns)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

double processCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Adds through the front beside a bare insert of the same row into the same file, one
// transaction per insert, on a connection with the store's own journal settings (those the
// accessor sets on its connection: a truncated rollback journal, synchronous FULL; SQLite's
// default file layer), in alternating turns of 200. Counters: medians per add (wall
// and the process's CPU) and the medians of the per-turn ratios.
void BM_FrontAddAgainstBareInsertInTurns(benchmark::State& state) {
    auto& f = fixture();
    sqlite3* db = nullptr;
    if (sqlite3_open(f.accessor->storePath().c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 10000);
    exec(db, "PRAGMA journal_mode = TRUNCATE");  // the store's rollback journal, as the accessor sets it
    exec(db, "PRAGMA synchronous = FULL");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO QzEvent (eventID, eventReadStatus, eventTriggerTime, eventCurrentState, "
                           "eventSourceID, eventClass) VALUES (?, 0, ?, 0, ?, "
                           "(SELECT Z_PK FROM QzEventClass WHERE eventClassID = ? AND sourceID IS NULL))",
                           -1, &insert, nullptr) != SQLITE_OK)
        std::abort();
    constexpr int kAddsPerTurn = 200;
    int serial = 0;
    bool failed = false;
    auto frontTurn = [&](double& cpu) {
        std::vector<std::unique_ptr<QzEvent>> events;
        for (int i = 0; i < kAddsPerTurn; ++i) events.push_back(f.newEvent(serial++ % kSources));
        const double cpu0 = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        for (auto& e : events) failed = failed || !f.front->addEvent(e.get(), nullptr);
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu = processCpuMs() - cpu0;
        return wall;
    };
    const std::string cls(f.prototype->classID());
    auto bareTurn = [&](double& cpu) {
        std::vector<std::string> ids, sources;
        for (int i = 0; i < kAddsPerTurn; ++i) {
            ids.push_back("BARE-" + std::to_string(serial));
            sources.push_back(sourceName(serial++ % kSources));
        }
        const double cpu0 = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kAddsPerTurn; ++i) {
            exec(db, "BEGIN IMMEDIATE");
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, ids[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 2, platform::Date::now().seconds);
            sqlite3_bind_text(insert, 3, sources[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, cls.c_str(), -1, SQLITE_STATIC);
            failed = failed || sqlite3_step(insert) != SQLITE_DONE;
            exec(db, "COMMIT");
        }
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu = processCpuMs() - cpu0;
        return wall;
    };
    std::vector<double> frontUs, bareUs, wallRatios, cpuRatios;
    for (auto _ : state) {
        double frontCpu = 0, bareCpu = 0, frontWall, bareWall;
        if (frontUs.size() % 2 == 0) {
            frontWall = frontTurn(frontCpu);
            bareWall = bareTurn(bareCpu);
        } else {
            bareWall = bareTurn(bareCpu);
            frontWall = frontTurn(frontCpu);
        }
        frontUs.push_back(frontWall * 1e3 / kAddsPerTurn);
        bareUs.push_back(bareWall * 1e3 / kAddsPerTurn);
        wallRatios.push_back(frontWall / bareWall);
        if (bareCpu > 0) cpuRatios.push_back(frontCpu / bareCpu);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (failed) return state.SkipWithError("an add failed");
    state.counters["front_us"] = median(frontUs);
    state.counters["bare_us"] = median(bareUs);
    state.counters["wall_vs_bare"] = median(wallRatios);
    state.counters["cpu_vs_bare"] = median(cpuRatios);
    state.SetLabel("load average " + loadAverage());
}
BENCHMARK(BM_FrontAddAgainstBareInsertInTurns)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// 10,000 saves as fast as they go, mixing the four save masks: how many "Store Updated"
// each mask sends per 0.5 s window.
void BM_BurstOf10000Saves(benchmark::State& state) {
    auto& f = fixture();
    constexpr int kBurst = 10000;
    std::vector<std::unique_ptr<QzEvent>> events;
    for (int i = 0; i < 500; ++i) events.push_back(f.coordinator->eventWithEventID(eventName(50000 + i * 7)));
    f.poster->flush();
    f.batched.take();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst; ++i) {
            QzEvent& e = *events[i % events.size()];
            switch ((i / events.size()) % 4) {  // one kind of change per pass over the events
            case 0: e.setReadStatus(!e.isRead()); break;
            case 1: e.setStatus({e.status().location ? 0u : 1u, e.status().length}); break;
            case 2: e.setValue(platform::Value(static_cast<long long>(i)), "Bench Value"); break;
            default: e.setReadStatus(!e.isRead()); break;
            }
            if (!f.front->saveEvent(&e)) {
                state.SkipWithError("a save failed");
                break;
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    f.poster->flush();
    const auto sent = f.batched.take();
    // Windows the burst touched (the last one is sent by the flush).
    const double windows = std::ceil(seconds / 0.5) + 1;
    double worst = 0, total = 0;
    for (const auto& [mask, count] : sent) {
        worst = std::max(worst, count / windows);
        total += static_cast<double>(count);
    }
    state.counters["saves_per_s"] = kBurst / seconds;
    state.counters["notices"] = total;
    state.counters["masks"] = static_cast<double>(sent.size());
    state.counters["windows"] = windows;
    state.counters["max_per_mask_per_window"] = worst;
}
BENCHMARK(BM_BurstOf10000Saves)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// --- Fan-out ---

// Listeners report on one pipe: 0 when ready, then the steady clock (CLOCK_MONOTONIC, one
// clock for every process) in nanoseconds at each notice. 8-byte writes to a pipe are atomic.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(int fd, std::int64_t stamp) {
    if (::write(fd, &stamp, sizeof stamp) != sizeof stamp) std::_Exit(1);
}

// A listening process: this program again, receiving "Store Updated" through the store's
// relay and reporting each external notice that names its object.
int listener(int fd, const std::string& object) {
    platform::NotificationCenter centre;
    QzESStoreUpdatedRelay relay(QzESReceiver{"com.orvane.bench.listener", ::getuid(), "bench"}, &centre, centre);
    auto token = centre.addObserver(QzEventStoreChangedExternallyNotification, nullptr,
                                    [&](const platform::Notification& n) {
                                        const platform::Value* app = n.userInfo.find(QzEventStoreModifierApplicationIDKey);
                                        if (!app || app->stringOr() != object) return;
                                        report(fd, nowNs());
                                    });
    report(fd, 0);
    for (;;) platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 10.0);
}

// The same without the store: the platform's observer of the notice itself.
int busListener(int fd, const std::string& object) {
    auto token = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kStoreUpdated), object, [&](const platform::DistributedNotification&) { report(fd, nowNs()); });
    report(fd, 0);
    for (;;) platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 10.0);
}

// The floor under both: a bare sd-bus connection with the same match rule, reporting from
// the match callback, so neither the run loop nor the centre's hops are in the way.
int rawBusListener(int fd, const std::string& object) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return 1;
    const std::string rule = platform::DistributedNotificationCenter::matchRule(std::string(kStoreUpdated), object);
    auto cb = [](sd_bus_message*, void* userdata, sd_bus_error*) -> int {
        report(*static_cast<int*>(userdata), nowNs());
        return 0;
    };
    if (sd_bus_add_match(bus, nullptr, rule.c_str(), cb, &fd) < 0) return 1;
    report(fd, 0);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        if (r == 0) sd_bus_wait(bus, UINT64_MAX);
    }
}

std::string self;

// The bus daemon's pid (it answers for its own name) and its CPU time and context switches,
// so that a fan-out can be charged per recipient.
struct DaemonUsage {
    double cpuSeconds = 0;
    long long voluntary = 0, involuntary = 0;
};
pid_t busDaemonPid() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return 0;
    sd_bus_error e{nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    std::uint32_t pid = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", &e, &reply, "s", "org.freedesktop.DBus") >= 0)
        sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    sd_bus_flush_close_unref(bus);
    return static_cast<pid_t>(pid);
}
std::optional<DaemonUsage> daemonUsage(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    DaemonUsage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.voluntary = std::stoll(line.substr(24));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) u.involuntary = std::stoll(line.substr(27));
    }
    return u;
}

// Reads count reports of the listeners into stamps.
bool readStamps(int fd, int count, std::vector<std::int64_t>& stamps) {
    stamps.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::int64_t buf[32];
    std::size_t partial = 0;  // bytes of a report read so far (reports are written whole, but be safe)
    auto* bytes = reinterpret_cast<char*>(buf);
    while (static_cast<int>(stamps.size()) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const std::size_t want = (count - stamps.size()) * sizeof(std::int64_t) - partial;
        const ssize_t n = ::read(fd, bytes + partial, std::min(want, sizeof buf - partial));
        if (n <= 0) return false;
        partial += static_cast<std::size_t>(n);
        const std::size_t whole = partial / sizeof(std::int64_t);
        stamps.insert(stamps.end(), buf, buf + whole);
        partial -= whole * sizeof(std::int64_t);
        std::memmove(bytes, bytes + whole * sizeof(std::int64_t), partial);
    }
    return true;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::size_t at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// From one post on the bus to the local notice in every one of range(0) listeners.
void fanOut(benchmark::State& state, const char* mode) {
    if (!haveBus()) {
        state.SkipWithError("no system bus");
        return;
    }
    const int listeners = static_cast<int>(state.range(0));
    const std::string object = "com.orvane.bench.fanout" + std::to_string(listeners) + mode;
    int p[2];
    if (::pipe(p) != 0) std::abort();
    std::vector<pid_t> pids;
    for (int i = 0; i < listeners; ++i) {
        platform::process::SpawnOptions options;
        options.stdoutFd = p[1];
        auto pid = platform::process::spawn(self, {self, mode, object}, options);
        if (!pid) std::abort();
        pids.push_back(*pid);
    }
    ::close(p[1]);
    std::vector<std::int64_t> stamps;
    bool ok = readStamps(p[0], listeners, stamps);
    if (!ok) state.SkipWithError("listeners did not start");
    auto send = QzStoreUpdatedBusSender(object);
    platform::Dictionary info{{std::string(QzEventStoreChangedEventIDKey), platform::Value(platform::Array{platform::Value("E")})},
                              {std::string(QzEventStoreChangeKey), platform::Value(1)},
                              {std::string(QzEventStoreModifierUserName), platform::Value("bench")}};
    // Warm-up: the first notices of a listener pay for its first allocations and page faults.
    for (int i = 0; i < 20 && ok; ++i) {
        send(info);
        ok = readStamps(p[0], listeners, stamps);
        if (!ok) state.SkipWithError("a listener missed a notice");
    }
    // The iteration's time is the last listener's latency; every listener's latency counts too.
    std::vector<double> each, first, last;
    const pid_t daemon = busDaemonPid();
    const auto before = daemonUsage(daemon);
    for (auto _ : state) {
        if (!ok) break;
        const std::int64_t sent = nowNs();
        send(info);
        if (!readStamps(p[0], listeners, stamps)) {
            state.SkipWithError("a listener missed a notice");
            break;
        }
        std::int64_t latest = sent, earliest = stamps.empty() ? sent : stamps.front();
        for (std::int64_t t : stamps) {
            each.push_back(static_cast<double>(t - sent) / 1e3);
            latest = std::max(latest, t);
            earliest = std::min(earliest, t);
        }
        first.push_back(static_cast<double>(earliest - sent) / 1e3);
        last.push_back(static_cast<double>(latest - sent) / 1e3);
        state.SetIterationTime(static_cast<double>(latest - sent) / 1e9);
    }
    state.counters["each_p50_us"] = percentile(each, 0.5);
    state.counters["each_p90_us"] = percentile(each, 0.9);
    state.counters["first_p50_us"] = percentile(first, 0.5);
    state.counters["last_p50_us"] = percentile(last, 0.5);
    // The daemon's share per notice: CPU time (counted in clock ticks, so only over many
    // notices) and how often it slept or was preempted.
    if (const auto after = daemonUsage(daemon); before && after && !last.empty()) {
        const double n = static_cast<double>(last.size());
        state.counters["daemon_cpu_us"] = (after->cpuSeconds - before->cpuSeconds) * 1e6 / n;
        state.counters["daemon_preempted"] = static_cast<double>(after->involuntary - before->involuntary) / n;
        state.counters["daemon_slept"] = static_cast<double>(after->voluntary - before->voluntary) / n;
    }
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    ::close(p[0]);
}
void BM_FanOut(benchmark::State& state) { fanOut(state, "--listener"); }
void BM_FanOutBusOnly(benchmark::State& state) { fanOut(state, "--bus-listener"); }
void BM_FanOutRawBus(benchmark::State& state) { fanOut(state, "--raw-bus-listener"); }
BENCHMARK(BM_FanOut)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_FanOutBusOnly)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_FanOutRawBus)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 3 && std::strcmp(argv[1], "--listener") == 0) return listener(STDOUT_FILENO, argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--bus-listener") == 0) return busListener(STDOUT_FILENO, argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--raw-bus-listener") == 0) return rawBusListener(STDOUT_FILENO, argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
