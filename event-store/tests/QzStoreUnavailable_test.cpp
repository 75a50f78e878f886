// A coordinator whose store cannot be opened: every entry point fails as on a store error,
// the reason is logged once, nothing stored is lost, and the store opens again at the next
// call once its folder is back.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "StoreTestSupport.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStore_ActivityLogger.h"
#include "event-store/QzStoreCoordinator.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLowInk = "com.orvane.printer.state.supply.status.lowonink";
constexpr const char* kUnavailable = "Event store unavailable";

// The log descriptor and the shared accessor are fixed once per process: each case runs in
// a child of its own, which answers whether its expectations held.
int inChild(const std::function<void()>& body) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<QzEvent> newEvent(const std::string& source) {
    auto e = std::make_unique<QzEvent>();
    e->setClassID(kLowInk);
    e->setHandler("OrvaneSuppliesStatusEventPlugin");
    e->setSeverity(3);
    e->setStatus({0, 5});
    auto s = std::make_shared<QzEventSource>();
    s->setIdentifier(source);
    s->setName("QX90");
    e->setSource(s);
    e->setTriggerTime(platform::Date::now());
    return e;
}

// One entry point and whether it answered as it does on a store error; the ones taking an
// error must also report the store's error.
struct EntryPoint {
    const char* name;
    std::function<bool(QzStoreCoordinator&, platform::Error*)> failed;
    bool reportsError;
};

std::vector<EntryPoint> entryPoints(const QzEvent& stored, const std::string& destination) {
    auto probe = std::make_shared<std::unique_ptr<QzEvent>>(newEvent("SN-PROBE"));
    return {
        {"addEvent", [probe](QzStoreCoordinator& c, platform::Error* e) { return !c.addEvent(**probe, e); }, true},
        {"modifiedEventValueKeys", [&](QzStoreCoordinator& c, platform::Error*) { return c.modifiedEventValueKeys(stored) == -1; }, false},
        {"saveEvent", [&](QzStoreCoordinator& c, platform::Error* e) { return !c.saveEvent(stored, e); }, true},
        {"storedVersionNumberForEvent", [&](QzStoreCoordinator& c, platform::Error*) { return c.storedVersionNumberForEvent(stored) == 0; }, false},
        {"removeEvent", [&](QzStoreCoordinator& c, platform::Error* e) { return !c.removeEvent(stored, e); }, true},
        {"eventWithEventID", [&](QzStoreCoordinator& c, platform::Error*) { return !c.eventWithEventID(stored.identifier()); }, false},
        {"eventWithClassID", [](QzStoreCoordinator& c, platform::Error*) { return !c.eventWithClassID(kLowInk); }, false},
        {"sourceWithID", [](QzStoreCoordinator& c, platform::Error*) { return !c.sourceWithID("SN-KEPT"); }, false},
        {"setValuesForSourceWithId", [](QzStoreCoordinator& c, platform::Error*) {
             platform::Dictionary values;
             values.set(std::string(kSourceName), "renamed");
             c.setValuesForSourceWithId("SN-KEPT", values);
             return true;
         }, false},
        {"refreshSource", [](QzStoreCoordinator& c, platform::Error*) { c.refreshSource("SN-KEPT"); return true; }, false},
        {"getAllSourceIds", [](QzStoreCoordinator& c, platform::Error*) { return c.getAllSourceIds().empty(); }, false},
        {"getAllEventClassIDs", [](QzStoreCoordinator& c, platform::Error*) { return c.getAllEventClassIDs().empty(); }, false},
        {"eventsWithPredicate", [](QzStoreCoordinator& c, platform::Error* e) {
             auto events = c.eventsWithPredicate(nullptr, e);
             return events && events->empty();  // nullopt would read as an unparsable query
         }, true},
        {"eventsWithPredicate format", [](QzStoreCoordinator& c, platform::Error* e) {
             auto events = c.eventsWithPredicate("eventSourceID == %@", {platform::Value("SN-KEPT")}, e);
             return events && events->empty();
         }, true},
        {"countOfEventsForPredicate", [](QzStoreCoordinator& c, platform::Error* e) { return c.countOfEventsForPredicate(nullptr, e) == 0; }, true},
        {"countOfEventsForPredicate format", [](QzStoreCoordinator& c, platform::Error* e) {
             return c.countOfEventsForPredicate("eventSourceID == %@", {platform::Value("SN-KEPT")}, e) == 0;
         }, true},
        {"eventSources", [](QzStoreCoordinator& c, platform::Error*) { return c.eventSources().empty(); }, false},
        {"eventsFromSource", [](QzStoreCoordinator& c, platform::Error*) { return c.eventsFromSource("SN-KEPT", kLowInk).empty(); }, false},
        {"blockEventClass", [](QzStoreCoordinator& c, platform::Error*) { return !c.blockEventClass(kLowInk, std::nullopt); }, false},
        {"unblockEventClass", [](QzStoreCoordinator& c, platform::Error*) { return !c.unblockEventClass(std::nullopt, "SN-BLOCKED"); }, false},
        {"isEventBlocked", [&](QzStoreCoordinator& c, platform::Error*) { return !c.isEventBlocked(stored); }, false},
        {"blockedSourceIds", [](QzStoreCoordinator& c, platform::Error*) { return c.blockedSourceIds().empty(); }, false},
        {"blockedSources", [](QzStoreCoordinator& c, platform::Error*) { return c.blockedSources().empty(); }, false},
        {"blockedEventClasses", [](QzStoreCoordinator& c, platform::Error*) { return c.blockedEventClasses().empty(); }, false},
        {"partiallyBlockedRules", [](QzStoreCoordinator& c, platform::Error*) { return c.partiallyBlockedRules().empty(); }, false},
        {"storeApplicationPath", [destination](QzStoreCoordinator& c, platform::Error* e) { return !c.storeApplicationPath(destination, e); }, true},
        {"removeApplicationPath", [destination](QzStoreCoordinator& c, platform::Error* e) { return !c.removeApplicationPath(destination, e); }, true},
        {"destinationApplications", [](QzStoreCoordinator& c, platform::Error*) { return c.destinationApplications().empty(); }, false},
        // Its failures are logged and skipped: nothing to start is no failure.
        {"launchApplicationsWithArgument", [&](QzStoreCoordinator& c, platform::Error*) { return c.launchApplicationsWithArgument(stored.identifier()); }, false},
        {"storeError", [](QzStoreCoordinator& c, platform::Error* e) {
             auto why = c.storeError();
             if (why) platform::setError(e, *why);
             return why.has_value();
         }, true},
    };
}

class Unavailable : public StoreRoot {
public:
    std::string logFolder() const { return root() + "/var/log/orvane/qz"; }
    std::string logPath() const { return logFolder() + "/QzEventStoring.log"; }
    void SetUp() override {
        StoreRoot::SetUp();
        fs::create_directories(logFolder());
        write(logPath(), "");
        destination_ = root() + "/destination app";
        write(destination_, "#!/bin/sh\n");
    }

    QzStoreCoordinatorConfiguration coordinatorConfiguration(std::shared_ptr<QzDatabaseAccessor> accessor) {
        QzStoreCoordinatorConfiguration c;
        c.accessor = std::move(accessor);
        c.userName = "tester";
        c.userID = ::getuid();
        c.postStoreUpdated = [](const platform::Dictionary&) {};
        c.launch = [this](const std::string&, const std::string&) {
            ++launches_;
            return true;
        };
        return c;
    }

    // Runs the table against c: each entry point fails as on a store error with code.
    void expectEveryEntryPointFails(QzStoreCoordinator& c, const QzEvent& stored, long long code) {
        for (const auto& entry : entryPoints(stored, destination_)) {
            SCOPED_TRACE(entry.name);
            platform::Error error;
            EXPECT_TRUE(entry.failed(c, &error));
            if (entry.reportsError) {
                EXPECT_EQ(error.domain(), QzEventStoreErrorDomain) << error.localizedDescription();
                EXPECT_EQ(error.code(), code) << error.localizedDescription();
            }
            // Without an error to fill in, the entry point still fails the same way.
            EXPECT_TRUE(entry.failed(c, nullptr));
        }
        EXPECT_EQ(launches_, 0);
    }

    long long loggedUnavailable(const char* text = kUnavailable) const {
        std::string log = contents(logPath());
        long long n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    std::string destination_;
    int launches_ = 0;
};

// How a store's folder is made unusable before the accessor opens it, and brought back.
struct Outage {
    const char* name;
    bool keepsEvents;      // a store with an event exists before the outage
    bool needsPermissions;  // root passes by any mode
    std::function<void(Unavailable&)> begin;
    std::function<void(Unavailable&)> end;
    long long code = QzESErrorStoreMissing;  // what every entry point reports meanwhile
};

const Outage kOutages[] = {
    {"shared folder missing and not creatable", false, false,
     [](Unavailable& t) {
         fs::create_directories(fs::path(t.shared()).parent_path().parent_path());
         StoreRoot::write(fs::path(t.shared()).parent_path().string(), "not a folder");
     },
     [](Unavailable& t) {
         fs::remove(fs::path(t.shared()).parent_path());
         fs::create_directories(t.storeFolder());
     }},
    // The accessor puts right the modes of folders its user owns; the shared folder above
    // them it never changes.
    {"shared folder unwritable", false, true,
     [](Unavailable& t) {
         fs::create_directories(t.shared());
         fs::remove_all(fs::path(t.storeFolder()).parent_path());
         fs::permissions(t.shared(), fs::perms(0555));
     },
     [](Unavailable& t) {
         fs::permissions(t.shared(), fs::perms(0755));
         fs::create_directories(t.storeFolder());
     }},
    {"store folder with events moved away", true, false,
     [](Unavailable& t) {
         fs::rename(t.storeFolder(), t.storeFolder() + " (away)");
         StoreRoot::write(t.storeFolder(), "");  // holds the place: the folder is not made anew
     },
     [](Unavailable& t) {
         fs::remove(t.storeFolder());
         fs::rename(t.storeFolder() + " (away)", t.storeFolder());
     }},
    // Another user of the shared folder swaps the store folder for a link to a store of theirs.
    {"store folder replaced by a link to a store", true, false,
     [](Unavailable& t) {
         fs::rename(t.storeFolder(), t.storeFolder() + " (elsewhere)");
         fs::create_directory_symlink(t.storeFolder() + " (elsewhere)", t.storeFolder());
     },
     [](Unavailable& t) {
         fs::remove(t.storeFolder());
         fs::rename(t.storeFolder() + " (elsewhere)", t.storeFolder());
     },
     QzESErrorStoreCorrupted},
};

}  // namespace

// The agent's case: the shared accessor has no resources, so the shared coordinator has no
// accessor at all. Nothing can bring them back during the run.
TEST_F(Unavailable, MissingResourcesFailEveryEntryPointOfTheSharedCoordinatorAndItsFront) {
    EXPECT_EQ(inChild([&] {
                  QzDatabaseAccessorConfiguration missing = configuration();
                  missing.resources = root() + "/no resources";
                  QzDatabaseAccessor::setSharedConfiguration(missing);
                  QzStoreCoordinator& c = QzStoreCoordinator::sharedInstance();
                  ASSERT_EQ(c.accessor(), nullptr);
                  auto stored = newEvent("SN-KEPT");
                  // The resources' own reason (SQLite's "cannot open"), never a damaged store,
                  // which would offer a re-creation that removes the events.
                  constexpr long long kResourcesUnusable = 14;
                  expectEveryEntryPointFails(c, *stored, kResourcesUnusable);
                  {
                      platform::Error why;
                      EXPECT_FALSE(c.addEvent(*stored, &why));
                      EXPECT_NE(why.localizedDescription().find("no data model at"), std::string::npos)
                          << why.localizedDescription();
                      EXPECT_FALSE(why.userInfo().find(platform::kErrorRecoveryOptionsKey));
                  }

                  // The front built on it hands the failures on.
                  int announced = 0;
                  QzESDistributedNotificationCenter batched([&](const platform::Dictionary&) { ++announced; });
                  QzEventStoreConfiguration fc;
                  fc.coordinator = &c;
                  fc.postNow = [&](const platform::Dictionary&) { ++announced; };
                  fc.batched = &batched;
                  QzEventStore front(fc);
                  auto event = newEvent("SN-FRONT");
                  platform::Error error;
                  EXPECT_FALSE(front.addEvent(event.get(), &error));
                  EXPECT_EQ(error.code(), kResourcesUnusable);
                  event->setAsPersistentlyStored(true);
                  EXPECT_FALSE(front.saveEvent(event.get(), &error));
                  EXPECT_EQ(error.code(), QzESErrorEntryNotFound);
                  EXPECT_FALSE(front.removeEvent(event.get(), &error));
                  EXPECT_EQ(error.code(), kResourcesUnusable);
                  QzEventSource source;
                  source.setIdentifier("SN-FRONT");
                  EXPECT_FALSE(front.shouldBlock(true, std::string(kLowInk), &source, &error));
                  auto events = front.eventsWithPredicate(nullptr, &error);
                  EXPECT_TRUE(events && events->empty());
                  EXPECT_EQ(front.countOfEventsWithPredicate(nullptr, &error), 0);
                  EXPECT_FALSE(front.shouldApplicationAtPath(destination_, 1, &error));
                  EXPECT_TRUE(front.eventSources().empty());
                  EXPECT_FALSE(front.isEventBlocked(*event));
                  EXPECT_EQ(announced, 0);
                  EXPECT_EQ(loggedUnavailable(), 1) << contents(logPath());
              }),
              0);
    EXPECT_FALSE(fs::exists(storePath()));
}

TEST_F(Unavailable, AnUnusableFolderFailsEveryEntryPointUntilItIsBack) {
    for (const Outage& outage : kOutages) {
        SCOPED_TRACE(outage.name);
        if (outage.needsPermissions && ::geteuid() == 0) {
            std::printf("[ SKIPPED  ] %s: modes do not stop root\n", outage.name);
            continue;
        }
        std::string keptID;
        if (outage.keepsEvents) {
            QzStoreCoordinator before(coordinatorConfiguration(open()));
            auto kept = newEvent("SN-KEPT");
            platform::Error error;
            ASSERT_TRUE(before.addEvent(*kept, &error)) << error.localizedDescription();
            keptID = kept->identifier();
        }
        outage.begin(*this);
        EXPECT_EQ(inChild([&] {
                      write(logPath(), "");  // this outage's records only
                      auto accessor = open();
                      ASSERT_TRUE(accessor);
                      ASSERT_FALSE(accessor->isPersistentStoreCreated());
                      QzStoreCoordinator c(coordinatorConfiguration(accessor));
                      auto stored = newEvent("SN-KEPT");
                      if (!keptID.empty()) stored = std::make_unique<QzEvent>(keptID);
                      stored->setSource(newEvent("SN-KEPT")->source());
                      expectEveryEntryPointFails(c, *stored, outage.code);
                      EXPECT_FALSE(accessor->isPersistentStoreCreated());
                      EXPECT_EQ(loggedUnavailable(), 1) << contents(logPath());
                      // Each call tried the store again; its reason is in the log once, not per call.
                      EXPECT_LE(loggedUnavailable(" not opened: "), 1) << contents(logPath());

                      outage.end(*this);
                      // The next call opens the store; no row of the failed calls reached it.
                      EXPECT_EQ(c.countOfEventsForPredicate(nullptr), keptID.empty() ? 0 : 1);
                      EXPECT_TRUE(accessor->isPersistentStoreCreated());
                      EXPECT_TRUE(c.blockedEventClasses().empty());
                      EXPECT_TRUE(c.destinationApplications().empty());
                      if (!keptID.empty()) {
                          auto kept = c.eventWithEventID(keptID);
                          ASSERT_TRUE(kept);
                          EXPECT_EQ(kept->source()->identifier(), "SN-KEPT");
                          EXPECT_EQ(c.getAllSourceIds(), std::vector<std::string>{"SN-KEPT"});
                      }
                      auto added = newEvent("SN-BACK");
                      platform::Error error;
                      EXPECT_TRUE(c.addEvent(*added, &error)) << error.localizedDescription();
                      EXPECT_TRUE(c.eventWithEventID(added->identifier()));
                      EXPECT_TRUE(c.blockEventClass(kLowInk, std::string("SN-BACK")));
                      EXPECT_EQ(c.partiallyBlockedRules().size(), 1u);
                  }),
                  0);
        EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), keptID.empty() ? 1 : 2);
        EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventSourceID = 'SN-PROBE'"), 0);
        // The next outage starts from nothing.
        std::error_code ec;
        fs::remove_all(fs::path(shared()).parent_path(), ec);
    }
}
