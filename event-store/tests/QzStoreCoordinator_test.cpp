// The coordinator and the front on a real store file: rows, versions, rules, notices,
// and two connections racing on one file.
// labels: concurrency
#include "event-store/QzStoreCoordinator.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include "StoreTestSupport.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStore.h"

using platform::Predicate;
using platform::Value;

namespace {

constexpr const char* kLowInk = "com.orvane.printer.state.supply.status.lowonink";

// The name is set as well as the identifier because a source without a name is not valid, and
// neither is an event that uses it.
std::shared_ptr<QzEventSource> device(const std::string& id) {
    auto s = std::make_shared<QzEventSource>();
    s->setIdentifier(id);
    s->setName("QX90");
    return s;
}

// Records every "Store Updated" sent.
struct Recorder {
    // The lock guards sent, because the batched notices can arrive on another thread while the
    // test reads.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<platform::Dictionary> sent;
    // The returned function keeps a pointer to this recorder, so the recorder has to outlive
    // whatever sends through it. That is why the tests declare their recorders before the
    // notification centre.
    QzStoreUpdatedSender sender() {
        return [this](const platform::Dictionary& info) {
            std::lock_guard hold(lock);
            sent.push_back(info);
            changed.notify_all();
        };
    }
    // This copies the recorded event notices out under the lock, as pairs of change mask and event
    // identifiers. Notices without an identifier list, such as those about a changed source, are
    // left out. One that has the list must also have the change key, which is read without a
    // check.
    std::vector<std::pair<long long, std::vector<std::string>>> changes() {
        std::lock_guard hold(lock);
        std::vector<std::pair<long long, std::vector<std::string>>> out;
        for (const auto& info : sent) {
            const Value* ids = info.find(QzEventStoreChangedEventIDKey);
            if (!ids || !ids->array()) continue;
            std::vector<std::string> list;
            for (const auto& id : *ids->array()) list.push_back(id.stringOr());
            out.emplace_back(info.find(QzEventStoreChangeKey)->toInt(), list);
        }
        return out;
    }
};

class Coordinated : public StoreRoot {
public:
    void SetUp() override {
        // The base class sets up first, since open() works in the folder it prepares.
        StoreRoot::SetUp();
        accessor_ = open();
        ASSERT_TRUE(accessor_);
        coordinator_ = make(accessor_);
    }
    // Tests also call this with a second accessor to get two coordinators with separate
    // connections to one file. Both report source changes to the same recorder.
    std::unique_ptr<QzStoreCoordinator> make(std::shared_ptr<QzDatabaseAccessor> accessor) {
        QzStoreCoordinatorConfiguration c;
        c.accessor = std::move(accessor);
        c.userName = "tester";
        c.userID = ::getuid();
        c.postStoreUpdated = sourceNotices_.sender();
        // Instead of starting a program, this notes the path and the event identifier and reports
        // success, so a test can count launches.
        c.launch = [this](const std::string& path, const std::string& eventID) {
            std::lock_guard hold(launchLock_);
            launches_.push_back({path, eventID});
            return true;
        };
        return std::make_unique<QzStoreCoordinator>(std::move(c));
    }
    // A class the store knows brings its own handler, severity and status length. For an unknown
    // one the event is built by hand with "OwnPlugin", severity 3 and five states, values that
    // later tests look for in the new class row. The event is not stored yet.
    std::unique_ptr<QzEvent> newEvent(const std::string& source = "SN-A", const char* cls = kLowInk) {
        auto e = coordinator_->eventWithClassID(cls);
        if (!e) {
            e = std::make_unique<QzEvent>();
            e->setClassID(cls);
            e->setHandler("OwnPlugin");
            e->setSeverity(3);
            e->setStatus({0, 5});
        }
        e->setSource(device(source));
        e->setTriggerTime(platform::Date::now());
        return e;
    }
    // A failed add is reported but does not stop the caller, which gets the identifier either way.
    std::string addedEvent(const std::string& source = "SN-A", const char* cls = kLowInk) {
        auto e = newEvent(source, cls);
        platform::Error error;
        EXPECT_TRUE(coordinator_->addEvent(*e, &error)) << error.localizedDescription();
        return e->identifier();
    }

    std::shared_ptr<QzDatabaseAccessor> accessor_;
    std::unique_ptr<QzStoreCoordinator> coordinator_;
    Recorder sourceNotices_;
    std::mutex launchLock_;
    std::vector<std::vector<std::string>> launches_;
};

}  // namespace

TEST_F(Coordinated, AddedEventReadsBackWithClassSourceAndInfo) {
    auto e = newEvent();
    e->setValue(Value("cyan"), QzDeviceMonitoringSupplyColorNameKey);
    // Only the state moves to 1. The length is kept from the class, which is why {1, 2} is
    // expected when the event is read back.
    e->setStatus({1, e->status().length});
    ASSERT_TRUE(coordinator_->addEvent(*e));

    auto back = coordinator_->eventWithEventID(e->identifier());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->classID(), kLowInk);
    EXPECT_EQ(back->handler(), "OrvaneSuppliesStatusEventPlugin");
    EXPECT_EQ(back->severity(), 1);
    EXPECT_EQ(back->status(), (QzEventStatus{1, 2}));
    EXPECT_EQ(back->valueForKey(QzDeviceMonitoringSupplyColorNameKey), Value("cyan"));
    ASSERT_TRUE(back->source());
    EXPECT_EQ(back->source()->name(), "QX90");
    EXPECT_TRUE(back->isPersistentlyStored());

    auto classes = coordinator_->getAllEventClassIDs();
    EXPECT_NE(std::find(classes.begin(), classes.end(), kLowInk), classes.end());
    EXPECT_EQ(coordinator_->getAllSourceIds(), std::vector<std::string>{"SN-A"});
    // The add has to use the low-ink class row that is already there; a second one would make this
    // count 2.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventClass WHERE eventClassID = 'com.orvane.printer.state.supply.status.lowonink'"), 1);
    // A new source row is announced once with the changed attributes.
    auto notices = sourceNotices_.sent;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].find(kModifiedSourceId)->stringOr(), "SN-A");
    // The changed attributes sit in a dictionary of their own inside the notice, next to the
    // source's identifier.
    EXPECT_EQ(notices[0].find(kModifiedSourceDict)->dictionary()->find(kSourceName)->stringOr(), "QX90");
    addedEvent();
    EXPECT_EQ(sourceNotices_.sent.size(), 1u);  // unchanged source, no notice
}

// The class look-up keeps what it read only while nobody wrote the file: every kind of writer
// of class rows is seen at the next look-up, and unsaved changes are read as they stand.
TEST_F(Coordinated, ClassLookUpSeesEveryWriterOfClassRows) {
    addedEvent();
    // "(none)" stands for a class the look-up does not find, so that case can be compared like any
    // handler name.
    auto handler = [&](const char* cls = kLowInk) {
        auto e = coordinator_->eventWithClassID(cls);
        return e ? e->handler() : std::string("(none)");
    };
    EXPECT_EQ(handler(), "OrvaneSuppliesStatusEventPlugin");
    EXPECT_EQ(handler(), "OrvaneSuppliesStatusEventPlugin");  // unchanged file, same answer
    // The low-ink class's generic row, as a connection reads it (under its store lock).
    auto genericRows = [](QzDatabaseAccessor& accessor) {
        // A class row without a sourceID is the generic one. The nil test keeps out variants that
        // belong to a single source.
        auto predicate = Predicate::parse("%K == %@ AND %K == nil", {std::string(kEventClassID), std::string(kLowInk),
                                                                     std::string(kSourceID)});
        return accessor.getManagedObjectsFromEntity(kEventClassEntity, &*predicate);
    };

    // This text is itself a format for sqlite3_mprintf(), which puts the new handler in place of
    // %s.
    const std::string generic = "UPDATE QzEventClass SET eventHandler = '%s' WHERE eventClassID = '" +
                                std::string(kLowInk) + "' AND sourceID IS NULL";
    auto execute = [&](sqlite3* db, const char* value) {
        char* sql = sqlite3_mprintf(generic.c_str(), value);
        // The accessor's connection may hold a lock on the file for a moment. With the timeout
        // this connection waits up to ten seconds instead of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Memory from sqlite3_mprintf() has to go back through sqlite3_free(), not free().
        sqlite3_free(sql);
    };
    // Another program (a connection of the test's own).
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of leaving a new, empty database
    // behind.
    ASSERT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    execute(db, "ElsewherePlugin");
    sqlite3_close(db);
    EXPECT_EQ(handler(), "ElsewherePlugin");

    // Another connection in this process.
    {
        auto otherAccessor = QzDatabaseAccessor::initPrivately(configuration("com.orvane.test.third"));
        ASSERT_TRUE(otherAccessor);
        // Each accessor has a lock of its own, and the rows of this one may only be touched while
        // its lock is held, not that of accessor_.
        std::lock_guard hold(otherAccessor->storeLock());
        auto rows = genericRows(*otherAccessor);
        ASSERT_TRUE(rows && rows->size() == 1);
        rows->front()->setValue(std::string("ThirdPlugin"), kEventHandler);
        ASSERT_TRUE(otherAccessor->saveEventToStore());
    }
    EXPECT_EQ(handler(), "ThirdPlugin");

    // This connection: an unknown class is found once an add made its row.
    EXPECT_EQ(handler("com.orvane.test.unknown"), "(none)");
    // The look-up before this found nothing. If that answer were kept past the add, the next line
    // would still read "(none)" instead of "OwnPlugin".
    addedEvent("SN-A", "com.orvane.test.unknown");
    EXPECT_EQ(handler("com.orvane.test.unknown"), "OwnPlugin");

    // Unsaved changes of this connection are what a read answers, and a revert takes them back.
    {
        // The lock is held from the first change to the save, so the pending value, the revert and
        // the second change are not mixed with other work on this accessor.
        std::lock_guard hold(accessor_->storeLock());
        auto rows = genericRows(*accessor_);
        ASSERT_TRUE(rows && rows->size() == 1);
        rows->front()->setValue(std::string("PendingPlugin"), kEventHandler);
        EXPECT_EQ(handler(), "PendingPlugin");
        // The revert goes back to the last saved value, "ThirdPlugin", which the other connection
        // wrote, and not to the handler the store began with.
        accessor_->revertObject(rows->front());
        EXPECT_EQ(handler(), "ThirdPlugin");
        // ... and once saved, what the next look-up reads.
        rows->front()->setValue(std::string("OwnSavedPlugin"), kEventHandler);
        ASSERT_TRUE(accessor_->saveEventToStore());
    }
    EXPECT_EQ(handler(), "OwnSavedPlugin");
}

TEST_F(Coordinated, DifferingHandlerMakesVariantRowAndUnknownClassItsOwnGenericRow) {
    addedEvent();
    // The event's handler differs from that of the generic row. The add must leave that row alone
    // and make a second one bound to SN-B, and the join below checks that the event refers to the
    // new row.
    auto variant = newEvent("SN-B");
    variant->setHandler("OtherPlugin");
    ASSERT_TRUE(coordinator_->addEvent(*variant));
    EXPECT_EQ(queryText("SELECT eventHandler FROM QzEventClass WHERE sourceID IS NULL"), "OrvaneSuppliesStatusEventPlugin");
    EXPECT_EQ(queryText("SELECT eventHandler FROM QzEventClass WHERE sourceID = 'SN-B'"), "OtherPlugin");
    EXPECT_EQ(queryText("SELECT c.sourceID FROM QzEvent e JOIN QzEventClass c ON e.eventClass = c.Z_PK WHERE e.eventID = '" +
                        variant->identifier() + "'"),
              "SN-B");

    std::string own = addedEvent("SN-A", "com.orvane.test.unknown");
    EXPECT_EQ(queryText("SELECT eventHandler FROM QzEventClass WHERE eventClassID = 'com.orvane.test.unknown' "
                        "AND sourceID IS NULL"),
              "OwnPlugin");
    // The 5 is the status length that newEvent() gives to an event of an unknown class; the add
    // carried it into the new row.
    EXPECT_EQ(queryInt("SELECT totalStates FROM QzEventClass WHERE eventClassID = 'com.orvane.test.unknown'"), 5);
    EXPECT_TRUE(coordinator_->eventWithEventID(own));
    EXPECT_FALSE(coordinator_->eventWithClassID("com.orvane.test.neither"));
}

TEST_F(Coordinated, ChangeMaskAndVersionRules) {
    std::string id = addedEvent();
    // This copy is kept to the end of the test while others are saved, so it turns into the
    // outdated one.
    auto e = coordinator_->eventWithEventID(id);
    EXPECT_EQ(coordinator_->modifiedEventValueKeys(*e), 0);  // nothing changed
    // Saving an event with no changes succeeds and leaves the version at 0.
    ASSERT_TRUE(coordinator_->saveEvent(*e));
    EXPECT_EQ(coordinator_->storedVersionNumberForEvent(*e), 0);

    struct Case {
        const char* what;
        std::function<void(QzEvent&)> change;
        long long mask;
    };
    // The mask adds 2 for info, 4 for state, 16 for read and 32 for unread: unread with a new
    // state is 32 + 4 = 36, and read, state and info are 16 + 4 + 2 = 22. The order of the cases
    // matters, as each one is a change only against what the case before it stored.
    const Case cases[] = {
        {"read", [](QzEvent& x) { x.setReadStatus(true); }, 16},
        {"unread and state", [](QzEvent& x) { x.setReadStatus(false); x.setStatus({2, 2}); }, 36},
        {"info", [](QzEvent& x) { x.setValue(Value(3), QzDeviceMonitoringSupplyCountKey); }, 2},
        {"read, state and info", [](QzEvent& x) { x.setReadStatus(true); x.setStatus({1, 2}); x.setValue(Value(4), QzDeviceMonitoringSupplyCountKey); }, 22},
    };
    std::int64_t version = 0;
    for (const auto& c : cases) {
        // Every case fetches the event again, because the save before it raised the stored version
        // and an older copy would be refused.
        auto fresh = coordinator_->eventWithEventID(id);
        c.change(*fresh);
        // The mask compares the event with its stored row, so it has to be asked for before the
        // save makes the two equal.
        EXPECT_EQ(coordinator_->modifiedEventValueKeys(*fresh), c.mask) << c.what;
        ASSERT_TRUE(coordinator_->saveEvent(*fresh)) << c.what;
        EXPECT_EQ(coordinator_->storedVersionNumberForEvent(*fresh), ++version) << c.what;  // exactly one step
    }
    e->setReadStatus(false);  // e still holds version 0
    // The file is at version 4 after the four cases while e still holds 0, which gives -2 instead
    // of a mask. An event without a row gives -1, as the last check shows.
    EXPECT_EQ(coordinator_->modifiedEventValueKeys(*e), -2);
    EXPECT_EQ(queryInt("SELECT eventReadStatus FROM QzEvent"), 1);
    QzEvent missing;
    EXPECT_EQ(coordinator_->modifiedEventValueKeys(missing), -1);
}

TEST_F(Coordinated, ConcurrentSaveOfOneEventGivesNotUpToDate) {
    std::string id = addedEvent();
    auto other = make(QzDatabaseAccessor::initPrivately(configuration("com.orvane.test.other")));
    auto mine = coordinator_->eventWithEventID(id);
    // Both copies are fetched before either is saved, so both carry version 0.
    auto theirs = other->eventWithEventID(id);

    theirs->setReadStatus(true);
    ASSERT_EQ(other->modifiedEventValueKeys(*theirs), 16);
    ASSERT_TRUE(other->saveEvent(*theirs));

    // This connection's row still shows version 0 until it re-reads; the write must not land.
    mine->setStatus({2, 2});
    // The lock covers the mask and the save together, as both work on the same row of this
    // accessor. It does not keep the other connection out of the file.
    std::lock_guard hold(accessor_->storeLock());
    long long mask = coordinator_->modifiedEventValueKeys(*mine);
    platform::Error error;
    // Either outcome is right. If this connection still sees its old row, the mask looks normal
    // and the save has to notice the newer version; if it has read the row again, the mask already
    // says -2.
    if (mask > 0) {
        EXPECT_FALSE(coordinator_->saveEvent(*mine, &error));
        EXPECT_EQ(error.code(), QzESErrorEventNotUpToDate);
    } else {
        EXPECT_EQ(mask, -2);
    }
    // The state is still 0 and the version 1, so only the other connection's save reached the
    // file.
    EXPECT_EQ(queryInt("SELECT eventCurrentState FROM QzEvent"), 0);
    EXPECT_EQ(queryInt("SELECT eventVersionNumber FROM QzEvent"), 1);
    // Fetched again, the change goes through.
    auto again = coordinator_->eventWithEventID(id);
    again->setStatus({2, 2});
    EXPECT_EQ(coordinator_->modifiedEventValueKeys(*again), 4);
    EXPECT_TRUE(coordinator_->saveEvent(*again));
    EXPECT_EQ(queryInt("SELECT eventVersionNumber FROM QzEvent"), 2);
}

TEST_F(Coordinated, TwoConnectionsSavingOneEventLoseNoUpdate) {
    std::string id = addedEvent();
    auto other = make(QzDatabaseAccessor::initPrivately(configuration("com.orvane.test.other")));
    std::atomic<int> successes{0};
    // The salt keeps the values apart: one worker writes 1000 to 1049, the other 2000 to 2049.
    // Each write thus differs from what is stored, and the mask is 2 every time, never 0.
    auto worker = [&](QzStoreCoordinator& c, int salt) {
        for (int i = 0; i < 50; ++i) {
            for (;;) {  // re-fetch on -994 until the write lands
                auto e = c.eventWithEventID(id);
                ASSERT_TRUE(e);
                e->setValue(Value(salt * 1000 + i), QzDeviceMonitoringSupplyCountKey);
                // This is the lock of the worker's own accessor, taken anew for each attempt and
                // let go on continue. The other worker can still save between the mask and the
                // save, and that is the race under test.
                std::lock_guard hold(c.accessor()->storeLock());
                long long mask = c.modifiedEventValueKeys(*e);
                if (mask == -2) continue;
                ASSERT_EQ(mask, 2);
                platform::Error error;
                // A save that came too late must fail with the not-up-to-date error, and the loop
                // then starts over from a fresh fetch. Any other error ends the worker, which the
                // final count would show.
                if (c.saveEvent(*e, &error)) break;
                ASSERT_EQ(error.code(), QzESErrorEventNotUpToDate) << error.localizedDescription();
            }
            ++successes;
        }
    };
    std::thread a(worker, std::ref(*coordinator_), 1);
    std::thread b(worker, std::ref(*other), 2);
    a.join();
    b.join();
    // Each save that lands raises the version by exactly one, so 100 successes must leave version
    // 100. A write that overwrote another unseen would leave it lower.
    EXPECT_EQ(queryInt("SELECT eventVersionNumber FROM QzEvent"), successes.load());
    EXPECT_EQ(successes.load(), 100);
}

TEST_F(Coordinated, RacingFirstUsesMakeOneGenericRow) {
    auto other = make(QzDatabaseAccessor::initPrivately(configuration("com.orvane.test.other")));
    std::atomic<int> failures{0};
    auto worker = [&](QzStoreCoordinator& c) {
        for (int i = 0; i < 10; ++i) {
            auto e = c.eventWithClassID("com.orvane.test.race");
            // Both workers can get here before either has stored the class. Each then brings its
            // own description of it, and the adds have to settle on one row.
            if (!e) {
                e = std::make_unique<QzEvent>();
                e->setClassID("com.orvane.test.race");
                e->setHandler("RacePlugin");
                e->setStatus({0, 1});
            }
            e->setSource(device("SN-R"));
            e->setTriggerTime(platform::Date::now());
            if (!c.addEvent(*e)) ++failures;
        }
    };
    std::thread a(worker, std::ref(*coordinator_));
    std::thread b(worker, std::ref(*other));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Twice ten adds leave 20 events, but one class row and one source row between them.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventClass WHERE eventClassID = 'com.orvane.test.race'"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventSource"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 20);
}

TEST_F(Coordinated, RulesHideEventsFromQueriesAndCounts) {
    std::string a1 = addedEvent("SN-A");
    std::string aOther = addedEvent("SN-A", "com.orvane.test.other");
    std::string b1 = addedEvent("SN-B");
    // Identifiers are random, so the order of the events says nothing, and both sides are sorted
    // before they are compared.
    auto ids = [&](const Predicate* p) {
        std::vector<std::string> out;
        auto events = coordinator_->eventsWithPredicate(p);
        if (!events) return out;
        for (const auto& e : *events) out.push_back(e->identifier());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(ids(nullptr), sorted({a1, aOther, b1}));

    ASSERT_TRUE(coordinator_->blockEventClass(kLowInk, std::string("SN-A")));  // pair rule
    // The pair rule hides the low-ink event of SN-A alone. The same source's other class and the
    // same class from SN-B stay visible.
    EXPECT_EQ(ids(nullptr), sorted({aOther, b1}));
    EXPECT_EQ(coordinator_->countOfEventsForPredicate(nullptr), 2);
    // Looking an event up by its identifier still finds it while it is hidden; only queries and
    // counts leave it out.
    EXPECT_TRUE(coordinator_->isEventBlocked(*coordinator_->eventWithEventID(a1)));
    EXPECT_FALSE(coordinator_->isEventBlocked(*coordinator_->eventWithEventID(b1)));
    EXPECT_TRUE(coordinator_->blockEventClass(kLowInk, std::string("SN-A")));  // exists already
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzBlockedEvent"), 1);

    ASSERT_TRUE(coordinator_->blockEventClass(std::nullopt, std::string("SN-A")));  // source rule
    EXPECT_EQ(ids(nullptr), std::vector<std::string>{b1});
    EXPECT_EQ(coordinator_->countOfEventsForPredicate(nullptr), 1);
    // The pair rule names SN-A as well, yet the source is listed once. The low-ink class is
    // likewise listed once further down.
    EXPECT_EQ(coordinator_->blockedSourceIds(), std::vector<std::string>{"SN-A"});
    ASSERT_EQ(coordinator_->eventSources().size(), 1u);
    EXPECT_EQ(coordinator_->eventSources()[0]->identifier(), "SN-B");

    ASSERT_TRUE(coordinator_->blockEventClass(std::string(kLowInk), std::nullopt));  // class rule
    // b1 was the last visible event, and as a low-ink event it falls under the class rule.
    EXPECT_TRUE(ids(nullptr).empty());
    EXPECT_EQ(coordinator_->blockedEventClasses(), std::vector<std::string>{kLowInk});
    // Blocked events are still listed by source and class.
    EXPECT_EQ(coordinator_->eventsFromSource(std::string("SN-A"), std::nullopt).size(), 2u);

    EXPECT_TRUE(coordinator_->unblockEventClass(std::string(kLowInk), std::nullopt));
    EXPECT_TRUE(coordinator_->unblockEventClass(std::nullopt, std::string("SN-A")));
    // The rule is already gone, so there is nothing left to remove and the answer is false.
    EXPECT_FALSE(coordinator_->unblockEventClass(std::nullopt, std::string("SN-A")));
    // The pair rule was never lifted. With the two broader rules gone it again hides a1 and
    // nothing else.
    EXPECT_EQ(ids(nullptr), sorted({aOther, b1}));
}

// Each set of rules hides from queries and counts exactly the events the rules name, checked
// against the rules applied one by one to every stored event.
TEST_F(Coordinated, RuleSetsHideExactlyTheEventsTheyName) {
    // The quote in the third source has to survive as part of a value when the rules are turned
    // into a query. Three sources and three classes make nine events, one of each combination.
    const std::vector<std::string> sources{"SN-A", "SN-B", "SN-'C"};
    const std::vector<std::string> classes{kLowInk, "com.orvane.test.other", "com.orvane.test.third"};
    struct Stored {
        std::string id, source, cls;
    };
    std::vector<Stored> stored;
    for (const auto& s : sources)
        for (const auto& c : classes) stored.push_back({addedEvent(s, c.c_str()), s, c});
    using Rule = std::pair<std::optional<std::string>, std::optional<std::string>>;  // class, source
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::vector<Rule> rules;
    } cases[] = {
        {"no rules", {}},
        {"one pair", {{classes[0], sources[0]}}},
        {"one class", {{classes[1], none}}},
        {"one source", {{none, sources[1]}}},
        {"pair inside a blocked class", {{classes[0], sources[0]}, {classes[0], none}}},
        {"pair inside a blocked source", {{classes[2], sources[1]}, {none, sources[1]}}},
        {"three pairs", {{classes[0], sources[1]}, {classes[1], sources[2]}, {classes[2], sources[0]}}},
        {"a quote in the source", {{none, sources[2]}, {classes[0], sources[2]}}},
        {"names nothing stored", {{std::string("com.orvane.test.none"), std::string("SN-Z")}, {none, std::string("SN-Z")}}},
        {"mixed", {{classes[1], sources[0]}, {classes[2], none}, {none, sources[2]}}},
    };
    // Each rule set is tried without a filter and with two sources as filters, so the rules are
    // also combined with a caller's own predicate.
    const std::optional<std::string> onlySource[] = {std::nullopt, sources[0], sources[2]};
    for (const auto& c : cases) {
        for (const auto& [cls, src] : c.rules) ASSERT_TRUE(coordinator_->blockEventClass(cls, src)) << c.name;
        for (const auto& only : onlySource) {
            std::optional<Predicate> p;
            if (only) p = *Predicate::parse("%K == %@", {std::string(kEventSourceID), *only});
            std::vector<std::string> expected;
            for (const auto& e : stored) {
                if (only && e.source != *only) continue;
                // An event is hidden if one rule matches it, and a part the rule leaves out
                // matches everything. For "mixed" without a filter, one pair, one class and one
                // source hide six of the nine events and leave the low-ink ones of SN-A and SN-B
                // and the other class of SN-B.
                bool hidden = false;
                for (const auto& [cls, src] : c.rules)
                    hidden = hidden || ((!cls || *cls == e.cls) && (!src || *src == e.source));
                if (!hidden) expected.push_back(e.id);
            }
            std::sort(expected.begin(), expected.end());
            std::vector<std::string> got;
            auto events = coordinator_->eventsWithPredicate(p ? &*p : nullptr);
            ASSERT_TRUE(events) << c.name;
            for (const auto& e : *events) got.push_back(e->identifier());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected) << c.name << (only ? ", source " + *only : "");
            // The count has to follow the same rules as the query, so it is checked against the
            // same expected list.
            EXPECT_EQ(coordinator_->countOfEventsForPredicate(p ? &*p : nullptr),
                      static_cast<std::int64_t>(expected.size()))
                << c.name;
        }
        // The nine events are shared by all cases, so each case lifts its own rules before the
        // next one starts.
        for (const auto& [cls, src] : c.rules) coordinator_->unblockEventClass(cls, src);
    }
}

TEST_F(Coordinated, PlaceholderQueriesAndUnparsableOnes) {
    std::string open = addedEvent();
    auto solved = newEvent("SN-B");
    // The state equals the length, which makes this event solved. The first one keeps state 0 of 2
    // and is not.
    solved->setStatus({2, 2});
    ASSERT_TRUE(coordinator_->addEvent(*solved));
    auto events = coordinator_->eventsWithPredicate(preicateForSolvedEventType1, {});
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0]->identifier(), solved->identifier());
    EXPECT_EQ(coordinator_->countOfEventsForPredicate(preicateForSolvedEventType4, {}), 1);
    EXPECT_EQ(coordinator_->countOfEventsForPredicate("__$<SourceID>$__ == %@", {Value("SN-A")}), 1);

    // Solution status means something only in its four comparisons.
    EXPECT_FALSE(coordinator_->eventsWithPredicate("__$<EventSolutionStatus>$__ == 2", {}));
    EXPECT_EQ(coordinator_->countOfEventsForPredicate("__$<EventSolutionStatus>$__ == 2", {}), 0);
    (void)open;
}

TEST_F(Coordinated, RemoveAndDestinationRegistrations) {
    std::string id = addedEvent();
    auto e = coordinator_->eventWithEventID(id);
    EXPECT_TRUE(coordinator_->removeEvent(*e));
    platform::Error error;
    // The object outlives its row. Removing it a second time finds nothing in the store and
    // reports that as an error.
    EXPECT_FALSE(coordinator_->removeEvent(*e, &error));
    EXPECT_EQ(error.code(), QzESErrorEntryNotFound);

    std::string app = root_ + "/app";
    write(app, "#!/bin/sh\n");
    ::chmod(app.c_str(), 0755);
    EXPECT_TRUE(coordinator_->storeApplicationPath(app, &error));
    // The error still holds the code from the failed removal and has to be emptied, or the check
    // for 0 below would read the old one.
    error = {};
    // Registering the same path twice gives false without an error, while a path with no file
    // behind it gives false with one.
    EXPECT_FALSE(coordinator_->storeApplicationPath(app, &error));
    EXPECT_EQ(error.code(), 0);
    EXPECT_FALSE(coordinator_->storeApplicationPath(root_ + "/none", &error));
    EXPECT_EQ(error.code(), QzESErrorEntryNotFound);

    EXPECT_TRUE(coordinator_->launchApplicationsWithArgument("E-1"));
    ASSERT_EQ(launches_.size(), 1u);
    // The registered program is launched once, with the event identifier as its argument. The
    // second registration did not add a second launch.
    EXPECT_EQ(launches_[0], (std::vector<std::string>{app, "E-1"}));

    EXPECT_TRUE(coordinator_->removeApplicationPath(app, &error));
    EXPECT_FALSE(coordinator_->removeApplicationPath(app, &error));
    EXPECT_EQ(error.code(), QzESErrorEntryNotFound);
}

TEST_F(Coordinated, FrontAnnouncesEachChangeWithItsMask) {
    Recorder now, batched;
    // The front has two ways to announce. Additions and blocks go to now at once; saves and
    // removals go to batched, which gathers them over a window of 200 milliseconds.
    QzESDistributedNotificationCenter poster(batched.sender(), std::chrono::milliseconds(200));
    QzEventStoreConfiguration c;
    c.coordinator = coordinator_.get();
    c.userName = "tester";
    c.postNow = now.sender();
    c.batched = &poster;
    QzEventStore front(c);

    std::string app = root_ + "/app";
    write(app, "#!/bin/sh\n");
    ::chmod(app.c_str(), 0755);
    // The path is handed over as a file URL, but launches must still find the program under its
    // plain path.
    ASSERT_TRUE(front.shouldApplicationAtPath("file://" + app, 1));

    std::vector<std::unique_ptr<QzEvent>> events;
    for (int i = 0; i < 3; ++i) {
        events.push_back(newEvent("SN-A"));
        // The flag starts as true, so the false expected below can only come from addEvent()
        // writing it.
        bool wasBlocked = true;
        ASSERT_TRUE(front.addEvent(events.back().get(), nullptr, &wasBlocked));
        EXPECT_FALSE(wasBlocked);
    }
    platform::Error error;
    EXPECT_FALSE(front.addEvent(events[0].get(), &error));  // already stored
    EXPECT_EQ(error.code(), QzESErrorInvalidParameter);
    EXPECT_EQ(launches_.size(), 3u);

    // Saves: unchanged announces nothing; read, read, unread in one window give two notices.
    ASSERT_TRUE(front.saveEvent(events[0].get()));
    for (int i = 0; i < 3; ++i) {
        auto fresh = coordinator_->eventWithEventID(events[i]->identifier());
        // The first two events are saved once as read and reach version 1. The third is saved as
        // read and then as unread, so it reaches version 2 and appears in both notices.
        fresh->setReadStatus(i < 2);
        if (i == 2) {
            fresh->setReadStatus(true);
            ASSERT_TRUE(front.saveEvent(fresh.get()));
            fresh->setReadStatus(false);
        }
        ASSERT_TRUE(front.saveEvent(fresh.get(), &error)) << error.localizedDescription();
        EXPECT_EQ(fresh->versionNumber(), i == 2 ? 2 : 1);
    }
    {
        std::unique_lock hold(batched.lock);
        // The condition is tested under the recorder's lock, so notices that came before the wait
        // count too. The 30 seconds are only an upper limit for a slow machine.
        ASSERT_TRUE(batched.changed.wait_for(hold, std::chrono::seconds(30), [&] { return batched.sent.size() >= 2; }));
    }
    auto saves = batched.changes();
    // The notices may arrive in either order. Sorting puts mask 16 before mask 32, while the
    // identifiers inside each notice keep the order of the saves.
    std::sort(saves.begin(), saves.end());
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0].first, 16);
    EXPECT_EQ(saves[0].second, (std::vector<std::string>{events[0]->identifier(), events[1]->identifier(),
                                                          events[2]->identifier()}));
    EXPECT_EQ(saves[1].first, 32);
    EXPECT_EQ(saves[1].second, std::vector<std::string>{events[2]->identifier()});

    // Blocking the class of the source: one mask-64 notice per stored event.
    auto source = device("SN-A");
    ASSERT_TRUE(front.shouldBlock(true, std::string(kLowInk), source.get()));
    auto blocked = newEvent("SN-A");
    bool wasBlocked = false;
    // A blocked event is still stored and the call succeeds; what the rule stops is the launch.
    ASSERT_TRUE(front.addEvent(blocked.get(), nullptr, &wasBlocked));
    EXPECT_TRUE(wasBlocked);  // told as the mask-65 notice tells it
    EXPECT_EQ(launches_.size(), 3u);  // a blocked add starts nothing
    auto added = now.changes();
    // The seven immediate notices are three additions with mask 1, three blocked events with mask
    // 64 and one blocked addition with 1 + 64 = 65. The saves are not among them.
    ASSERT_EQ(added.size(), 7u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(added[i].first, 1);
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(added[i].first, 64);
        EXPECT_EQ(added[i].second.size(), 1u);
    }
    EXPECT_EQ(added[6].first, 65);
    EXPECT_FALSE(front.shouldBlock(true, std::nullopt, nullptr, &error));
    EXPECT_EQ(error.code(), QzESErrorInvalidParameter);

    ASSERT_TRUE(front.removeEvent(blocked.get()));
    EXPECT_FALSE(blocked->isPersistentlyStored());
    // flush() sends what is waiting, so the removal's notice with mask 8 can be read without
    // sitting out the window.
    poster.flush();
    auto last = batched.changes();
    EXPECT_EQ(last.back().first, 8);

    // Another source's event of the class is not blocked by the source's rule.
    auto other = newEvent("SN-B");
    wasBlocked = true;
    ASSERT_TRUE(front.addEvent(other.get(), nullptr, &wasBlocked));
    EXPECT_FALSE(wasBlocked);
}

TEST_F(Coordinated, FailedAddLeavesNothingForALaterSave) {
    std::string id = addedEvent("SN-A");
    // Same identifier: the unique index refuses the row, and with it the new source row.
    QzEvent twin(id);
    twin.setClassID(kLowInk);
    twin.setHandler("OrvaneSuppliesStatusEventPlugin");
    twin.setSource(device("SN-NEW"));
    twin.setTriggerTime(platform::Date::now());
    EXPECT_FALSE(coordinator_->addEvent(twin));
    EXPECT_FALSE(coordinator_->sourceWithID("SN-NEW"));

    // The next successful save would write out whatever the failed add had left pending. The
    // counts after it show that neither the twin nor SN-NEW came along.
    addedEvent("SN-B");
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventSource WHERE sourceID = 'SN-NEW'"), 0);
    EXPECT_EQ(queryText("SELECT eventSourceID FROM QzEvent WHERE eventID = '" + id + "'"), "SN-A");
    EXPECT_EQ(sourceNotices_.sent.size(), 2u);  // SN-A and SN-B, none for the failed add
}

// A store closed by a failed add opens again at the next add once its folder is back, with
// nobody reopening it; while the folder stays away each add fails on its own and makes nothing.
TEST_F(Coordinated, AddAfterTheFolderCameBackOpensTheStoreAgain) {
    addedEvent("SN-A");
    const std::string away = storeFolder() + " (away)";
    // The whole folder is moved while the store is open, so the file exists unharmed at another
    // path.
    std::filesystem::rename(storeFolder(), away);
    // Two adds are needed: the first meets a store that is still open, the second one that has
    // been closed. Both have to report the store as missing.
    for (const char* serial : {"SN-AWAY-1", "SN-AWAY-2"}) {
        SCOPED_TRACE(serial);
        auto e = newEvent(serial);
        platform::Error error;
        EXPECT_FALSE(coordinator_->addEvent(*e, &error));
        EXPECT_EQ(error.code(), QzESErrorStoreMissing) << error.localizedDescription();
        // A folder made here would stand in the way of the rename below and hide the real store
        // behind an empty one.
        EXPECT_FALSE(std::filesystem::exists(storeFolder()));
    }
    std::filesystem::rename(away, storeFolder());
    addedEvent("SN-BACK");
    EXPECT_TRUE(accessor_->isPersistentStoreCreated());
    // The two events are those of SN-A and SN-BACK. The adds that failed in between are not made
    // up for later.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventSourceID = 'SN-BACK'"), 1);
}

TEST_F(Coordinated, ChangedSourceRowRefreshesTheCachedSource) {
    addedEvent("SN-A");
    auto cached = coordinator_->sourceWithID("SN-A");
    ASSERT_TRUE(cached);
    auto other = make(QzDatabaseAccessor::initPrivately(configuration("com.orvane.test.other")));
    auto e = other->eventWithClassID(kLowInk);
    // The identifier is the same and only the alternate name is new, so the other coordinator's
    // add changes the existing source row instead of making one.
    auto renamed = device("SN-A");
    renamed->setAlternateName("Front desk");
    e->setSource(renamed);
    e->setTriggerTime(platform::Date::now());
    ASSERT_TRUE(other->addEvent(*e));

    // The write went through another connection, and the cached object keeps its old name until
    // refreshSource() is called.
    EXPECT_EQ(cached->alternateName(), "");
    coordinator_->refreshSource("SN-A");
    EXPECT_EQ(cached->alternateName(), "Front desk");
    // The refresh changes the cached object in place. Everyone who already holds the pointer sees
    // the new name, and later look-ups give the same object.
    EXPECT_EQ(coordinator_->sourceWithID("SN-A"), cached);
}

TEST_F(Coordinated, FrontRefusesBadInputWithItsOwnErrors) {
    Recorder now, batched;
    QzESDistributedNotificationCenter poster(batched.sender());
    QzEventStoreConfiguration c;
    c.coordinator = coordinator_.get();
    c.postNow = now.sender();
    c.batched = &poster;
    QzEventStore front(c);

    auto stored = newEvent();
    ASSERT_TRUE(front.addEvent(stored.get()));
    // stale and fresh both start from version 0. Saving fresh moves the stored version to 1 and
    // leaves stale behind.
    auto stale = coordinator_->eventWithEventID(stored->identifier());
    auto fresh = coordinator_->eventWithEventID(stored->identifier());
    fresh->setReadStatus(true);
    ASSERT_TRUE(front.saveEvent(fresh.get()));
    auto gone = newEvent();
    gone->setAsPersistentlyStored(true);  // claims to be stored, has no row
    // This event has an identifier and nothing else, so it fails the validity check before the
    // store is asked.
    QzEvent invalid;

    struct Case {
        const char* what;
        std::function<bool(platform::Error*)> run;
        long long code;
    };
    // Bad arguments, a missing row, an outdated version and a query that cannot be translated each
    // have their own code, so a caller can tell what to do next. An outdated event, for example,
    // can be fetched again and the change repeated.
    const Case cases[] = {
        {"add nothing", [&](platform::Error* e) { return front.addEvent(nullptr, e); }, QzESErrorInvalidParameter},
        {"add invalid", [&](platform::Error* e) { return front.addEvent(&invalid, e); }, QzESErrorInvalidParameter},
        {"save not stored", [&](platform::Error* e) { return front.saveEvent(newEvent().get(), e); }, QzESErrorInvalidParameter},
        {"save without row", [&](platform::Error* e) { return front.saveEvent(gone.get(), e); }, QzESErrorEntryNotFound},
        {"save stale", [&](platform::Error* e) { stale->setStatus({2, 2}); return front.saveEvent(stale.get(), e); }, QzESErrorEventNotUpToDate},
        {"remove invalid", [&](platform::Error* e) { return front.removeEvent(&invalid, e); }, QzESErrorInvalidParameter},
        {"block nothing", [&](platform::Error* e) { return front.shouldBlock(true, std::string(), nullptr, e); }, QzESErrorInvalidParameter},
        {"register no path", [&](platform::Error* e) { return front.shouldApplicationAtPath("", 1, e); }, QzESErrorInvalidParameter},
        {"query unparsable", [&](platform::Error* e) { return front.eventsWithPredicate("__$<EventSolutionStatus>$__ == 2", {}, e).has_value(); }, QzESErrorQueryFailed},
    };
    for (const auto& k : cases) {
        // Each case gets a new error object, so a code left over from the case before cannot pass
        // for its own.
        platform::Error error;
        EXPECT_FALSE(k.run(&error)) << k.what;
        EXPECT_EQ(error.code(), k.code) << k.what;
        EXPECT_EQ(error.domain(), QzEventStoreErrorDomain) << k.what;
    }
    EXPECT_EQ(queryInt("SELECT eventCurrentState FROM QzEvent"), 0);  // the stale save wrote nothing
    // The successful save went to the batched route, so the immediate one holds the single
    // addition and nothing from the refused calls.
    EXPECT_EQ(now.changes().size(), 1u);                               // only the add was announced
}
