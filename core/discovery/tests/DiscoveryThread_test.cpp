// labels: concurrency
// The shared discovery thread, the session base and the back-end base class.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/ADMDiscoveryThread.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using platform::Dictionary;

namespace {

// Checks three layers: a thread that runs actions on its own run loop while the caller waits, a
// session base that passes lock, loop and action calls on to one thread shared by its sessions,
// and a back end whose integer status decides whether a session's start succeeds. Work crosses to
// the thread as a function pointer and an untyped argument, so a probe carries back what the
// action saw. Only its counter is atomic; the other fields can be read without a lock because
// performAction returns after the action has finished.
struct ActionProbe {
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    std::shared_ptr<platform::RunLoop> loopSeen;
    bool nestedRan = false;
    ADMDiscoveryThread* thread = nullptr;
};

// The counter goes up last, so whoever sees the new count also sees the thread id and loop written
// before it.
void recordRun(void* argument) {
    auto* probe = static_cast<ActionProbe*>(argument);
    probe->ranOn = std::this_thread::get_id();
    probe->loopSeen = platform::RunLoop::current();
    probe->runs.fetch_add(1);
}

void nestedAction(void* argument) {
    auto* probe = static_cast<ActionProbe*>(argument);
    // On the thread itself: runs at once instead of waiting for itself.
    probe->thread->performAction(&recordRun, probe);
    // True only if the inner call has finished by now. Had it been queued for later, the count
    // would still be 0 here. The probe must be fresh, since a count left by an earlier run would
    // spoil the comparison with 1.
    probe->nestedRan = probe->runs.load() == 1;
}

// A back end answering a fixed start status.
class StatusProvider : public ADMDiscoveryProvider {
public:
    // Returned by every start; the session takes 0 as started and other values as failure.
    int status = 0;
    // Stays empty until a start passes a service name, so a test can tell that the name reached
    // the back end.
    std::optional<std::string> startedWith;
    int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>&) override {
        startedWith = service;
        return status;
    }
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a
// function that returns one.
std::shared_ptr<ADMServiceDiscoveryBase> makeSession(const std::string& type) {
    auto session = std::make_shared<ADMServiceDiscoveryBase>();
    EXPECT_TRUE(session->initWithServiceName("Print", type, Dictionary{}));
    return session;
}

}  // namespace

TEST(DiscoveryThreadTest, ActionsRunOnTheThreadAndTheCallerWaitsForThem) {
    auto thread = ADMDiscoveryThread::create();
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->runLoop());
    ActionProbe probe;
    thread->performAction(&recordRun, &probe);
    // Synchronous: the result is visible as soon as the call returns.
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_NE(probe.ranOn, std::this_thread::get_id());
    EXPECT_EQ(probe.loopSeen, thread->runLoop());

    // A second probe, because the first already counts one run and nestedAction needs to start
    // from 0.
    ActionProbe nested;
    nested.thread = thread.get();
    thread->performAction(&nestedAction, &nested);
    EXPECT_TRUE(nested.nestedRan);
    EXPECT_EQ(nested.ranOn, probe.ranOn);

    thread->performAction(nullptr, &probe);  // no function: nothing
    EXPECT_EQ(probe.runs.load(), 1);

    // Stopping takes the run loop away, and that is what performAction then goes by: it returns
    // with the count still at 1.
    thread->stop();
    EXPECT_FALSE(thread->runLoop());
    thread->performAction(&recordRun, &probe);  // no run loop any more: not run, no wait
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST(DiscoveryThreadTest, IdleThreadOutlivesItsKeepAlivePeriods) {
    // Set before the thread is created, so its loop waits on scaled time from the start, and
    // destroyed after the thread pointer. The 550 ms sleep then spans about five periods of 0.1 s.
    platform::TestClock::ScopedScale scale(0.0001);  // 1000 s become 0.1 s
    auto thread = ADMDiscoveryThread::create();
    ASSERT_TRUE(thread);
    // Several scaled periods pass with nothing to do; the loop must neither end nor spin out.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    ASSERT_TRUE(thread->runLoop());
    EXPECT_TRUE(thread->thread().has_value());
    ActionProbe probe;
    thread->performAction(&recordRun, &probe);
    EXPECT_EQ(probe.runs.load(), 1);
    thread->stop();
}

TEST(DiscoveryThreadTest, LockIsRecursiveAndSharedWithActions) {
    auto thread = ADMDiscoveryThread::create();
    ASSERT_TRUE(thread);
    // The second lock from the same thread must succeed rather than block, and each lock needs its
    // own unlock. 0 is the success status.
    EXPECT_EQ(thread->lock(), 0);
    EXPECT_EQ(thread->lock(), 0);
    EXPECT_EQ(thread->unlock(), 0);
    EXPECT_EQ(thread->unlock(), 0);
    EXPECT_EQ(thread->lockObject()->trylock(), 0);
    EXPECT_EQ(thread->lockObject()->unlock(), 0);
    thread->stop();
}

TEST(ServiceDiscoveryBaseTest, NoSharedThreadBeforeTheFirstBackEnd) {
    // ctest runs each case in a process of its own; a whole-binary run may have made it.
    if (ADMServiceDiscoveryBase::sharedThread()) GTEST_SKIP() << "shared thread made by an earlier case";
    auto session = makeSession("IP");
    // Making a session does not create the shared thread. Until there is one, lock and unlock
    // answer -1, the getters answer null and an action is dropped without waiting.
    EXPECT_EQ(session->lock(), -1);
    EXPECT_EQ(session->unlock(), -1);
    EXPECT_FALSE(session->runloop());
    EXPECT_FALSE(session->lockObject());
    ActionProbe probe;
    session->performAction(&recordRun, &probe);
    EXPECT_EQ(probe.runs.load(), 0);
    // Brings the shared thread up without a back end; the same session's lock calls then reach a
    // real lock and answer 0.
    session->retainThread();
    EXPECT_EQ(session->lock(), 0);
    EXPECT_EQ(session->unlock(), 0);
}

TEST(ServiceDiscoveryBaseTest, SessionsOfTwoTypesShareOneThread) {
    auto usb = makeSession(std::string(kUSBConnectionType));
    auto ip = makeSession(std::string(kSocketConnectionType));
    // Creating a back end for a session is enough to have the shared thread running; neither
    // session has to be started.
    auto first = ADMDiscoveryProvider::makeWithParent(usb);
    auto second = ADMDiscoveryProvider::makeWithParent(ip);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(ADMServiceDiscoveryBase::sharedThread());
    // Compares pointers: both sessions must hand out the very same loop object, and below the same
    // lock object.
    EXPECT_EQ(usb->runloop(), ip->runloop());
    ASSERT_TRUE(usb->runloop());
    EXPECT_FALSE(usb->runloop()->isCurrent());
    EXPECT_EQ(usb->lockObject(), ip->lockObject());

    ActionProbe a, b;
    usb->performAction(&recordRun, &a);
    ip->performAction(&recordRun, &b);
    EXPECT_EQ(a.runs.load(), 1);
    EXPECT_EQ(b.runs.load(), 1);
    EXPECT_EQ(a.ranOn, b.ranOn);
    EXPECT_EQ(a.loopSeen, usb->runloop());
    EXPECT_EQ(usb->lock(), 0);
    EXPECT_EQ(usb->unlock(), 0);
}

TEST(ServiceDiscoveryBaseTest, StartAnswersTheBackEndStatus) {
    auto session = makeSession("IP");
    Dictionary error;
    EXPECT_FALSE(session->startServiceDiscovery(&error));  // no back end
    // A missing back end is told apart from a failing one by its description and by code -1, which
    // is not taken from any back end.
    EXPECT_EQ(error.find(kDMErrorDescription)->stringOr(), kDMInvalidDiscoveryImplementorDescription);
    EXPECT_EQ(error.find(kDMErrorCode)->toInt(), -1);
    EXPECT_FALSE(session->startServiceDiscovery());  // no error wanted

    struct Case {
        int status;
        bool started;
    } cases[] = {{0, true}, {5, false}, {1, false}};
    for (const auto& c : cases) {
        // Each case gets a new back end, and setDiscovery puts it in place of the previous one, so
        // startedWith can only come from this start.
        auto provider = ADMDiscoveryProvider::makeWithParent<StatusProvider>(session);
        provider->status = c.status;
        session->setDiscovery(provider);
        Dictionary failure;
        EXPECT_EQ(session->startServiceDiscovery(&failure), c.started) << c.status;
        EXPECT_EQ(provider->startedWith, std::optional<std::string>("Print"));
        if (!c.started) {
            EXPECT_EQ(failure.find(kDMErrorDescription)->stringOr(), kDMFailedToStartDiscoveryDescription);
            // The back end's status is passed through as the error code: status 5 gives started
            // false and code 5.
            EXPECT_EQ(failure.find(kDMErrorCode)->toInt(), c.status);
        } else {
            EXPECT_TRUE(failure.empty());
        }
    }
}

TEST(ServiceDiscoveryBaseTest, RefusesMissingNameOrType) {
    ADMServiceDiscoveryBase session;
    EXPECT_FALSE(session.initWithServiceName("", "IP", Dictionary{}));
    // Empty strings count as missing, for the name and the type alike, and a back end cannot be
    // made without a parent session.
    EXPECT_FALSE(session.initWithServiceName("Print", "", Dictionary{}));
    EXPECT_FALSE(ADMDiscoveryProvider::makeWithParent(nullptr));
}

TEST(ServiceDiscoveryBaseTest, DestroyingTheSessionStopsAndDetachesItsBackEnd) {
    class Counting : public ADMDiscoveryProvider {
    public:
        int stops = 0;
        // The comma expression counts the call and then answers 0.
        int stopDiscovery() override { return ++stops, 0; }
    };
    // Declared outside the block so that the back end outlives the session and can be examined
    // afterwards.
    std::shared_ptr<Counting> provider;
    {
        auto session = makeSession("USB");
        provider = ADMDiscoveryProvider::makeWithParent<Counting>(session);
        session->setDiscovery(provider);
        EXPECT_EQ(provider->parent(), session);
    }
    // The session can only die at the end of the block if its back end does not own it; an owning
    // parent link would keep both alive and leave the count at 0.
    EXPECT_EQ(provider->stops, 1);
    EXPECT_FALSE(provider->parent());
}

TEST(DiscoveryProviderTest, BaseStatuses) {
    auto session = makeSession("USB");
    auto provider = ADMDiscoveryProvider::makeWithParent(session);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->startDiscovery("Print", std::nullopt), 1);
    EXPECT_EQ(provider->stopDiscovery(), 1);
    // Without a service name the base refuses with 1 and service() stays empty; with one it
    // answers 0 and keeps the name until resetDiscovery.
    EXPECT_EQ(provider->initDiscovery(std::nullopt, std::nullopt), 1);
    EXPECT_FALSE(provider->service());
    EXPECT_EQ(provider->initDiscovery("Print", std::nullopt), 0);
    EXPECT_EQ(provider->service(), std::optional<std::string>("Print"));
    provider->resetDiscovery();
    EXPECT_FALSE(provider->service());

    char buffer[8] = {};
    std::size_t length = sizeof buffer;
    // The base class answers 6 to any well-formed parameter call, and 4 when the name, the length
    // pointer or the value is null or the size is zero.
    EXPECT_EQ(provider->parameter("name", buffer, &length), 6);
    EXPECT_EQ(provider->parameter("name", buffer, nullptr), 4);
    EXPECT_EQ(provider->parameter(nullptr, buffer, &length), 4);
    EXPECT_EQ(provider->setParameter("name", buffer, sizeof buffer), 6);
    EXPECT_EQ(provider->setParameter("name", nullptr, sizeof buffer), 4);
    EXPECT_EQ(provider->setParameter(nullptr, buffer, sizeof buffer), 4);
    EXPECT_EQ(provider->setParameter("name", buffer, 0), 4);
}
