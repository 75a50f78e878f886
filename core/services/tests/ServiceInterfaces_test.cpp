// Service interfaces and schedulable operations: run-loop registration, the state table,
// both completion forms on the asynchronous and the synchronous path, availability, copies.
#include <gtest/gtest.h>

#include "OperationTestSupport.h"
#include "core/services/ADMAuthenticationContextImpl.h"
#include "core/services/ADMServiceInterfaceImp.h"

using optest::BlockOperation;
using optest::ResultOperation;
using optest::SourceOperation;
using platform::RunLoop;

namespace {

// Covers how an interface and the operations it schedules pass control to each other. The run loop
// and modes given to an interface decide whether scheduling returns at once or waits, so
// registration comes before scheduling. On the asynchronous path a test ends the operation, then
// runs its own thread's loop in the same mode until the outcome shows. A private mode keeps these
// deliveries apart from work in the default mode.
constexpr std::string_view kMode = "com.orvane.test.mode";

// Adds no behaviour, so the tests see the base's own; it also puts a derived type through the
// create<T>() template.
class Interface : public ADMOperationBasedFunctionalServiceImp {};

std::shared_ptr<Interface> makeInterface() { return ADMFunctionalServiceImp::create<Interface>(optest::record()); }

}  // namespace

// A null record makes each factory answer an empty pointer. The last check is the counterpart:
// with a record the operation factory succeeds.
TEST(ServiceInterfaces, CreationNeedsARecord) {
    EXPECT_FALSE(ADMServiceInterfaceImp::create(nullptr));
    EXPECT_FALSE(ADMFunctionalServiceImp::create(nullptr));
    EXPECT_FALSE(ADMFunctionalServiceImp::create<Interface>(nullptr));
    EXPECT_FALSE(ADMSchedulableOperation::create(nullptr));
    EXPECT_TRUE(ADMSchedulableOperation::create(optest::record()));
}

// Reachability and state vary separately to show that each base ignores the other's input: {true,
// 0} is available only as a plain interface, {false, 1} only as a functional service. State 2
// shows that a non-zero state is not enough.
TEST(ServiceInterfaces, AvailabilityOfBothBases) {
    struct Case {
        bool reachable;
        int state;
        bool serviceInterface;  // follows reachability
        bool functional;        // follows the record's state
    } cases[] = {
        {true, 1, true, true},
        {true, 0, true, false},
        {false, 1, false, true},
        {false, 2, false, false},
    };
    for (const auto& c : cases) {
        auto r = optest::record(c.reachable, c.state);
        EXPECT_EQ(ADMServiceInterfaceImp::create(r)->isAvailable(), c.serviceInterface) << c.reachable << c.state;
        EXPECT_EQ(ADMFunctionalServiceImp::create(r)->isAvailable(), c.functional) << c.reachable << c.state;
    }
}

TEST(ServiceInterfaces, CopyKeepsClassAndRecordOnly) {
    class Special : public ADMServiceInterfaceImp {
    protected:
        // The cast to Special below succeeds only if the copy is made with the original's class,
        // which this hook supplies.
        std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return std::make_shared<Special>(); }
    };
    auto original = std::make_shared<Special>();
    auto r = optest::record();
    ASSERT_TRUE(original->initWithServiceInfo(r));
    platform::Dictionary params;
    params.set("Timeout", 3);
    // Each property is moved off its default first, so the empty values read from the copy show
    // that it was dropped.
    original->setParameters(params);
    original->setLastError(params);
    original->setShouldMultiplexRequests(true);

    auto copy = std::dynamic_pointer_cast<Special>(original->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), original.get());
    // Compares pointers: original and copy share one record object.
    EXPECT_EQ(copy->serviceInfo(), r);
    EXPECT_FALSE(copy->parameters());
    EXPECT_FALSE(copy->lastError());
    EXPECT_FALSE(copy->shouldMultiplexRequests());
    // This base answers no context, unlike the functional service in the last test, which makes
    // one when asked.
    EXPECT_FALSE(copy->authenticationContext());
}

// One interface goes through all the rows, so each row starts from the state the row before it
// left; inserting or moving a row changes what the later ones must expect.
TEST(ServiceInterfaces, RunLoopRegistration) {
    auto a = RunLoop::current();
    std::shared_ptr<RunLoop> b;
    // current() answers for the calling thread, so a second loop needs a second thread. That loop
    // is never run; the steps only compare its identity.
    std::thread other([&] { b = RunLoop::current(); });
    other.join();
    ASSERT_TRUE(b);

    struct Step {
        enum { Schedule, Remove } what;
        std::shared_ptr<RunLoop> loop;
        std::string mode;
        std::shared_ptr<RunLoop> loopAfter;
        std::set<std::string> modesAfter;
        // In each row this is true exactly when loopAfter is set and modesAfter is not empty.
        bool asynchronous;
    };
    const std::vector<Step> steps = {
        {Step::Schedule, a, "", a, {}, false},             // a loop but no mode: still synchronous
        {Step::Schedule, a, "m1", a, {"m1"}, true},
        {Step::Schedule, a, "m2", a, {"m1", "m2"}, true},
        {Step::Remove, b, "m1", a, {"m1", "m2"}, true},    // another loop changes nothing
        {Step::Schedule, b, "m3", b, {"m3"}, true},        // a new loop drops the old modes
        {Step::Remove, b, "m3", nullptr, {}, false},       // the last mode forgets the loop
        {Step::Schedule, a, "m1", a, {"m1"}, true},
        {Step::Schedule, nullptr, "m1", nullptr, {}, false},  // no loop: synchronous again
    };
    auto interface = makeInterface();
    int i = 0;
    for (const auto& s : steps) {
        if (s.what == Step::Schedule)
            interface->scheduleInRunLoop(s.loop, s.mode);
        else
            interface->removeFromRunLoop(s.loop, s.mode);
        // Steps count from 0, so "step 3" is the removal that names the other loop.
        EXPECT_EQ(interface->runLoop(), s.loopAfter) << "step " << i;
        EXPECT_EQ(interface->runLoopModes(), s.modesAfter) << "step " << i;
        EXPECT_EQ(interface->isAsynchronous(), s.asynchronous) << "step " << i;
        ++i;
    }
}

TEST(ServiceInterfaces, OperationStateTable) {
    struct Flags {
        bool active, finished, succeeded, canceled;
        bool operator==(const Flags&) const = default;
    };
    auto flags = [](SourceOperation& op) {
        return Flags{op.isActive(), op.isFinished(), op.isOperationSucceed(), op.isCanceled()};
    };
    auto op = ADMSchedulableOperation::create<SourceOperation>(optest::record());
    EXPECT_EQ(flags(*op), (Flags{false, false, false, false}));  // new
    op->cancel();
    EXPECT_EQ(flags(*op), (Flags{false, false, false, false}));  // cancel when not active: nothing
    // Plants the leftovers of an earlier run, so the next check can show that scheduling resets
    // finished, succeeded and the error.
    op->setError(platform::Error("test", 1));
    op->setFinished(true);
    op->setOperationSucceed(true);
    op->scheduleOperation();
    EXPECT_EQ(flags(*op), (Flags{true, false, false, false}));  // running, error cleared
    EXPECT_FALSE(op->error());
    // Cancelling marks the run without ending it: active stays true and finished stays false.
    op->cancel();
    EXPECT_EQ(flags(*op), (Flags{true, false, false, true}));  // cancelling
    op->scheduleOperation();
    EXPECT_EQ(flags(*op), (Flags{true, false, false, false}));  // a new run clears the cancel
}

TEST(ServiceInterfaces, OperationDescription) {
    auto op = ADMSchedulableOperation::create(optest::record());
    const std::string plain = op->description();
    EXPECT_NE(plain.find("ADMSchedulableOperation: 0x"), std::string::npos) << plain;
    // Absent objects print as (null) and flags as YES or NO; the address before this part differs
    // from run to run, so it is not matched.
    EXPECT_NE(plain.find("{delegate = (null), userInfo = (null), error = (null), isActive = NO, isFinished = NO, "
                         "isSucceeded = NO, isCanceled = NO}"),
              std::string::npos)
        << plain;
    op->scheduleOperation();
    // Must follow scheduleOperation(): on an inactive operation cancel() does nothing and the text
    // would still say isCanceled = NO.
    op->cancel();
    op->setUserInfo("label");
    const std::string running = op->description();
    EXPECT_NE(running.find("userInfo = \"label\", error = (null), isActive = YES, isFinished = NO, isSucceeded = NO, "
                           "isCanceled = YES}"),
              std::string::npos)
        << running;
}

// Asynchronous: the call returns at once; the block runs on the caller's loop in the chosen
// mode, after the operation has left the interface.
TEST(ServiceInterfaces, AsynchronousCompletionForms) {
    auto interface = makeInterface();
    interface->scheduleInRunLoop(RunLoop::current(), kMode);
    platform::Dictionary params;
    params.set("Kind", "status");
    // The interface holds "Kind" and the operation "Mine", so the later comparison can tell
    // whether one replaced the other.
    interface->setParameters(params);

    auto plain = ADMSchedulableOperation::create<BlockOperation>(optest::record());
    platform::Error seenError;
    int plainCalls = 0;
    // A count that cannot occur here, so reading 0 later proves that the block ran and stored it.
    std::size_t operationsInBlock = 99;
    plain->block = [&](const platform::Error& e) {
        ++plainCalls;
        seenError = e;
        // Read inside the block, because afterwards the list would be empty whichever came first,
        // the removal or the block.
        operationsInBlock = interface->operations().size();
    };
    platform::Dictionary mine;
    mine.set("Mine", true);
    plain->setParameters(mine);
    interface->scheduleOperationWithCompletionBlock(plain);
    EXPECT_TRUE(plain->isActive());
    // The operation takes its modes from the interface; the test never schedules it in a loop
    // itself.
    EXPECT_EQ(plain->scheduledModes(), std::set<std::string>{std::string(kMode)});
    EXPECT_EQ(interface->operations().size(), 1u);
    // Ends as a failure with code 7, which must arrive as the block's argument. The block does not
    // run inside end(): the count is still 0 after the default mode has run.
    plain->end(false, platform::Error("com.orvane.test", 7));
    // Another mode serves nothing of the operation.
    RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.05);
    EXPECT_EQ(plainCalls, 0);
    ASSERT_TRUE(optest::runUntil(kMode, [&] { return plainCalls > 0; }));
    EXPECT_EQ(plainCalls, 1);
    EXPECT_EQ(seenError.code(), 7);
    EXPECT_EQ(operationsInBlock, 0u);
    EXPECT_TRUE(plain->scheduledModes().empty());
    // The interface is still alive here, so an empty lock means the delegate was cleared, not that
    // it expired.
    EXPECT_FALSE(plain->delegate().lock());
    EXPECT_EQ(plain->parameters(), mine);  // the asynchronous path leaves them alone

    auto withResult = ADMSchedulableOperation::create<ResultOperation>(optest::record());
    withResult->value = "ready";
    platform::Value seenResult;
    withResult->block = [&](const platform::Value& result, const platform::Error& e) {
        seenResult = result;
        EXPECT_FALSE(e);
    };
    interface->scheduleOperationWithCompletionBlock(withResult);
    withResult->end();
    // The result itself is the signal: seenResult starts as null and "ready" is not null.
    ASSERT_TRUE(optest::runUntil(kMode, [&] { return !seenResult.isNull(); }));
    EXPECT_EQ(seenResult, platform::Value("ready"));
    EXPECT_TRUE(interface->operations().empty());
}

// Synchronous (no loop, or a loop without modes): the block has run when the call returns,
// and the operation got a copy of the interface's parameters.
TEST(ServiceInterfaces, SynchronousCompletionForms) {
    for (bool loopWithoutModes : {false, true}) {
        auto interface = makeInterface();
        // An empty mode name sets the loop but adds no mode, so the interface stays synchronous,
        // as in step 0 of the registration test.
        if (loopWithoutModes) interface->scheduleInRunLoop(RunLoop::current(), "");
        platform::Dictionary params;
        params.set("Kind", "settings");
        interface->setParameters(params);

        auto op = ADMSchedulableOperation::create<ResultOperation>(optest::record());
        op->value = 42;
        int calls = 0;
        op->block = [&](const platform::Value& result, const platform::Error&) {
            ++calls;
            EXPECT_EQ(result, platform::Value(42));
        };
        // The scheduling call blocks this thread, so end() has to come from another one; the 20 ms
        // let the call begin waiting first. Capturing op by value keeps it alive for that thread.
        std::thread ender([op] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            op->end();
        });
        interface->scheduleOperationWithCompletionBlock(op);
        ender.join();
        EXPECT_EQ(calls, 1) << loopWithoutModes;
        // end() ran on the ender thread, yet the finish is handled on the thread that scheduled
        // the operation.
        EXPECT_EQ(op->finishedOn(), std::this_thread::get_id());
        // The operation had no parameters of its own set; after the asynchronous path the same
        // comparison would fail.
        EXPECT_EQ(op->parameters(), params);
        EXPECT_TRUE(op->scheduledModes().empty());
        EXPECT_TRUE(op->isOperationSucceed());
    }
}

TEST(ServiceInterfaces, OperationWithoutBlockIsStillUnscheduled) {
    auto interface = makeInterface();
    interface->scheduleInRunLoop(RunLoop::current(), kMode);
    auto op = ADMSchedulableOperation::create<BlockOperation>(optest::record());
    // The block member is left unset, so completion has nothing to call but must still take the
    // operation out of the interface.
    interface->scheduleOperationWithCompletionBlock(op);
    op->end();
    // No block can signal the end, so the wait polls isFinished(); by the time it is seen, the
    // removal checked below must be done too.
    ASSERT_TRUE(optest::runUntil(kMode, [&] { return op->isFinished(); }));
    EXPECT_TRUE(interface->operations().empty());
    EXPECT_TRUE(op->scheduledModes().empty());
}

TEST(ServiceInterfaces, DestructionUnschedulesAndClearsDelegates) {
    // Declared outside the inner scope so that the operation outlives the interface and can be
    // inspected after its destruction.
    auto op = ADMSchedulableOperation::create<BlockOperation>(optest::record());
    bool called = false;
    op->block = [&](const platform::Error&) { called = true; };
    {
        auto interface = makeInterface();
        interface->scheduleInRunLoop(RunLoop::current(), kMode);
        interface->scheduleInRunLoop(RunLoop::current(), platform::kDefaultRunLoopMode);
        interface->scheduleOperation(op);
        // Both modes of the interface were passed on, so destruction has two registrations to
        // undo.
        EXPECT_EQ(op->scheduledModes().size(), 2u);
        EXPECT_TRUE(op->delegate().lock());
    }
    EXPECT_TRUE(op->scheduledModes().empty());
    EXPECT_FALSE(op->delegate().lock());
    // Ending after the interface is gone must not reach the block; the short run of the loop gives
    // a stray delivery the chance to show.
    op->end();
    RunLoop::current()->runMode(kMode, 0.05);
    EXPECT_FALSE(called);
}

TEST(ServiceInterfaces, AuthenticationContextIsMadeOnce) {
    auto interface = makeInterface();
    auto context = interface->authenticationContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->serviceInfo(), interface->serviceInfo());
    // The context is made on first request and kept: later calls answer the same object, which
    // shares the interface's record.
    EXPECT_EQ(interface->authenticationContext(), context);
}
