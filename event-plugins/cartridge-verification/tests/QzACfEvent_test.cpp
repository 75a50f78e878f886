// The ACf status on events in a real store under a temporary ORVANE_ROOT, and saves that
// retry once on a stale copy but never on a removed event.
#include "QzACfEvent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ACfTestStore.h"
#include "MCACfLog.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreCoordinator.h"

namespace {

using acftest::testStore;

std::unique_ptr<QzEvent> addedEvent() {
    auto event = std::make_unique<QzEvent>();
    event->setClassID(QzDE_SupplyCounterfeit);
    event->setSeverity(3);
    event->setHandler("OrvaneACfEventPlugin");
    event->setTriggerTime(platform::Date::now());
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    event->setSource(source);
    event->setValue(platform::Value(platform::Array{platform::Value("Black")}), QzDeviceMonitoringSupplyColorNameKey);
    platform::Error error;
    EXPECT_TRUE(testStore().addEvent(event.get(), &error)) << error.localizedDescription();
    return event;
}

}  // namespace

TEST(QzACfEvent, StatusReadsBackAndAMissingKeyIsMinusOne) {
    auto event = addedEvent();
    EXPECT_TRUE(isACfEvent(*event));
    EXPECT_TRUE(isSupplyEvent(*event));
    EXPECT_EQ(supplyColors(*event), std::vector<std::string>{"Black"});
    EXPECT_EQ(acfState(*event), -1);
    EXPECT_FALSE(isACfQueryAnswered(*event));
    platform::Error error;
    ASSERT_TRUE(setACfState(*event, 5, &error)) << error.localizedDescription();
    auto stored = eventWithEventID(event->identifier());
    ASSERT_TRUE(stored);
    EXPECT_EQ(acfState(*stored), 5);
    ASSERT_TRUE(setACfState(*stored, 2, &error));
    EXPECT_TRUE(isACfQueryAnswered(*eventWithEventID(event->identifier())));
}

TEST(QzACfEvent, AStaleCopyIsRetriedOnceAndARemovedEventNotAtAll) {
    auto event = addedEvent();
    auto other = eventWithEventID(event->identifier());
    ASSERT_TRUE(other);
    platform::Error error;
    ASSERT_TRUE(setACfState(*other, 1, &error));  // the store moves on; event is now stale
    int retries = 0;
    MCACfSetLogObserverForTesting([&](const std::string& line) { retries += line == "Event is not to up to date"; });
    event->setReadStatus(true);
    EXPECT_TRUE(saveReadStatusAndReturnError(*event, &error)) << error.localizedDescription();
    EXPECT_EQ(retries, 1);
    auto stored = eventWithEventID(event->identifier());
    EXPECT_TRUE(stored->isRead());
    EXPECT_EQ(acfState(*stored), 1);  // the fresh copy kept what it had

    // Without an error out-parameter a stale save is not retried.
    auto stale = eventWithEventID(event->identifier());
    ASSERT_TRUE(setACfState(*stored, 2, &error));
    retries = 0;
    EXPECT_FALSE(saveReadStatusAndReturnError(*stale));
    EXPECT_EQ(retries, 0);

    // Removed: -995 comes back as it is.
    ASSERT_TRUE(testStore().removeEvent(stored.get(), &error)) << error.localizedDescription();
    retries = 0;
    platform::Error removed;
    EXPECT_FALSE(setACfState(*event, 4, &removed));
    EXPECT_EQ(removed.code(), QzESErrorEntryNotFound);
    EXPECT_EQ(retries, 0);
    MCACfSetLogObserverForTesting({});
}
