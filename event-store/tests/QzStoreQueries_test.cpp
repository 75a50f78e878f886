// Placeholders of store queries, rewritten and run on a real store file.
#include "event-store/QzStoreQueries.h"

#include "StoreTestSupport.h"

using platform::Predicate;
using platform::Value;

// Compares text only: no store is opened and the rewritten predicate is not parsed here.
TEST(QzESRewritePlaceholders, EachPlaceholderInOrder) {
    struct Case {
        std::string in, out;
    };
    // Severity and class ID belong to the class row, so they gain the eventClass prefix. Solution
    // status is replaced together with its literal: == 1 turns into equality with totalStates, ==
    // 0 into inequality, whichever side the literal is on.
    const Case cases[] = {
        {"__$<SourceID>$__ == 'A'", "eventSourceID == 'A'"},
        {"__$<EventClassID>$__ == 'x' AND __$<EventReadStatus>$__ == 0",
         "eventClass.eventClassID == 'x' AND eventReadStatus == 0"},
        {"__$<EventTriggerTime>$__ > $d", "eventTriggerTime > $d"},
        {"__$<EventSeverity>$__ >= 2", "eventClass.eventSeverity >= 2"},
        {"__$<EventSolutionStatus>$__ == 1", "eventCurrentState == eventClass.totalStates"},
        {"__$<EventSolutionStatus>$__ == 0", "eventCurrentState != eventClass.totalStates"},
        {"1 == __$<EventSolutionStatus>$__", "eventCurrentState == eventClass.totalStates"},
        {"0 == __$<EventSolutionStatus>$__", "eventCurrentState != eventClass.totalStates"},
        // Only the four comparisons carry a meaning; any other use stays and fails to parse.
        {"__$<EventSolutionStatus>$__ == 2", "__$<EventSolutionStatus>$__ == 2"},
        {"__$<SourceID>$__ == 'A' OR __$<SourceID>$__ == 'B'", "eventSourceID == 'A' OR eventSourceID == 'B'"},
        {"eventID == 'E'", "eventID == 'E'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QzESRewritePlaceholders(c.in), c.out) << c.in;
}

// The match is on the whole identifier: adding ".more" to a listed one must answer false, so a
// prefix comparison would fail here.
TEST(QzESUsesStoreSeverity, TheEightClassesOnly) {
    EXPECT_TRUE(QzESUsesStoreSeverity("com.orvane.printer.frontpanelevent.scan"));
    EXPECT_TRUE(QzESUsesStoreSeverity("com.orvane.printer.state.supply.status.defectivememory"));
    EXPECT_FALSE(QzESUsesStoreSeverity("com.orvane.printer.state.supply.status.lowonink"));
    EXPECT_FALSE(QzESUsesStoreSeverity("com.orvane.printer.frontpanelevent.scan.more"));
    EXPECT_FALSE(QzESUsesStoreSeverity(""));
}

TEST_F(StoreRoot, SolvedPlaceholderSelectsEventsAtTheirClassStateCount) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    // "lowonink" has two states: state 2 is solved, 0 and 1 are not.
    int n = 0;
    // Makes E-0 to E-3 with states 0, 1, 2 and 2. Solved and unsolved both number two, so the
    // count alone cannot tell them apart; the check on each row does.
    for (int state : {0, 1, 2, 2}) {
        auto e = addEvent(*accessor, "E-" + std::to_string(n++));
        // addEvent leaves the relationship unset when it finds no class row, and the rewritten
        // predicates compare against eventClass.totalStates.
        ASSERT_TRUE(e && e->relationship(kEventClass));
        e->setValue(state, kEventCurrentState);
    }
    ASSERT_TRUE(accessor->saveEventToStore());
    struct Case {
        std::string placeholder;
        std::size_t count;
    };
    // All four events share one class, so the severity clause keeps every solved row or none: 2
    // rows for severity 1, 0 rows for severity 2.
    for (const Case& c : {Case{std::string(preicateForSolvedEventType1), 2}, Case{std::string(preicateForSolvedEventType2), 2},
                          Case{std::string(preicateForSolvedEventType3), 2}, Case{std::string(preicateForSolvedEventType4), 2},
                          Case{std::string(preicateForSolvedEventType1) + " AND __$<EventSeverity>$__ == 1", 2},
                          Case{std::string(preicateForSolvedEventType2) + " AND __$<EventSeverity>$__ == 2", 0}}) {
        SCOPED_TRACE(c.placeholder);
        auto predicate = Predicate::parse(QzESRewritePlaceholders(c.placeholder));
        ASSERT_TRUE(predicate);
        // Held to the end of the iteration, so it covers reading the rows as well as fetching
        // them.
        std::lock_guard hold(accessor->storeLock());
        auto rows = accessor->getManagedObjectsFromEntity(kEventEntity, &*predicate);
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), c.count);
        for (const auto& row : *rows) {
            const bool solved = row->valueForKey(kEventCurrentState).toInt() == 2;
            // The expected side is read from the case text. An appended clause containing "== 1"
            // counts too, so a new case with one must select solved rows.
            EXPECT_EQ(solved, c.placeholder.find("== 1") != std::string::npos || c.placeholder.rfind("1 ==", 0) == 0);
        }
    }
}
