// labels: gui
// Decorated events and the store helper over a real store under a private ORVANE_ROOT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <QTimer>
#include <QWidget>

#include "event-plugins/kit/EventManagerBase.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreCoordinator.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/ModalAnswerer.h"

namespace fs = std::filesystem;
using platform::gui::testing::waitUntil;

namespace {

std::string gRoot;

// Sets up one store for the whole run, because the shared accessor belongs to the process. Events
// of earlier tests stay in it, so each test finds its own by identifier.
class StoreEnvironment : public testing::Environment {
public:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kit store XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        gRoot = tmpl;
        // The directories and the root variable are in place before the accessor is first asked
        // for.
        fs::create_directories(gRoot + "/root/var/lib/orvane/Shared");
        ::setenv("ORVANE_ROOT", (gRoot + "/root").c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.programIdentifier = "com.orvane.events.orvanealerts";
        QzDatabaseAccessor::setSharedConfiguration(c);
        ASSERT_TRUE(QzDatabaseAccessor::sharedDBAccessor());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(gRoot, ec);
    }
};
// The registration runs during static initialisation, before the tests start. The framework takes
// ownership of the environment and deletes it.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new StoreEnvironment);

// Adds an event and returns it as read back from the store, so its version is the stored one.
// Failures are recorded here, but callers still have to stop on null.
std::shared_ptr<QzEvent> storedEvent(const char* classID = QzDE_SupplyLowOnInk, const char* colour = "black") {
    auto event = eventWithEventClassID(classID);
    EXPECT_TRUE(event);
    if (!event) return nullptr;
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SN-KIT");
    source->setName("QX90");
    event->setSource(source);
    event->setTriggerTime(platform::Date::now());
    event->setValue(platform::Value(platform::Array{platform::Value(colour)}), QzDeviceMonitoringSupplyColorNameKey);
    EXPECT_TRUE(QzStoreCoordinator::sharedInstance().addEvent(*event));
    return std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()));
}

// Gives a second object for the same event. The tests use it to see what is really stored, and to
// act as another program that changes the event.
std::shared_ptr<QzEvent> reread(const std::string& id) { return std::shared_ptr<QzEvent>(eventWithEventID(id)); }

// The helper's saves, counted, then done by the real store.
struct CountingSaves {
    std::atomic<int> saves{0};
    // The seam holds a pointer to this object, so the destructor has to put the default seams back
    // before the object goes away.
    CountingSaves() {
        QzEventStoreHelper::Seams seams;
        seams.save = [this](QzEvent& e, platform::Error* error) {
            ++saves;
            return QzEventStore::sharedQzEventStore().saveEvent(&e, error);
        };
        QzEventStoreHelper::sharedEventStoreHelper().setSeams(seams);
    }
    ~CountingSaves() { QzEventStoreHelper::sharedEventStoreHelper().setSeams({}); }
};

// Counts the refreshes, which lets a test tell a notice that was ignored from one that was acted
// on.
class Decorated final : public QzAlertEvent {
public:
    using QzAlertEvent::QzAlertEvent;
    int refreshed = 0;
    void eventRefreshedFromStore() override { ++refreshed; }
};

// Makes the notice handler public, so a test can deliver store notices directly and in a known
// order. Only low ink events get a decorated event; other classes get null.
class Manager final : public QzKitUnit_EventManagerBase {
public:
    using QzKitUnit_EventManagerBase::eventStoreModified;
protected:
    std::shared_ptr<QzAlertEvent> newEventHandlerForEvent(const std::shared_ptr<QzEvent>& e) override {
        return e->classID() == QzDE_SupplyLowOnInk ? std::make_shared<Decorated>(e) : nullptr;
    }
};

TEST(KitStore, RequestsRefreshTheSameObjectAndANowReadEventWritesNothingNew) {
    CountingSaves counting;
    Manager manager;
    auto event = storedEvent();
    ASSERT_TRUE(event);
    auto decorated = manager.decoratedEventFromQzEvent(event);
    ASSERT_TRUE(decorated);
    EXPECT_EQ(counting.saves, 0);  // made without saving
    // Another program marked it read: the next request marks the decorated event read.
    auto copy = reread(event->identifier());
    copy->setReadStatus(true);
    ASSERT_TRUE(QzEventStore::sharedQzEventStore().saveEvent(copy.get()));
    // Taken after the other program's save, so an equal version later proves that the request
    // itself stored nothing.
    const auto version = reread(event->identifier())->versionNumber();
    auto fresh = reread(event->identifier());
    // The fresh copy is a different object with the same identifier, and the manager must answer
    // with the decorated event it already has.
    EXPECT_EQ(manager.decoratedEventFromQzEvent(fresh), decorated);
    EXPECT_TRUE(decorated->readStatus());
    EXPECT_EQ(reread(event->identifier())->versionNumber(), version);  // nothing new stored
    // Masks 1, 8 and 9 are ignored; 2 and 4 refresh without a write.
    auto* d = dynamic_cast<Decorated*>(decorated.get());
    const int savesBefore = counting.saves;
    // Of the six masks only 2, 4 and 6 refresh, which makes three refreshes in all. Mask 9 is 1
    // and 8 together and stays ignored.
    for (long long mask : {1LL, 8LL, 9LL, 2LL, 4LL, 6LL}) {
        manager.eventStoreModified(platform::Dictionary{{std::string(QzEventStoreChangedEventIDKey), event->identifier()},
                                                        {std::string(QzEventStoreChangeKey), mask}});
    }
    EXPECT_EQ(d->refreshed, 3);
    EXPECT_EQ(counting.saves, savesBefore);
    // Unknown identifiers and malformed notices change nothing.
    manager.eventStoreModified(platform::Dictionary{{std::string(QzEventStoreChangedEventIDKey), "nope"},
                                                    {std::string(QzEventStoreChangeKey), 2}});
    // Here the identifier is a number instead of a string, so the notice names no event.
    manager.eventStoreModified(platform::Dictionary{{std::string(QzEventStoreChangedEventIDKey), 7},
                                                    {std::string(QzEventStoreChangeKey), 2}});
    EXPECT_EQ(d->refreshed, 3);
    // A read flag set by the host is written, and the next save is up to date.
    decorated->setReadStatus(false);
    // The flag was already true, so it is first set to false to make this a real change.
    decorated->setReadStatus(true);
    EXPECT_TRUE(reread(event->identifier())->isRead());
    // The event in memory must take over the version of the save; otherwise its next save would be
    // refused as out of date.
    EXPECT_EQ(decorated->representedEvent()->versionNumber(), reread(event->identifier())->versionNumber());
}

TEST(KitStore, AStaleCopyIsMergedAndKeepsTheAcknowledgement) {
    auto event = storedEvent();
    ASSERT_TRUE(event);
    auto other = reread(event->identifier());
    other->setValue(platform::Value("elsewhere"), "Test Key");
    // This save raises the stored version, and "Test Key" now exists only in the store.
    ASSERT_TRUE(QzEventStore::sharedQzEventStore().saveEvent(other.get()));
    // Our copy is now older than the stored one.
    event->setReadStatus(true);
    event->setStatus({1, event->status().length});
    event->setValue(platform::Value(true), kEventIsAcknowledged);
    event->setValue(platform::Value("ink"), QzDeviceMonitoringSupplyTypeKey);
    event->setValue(platform::Value("dropped"), "Other Key");
    platform::Error error;
    // The direct save is tried on a copy, which shows that the store refuses this version before
    // the helper is given the event itself.
    QzEvent probe = *event;
    EXPECT_FALSE(QzEventStore::sharedQzEventStore().saveEvent(&probe, &error));
    EXPECT_EQ(error.code(), QzESErrorEventNotUpToDate);

    // The helper has to bring the changes onto the stored event. The read flag, status,
    // acknowledgement and supply type are carried over, "Test Key" survives from the store, and
    // "Other Key" is not carried.
    QzEventStoreHelper::sharedEventStoreHelper().updateEvent(event, kReadStatusUpdate);
    auto stored = reread(event->identifier());
    EXPECT_TRUE(stored->isRead());
    EXPECT_EQ(stored->status().location, 1u);
    EXPECT_EQ(stored->valueForKey(kEventIsAcknowledged), platform::Value(true));
    EXPECT_EQ(stored->valueForKey(QzDeviceMonitoringSupplyTypeKey), platform::Value("ink"));
    EXPECT_EQ(stored->valueForKey("Test Key"), platform::Value("elsewhere"));
    EXPECT_TRUE(stored->valueForKey("Other Key").isNull());
}

TEST(KitStore, AHeldLockLosesNoWrite) {
    auto first = storedEvent();
    auto second = storedEvent(QzDE_SupplyOutOfInk, "cyan");
    ASSERT_TRUE(first && second);
    auto& helper = QzEventStoreHelper::sharedEventStoreHelper();
    // Until the returned function is called, updates cannot reach the store and are queued
    // instead.
    auto release = helper.holdLockForTesting();
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        first->setReadStatus(true);
        helper.updateEvent(first, kReadStatusUpdate);
        second->setStatus({1, second->status().length});
        helper.updateEvent(second, kSolutionStatusUpdate);
        // This is the same object as in the first call, so the copy that replaces the queued one
        // holds both the read flag and the status.
        first->setStatus({1, first->status().length});
        helper.updateEvent(first, kSolutionStatusUpdate);  // replaces the queued copy
    });
    writer.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Three calls of 0.5 s make 1.5 s; the bound of 1.4 leaves room for timer inaccuracy.
    EXPECT_GE(waited, 1.4);  // each call gave up after 0.5 s
    EXPECT_LT(waited, 5.0);
    // Three updates for two events leave two entries, since the queue keeps one per event.
    EXPECT_EQ(helper.pendingCountForTesting(), 2u);
    EXPECT_FALSE(reread(first->identifier())->isRead());
    release();
    // Checked without waiting, so the release must have written the queue by the time it returns.
    EXPECT_EQ(helper.pendingCountForTesting(), 0u);
    auto a = reread(first->identifier()), b = reread(second->identifier());
    EXPECT_TRUE(a->isRead());
    EXPECT_EQ(a->status().location, 1u);
    EXPECT_EQ(b->status().location, 1u);
}

// An attempter that never recovers, counting its calls.
class Refusing final : public platform::ErrorRecoveryAttempter {
public:
    std::atomic<int> calls{0};
    // The comma counts the call first and then returns false.
    bool attemptRecovery(const platform::Error&, long long) override { return ++calls, false; }
};

TEST(KitStore, BothLoopsStopAtTheirBounds) {
    auto event = std::make_shared<QzEvent>("bounded");
    auto& helper = QzEventStoreHelper::sharedEventStoreHelper();
    std::atomic<int> saves{0}, asked{0};
    auto refusing = std::make_shared<Refusing>();
    // The save seam captures this by reference, so changing it switches the kind of failure
    // without setting the seams again.
    long long code = QzESErrorEventNotUpToDate;
    QzEventStoreHelper::Seams seams;
    seams.save = [&](QzEvent&, platform::Error* error) {
        ++saves;
        platform::Error e("QzEventStoreErrorDomain", code);
        e.setRecoveryAttempter(refusing);
        *error = e;
        return false;
    };
    // Fetching always succeeds with the same identifier, so each merge leads to another save that
    // fails. Only the bound ends this loop.
    seams.fetch = [](std::string_view id) { return std::make_unique<QzEvent>(std::string(id)); };
    // Always gives an answer, so each question leads on to a recovery attempt.
    seams.askUser = [&](const platform::Error&, const std::string&) -> std::optional<long long> { return ++asked, 1000; };
    helper.setSeams(seams);
    helper.updateEvent(event, kReadStatusUpdate);
    EXPECT_EQ(saves, QzEventStoreHelper::kMaxSaveAttempts);
    // A version conflict is handled by merging and never reaches the user.
    EXPECT_EQ(asked, 0);

    saves = 0;
    code = QzESErrorStoreCorrupted;
    helper.updateEvent(event, kReadStatusUpdate);
    EXPECT_EQ(saves, QzEventStoreHelper::kMaxSaveAttempts);
    // Each failed save but the last is followed by the full number of alerts; after the last there
    // is no save left to recover for.
    EXPECT_EQ(asked, (QzEventStoreHelper::kMaxSaveAttempts - 1) * QzEventStoreHelper::kMaxRecoveryAlerts);
    EXPECT_EQ(refusing->calls, asked.load());

    saves = 0;
    code = QzESErrorEntryNotFound;  // ends at once
    helper.updateEvent(event, kReadStatusUpdate);
    EXPECT_EQ(saves, 1);
    // The seams refer to locals of this test, so they must be gone from the shared helper before
    // it returns.
    helper.setSeams({});
}

TEST(KitStore, AMissingStoreShowsTheRecoveryAlertOnTheMainThread) {
    auto event = storedEvent();
    ASSERT_TRUE(event);
    const std::string path = QzDatabaseAccessor::sharedDBAccessor()->storePath();
    ASSERT_TRUE(fs::exists(path));
    // The file is removed behind the accessor's back, so the next save meets a missing store.
    fs::remove(path);
    event->setReadStatus(true);
    // A timer keeps firing while the alert is up: the main thread is not blocked.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);  // fires on every pass of the event loop the alert runs
    // Prepared before the update, because that call does not return until the alert has been
    // answered.
    auto answerer = platform::gui::testing::ModalAnswerer::clickButtonAt(0, 10.0);
    QzEventStoreHelper::sharedEventStoreHelper().updateEvent(event, kReadStatusUpdate);
    EXPECT_TRUE(answerer->answered()) << answerer->failure().toStdString();
    EXPECT_GT(ticks, 0);
    ticker.stop();
    // The store is back (the first option re-creates or re-opens it), and writes go on.
    EXPECT_TRUE(QzDatabaseAccessor::sharedDBAccessor());
    // A new event is used because a re-created store need not hold the earlier one.
    auto again = storedEvent();
    ASSERT_TRUE(again);
    again->setReadStatus(true);
    QzEventStoreHelper::sharedEventStoreHelper().updateEvent(again, kReadStatusUpdate);
    EXPECT_TRUE(reread(again->identifier())->isRead());
}

TEST(KitStore, RecoveryFromAnotherThreadRunsOnTheMainThread) {
    auto& helper = QzEventStoreHelper::sharedEventStoreHelper();
    std::atomic<bool> onMain{false}, done{false};
    QzEventStoreHelper::Seams seams;
    seams.askUser = [&](const platform::Error&, const std::string& message) -> std::optional<long long> {
        onMain = platform::RunLoop::current() == platform::RunLoop::main();
        // The operation token has been replaced by the text for a read status update before the
        // user is asked.
        EXPECT_EQ(message, "Saving failed: The message status could not be updated");
        // No choice means that no recovery is attempted, and the worker's call can return.
        return std::nullopt;
    };
    helper.setSeams(seams);
    std::thread worker([&] {
        helper.recoverFromError(platform::Error::withDescription("QzEventStoreErrorDomain", -998, "Saving failed: <OPERATION>"),
                                kReadStatusUpdate);
        done = true;
    });
    // The main loop has to keep running here, since the question is asked on this thread while the
    // worker waits for it. Joining first would leave both waiting for each other.
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 10));
    worker.join();
    EXPECT_TRUE(onMain);
    helper.setSeams({});
}

}  // namespace
