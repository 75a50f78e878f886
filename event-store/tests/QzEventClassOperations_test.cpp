// The class operations of events and sources over the process's own coordinator.
#include "StoreTestSupport.h"
#include "event-store/QzEventStore.h"

// Follows one event from its class definition through the shared store and back, using only free
// functions that find the store by themselves.
TEST_F(StoreRoot, ClassOperationsReadTheSharedStore) {
    // Set before the first use of the shared accessor, so that the store is opened with the
    // fixture's configuration.
    QzDatabaseAccessor::setSharedConfiguration(configuration());
    ASSERT_TRUE(QzDatabaseAccessor::sharedDBAccessor());

    auto event = eventWithEventClassID("com.orvane.printer.state.supply.status.lowonink");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->handler(), "OrvaneSuppliesStatusEventPlugin");
    EXPECT_EQ(event->status().length, 2u);
    // Building an event from its class does not store it; that takes the addEvent below.
    EXPECT_FALSE(event->isPersistentlyStored());
    EXPECT_FALSE(eventWithEventClassID("com.orvane.test.unknown"));

    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SN-1");
    source->setName("QX90");
    event->setSource(source);
    event->setTriggerTime(platform::Date::now());
    ASSERT_TRUE(QzStoreCoordinator::sharedInstance().addEvent(*event));

    auto back = eventWithEventID(event->identifier());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->classID(), event->classID());
    EXPECT_FALSE(eventWithEventID("no such event"));

    auto classes = knownEventClassIDs();
    // Other classes may be known too, so only membership is checked. The source list is compared
    // exactly, as SN-1 is the only source added.
    EXPECT_NE(std::find(classes.begin(), classes.end(), event->classID()), classes.end());
    EXPECT_EQ(knownEventSourceIDs(), std::vector<std::string>{"SN-1"});
    // One source object per identifier in the process.
    EXPECT_EQ(eventSourceWithID("SN-1"), eventSourceWithID("SN-1"));
    EXPECT_EQ(eventSourceWithID("SN-1")->name(), "QX90");
    EXPECT_FALSE(eventSourceWithID("SN-2"));
}
