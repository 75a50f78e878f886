// The job's step sequencing and state machine, with steps that only record themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/ComOrvaneTLFileHandle.h"
#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDFilterOperation.h"
#include "raster-filter/process/ARDPrintJobOperation.h"
#include "raster-filter/process/ARDRasterStream.h"
#include "raster-filter/process/ARDStatusEvent.h"

namespace {

// A step that does nothing until the test completes it.
class FakeStep : public ARDOperation {
public:
    // The step never finishes by itself, so a job that has queued one stays at that point and the
    // test can inspect the decision just taken.
    explicit FakeStep(std::string kind) : kind(std::move(kind)) {}
    std::string kind;
    std::string description() const override { return "FakeStep " + kind; }
};

// Replaces the step factories of the job, so that a sequencing decision shows up as a name in made
// instead of as work on a device. The sequencing and the state changes under test are still those
// of the base class.
class FakeJob : public ARDPrintJobOperation {
public:
    using ARDPrintJobOperation::ARDPrintJobOperation;
    // Names in the order in which the job asked for the steps. One entry after one completion
    // callback means the job chose exactly one successor.
    std::vector<std::string> made;
    int cancellingReports = 0;
    // Gives the tests the moment at which the cancellation timer fires, so they can put bounds on
    // the grace period without waiting for it.
    platform::TimePoint deadline() { return cancelationTimer()->fireDate(); }

    // The name is recorded when the step is created, not when it runs. A test can therefore read
    // the choice even if the queue has not started the step.
    std::shared_ptr<ARDOperation> make(const char* kind) {
        made.emplace_back(kind);
        return ARDOperation::operation<FakeStep>(kind);
    }
    std::shared_ptr<ARDOperation> operationForStartingSession() override { return make("start session"); }
    std::shared_ptr<ARDOperation> operationForOpeningRasterStream() override { return make("open stream"); }
    std::shared_ptr<ARDOperation> operationForStartingJobWithFirstPage(const std::shared_ptr<ARDRasterPage>&) override {
        return make("start job");
    }
    std::shared_ptr<ARDOperation> operationForStartingPage(const std::shared_ptr<ARDRasterPage>&) override {
        return make("start page");
    }
    std::shared_ptr<ARDOperation> operationForProcessingRasterPage(const std::shared_ptr<ARDRasterPage>&,
                                                                   const std::shared_ptr<ARDRasterStream>&) override {
        return make("consume raster");
    }
    std::shared_ptr<ARDOperation> operationForFinishingPage(const std::shared_ptr<ARDRasterPage>&) override {
        return make("finish page");
    }
    std::shared_ptr<ARDOperation> operationForFinishingJob() override { return make("finish job"); }
    std::shared_ptr<ARDOperation> operationForFinishingSession() override { return make("finish session"); }
    std::shared_ptr<ARDOperation> operationForRetrievingPage() override { return make("retrieve page"); }

protected:
    // Counts the reports instead of sending them, because the tests check that entering a
    // cancelled state is reported once and staying in it is not.
    void reportAboutJobCancelling() override { ++cancellingReports; }
};

// Builds a new environment and context at each call, so jobs of different table rows share
// neither. The PPD comes from the source tree, which is why the build has to define
// ORVANE_SOURCE_DIR.
std::shared_ptr<ARDFilterContext> makeContext() {
    auto environment = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(
        std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd", 1, "t", "PageSize=4x6");
    return ARDFilterContext::contextWithEnvironment(environment);
}

// Makes a step that already carries its result, in the form in which the job's operationDid...
// callbacks receive it. This lets a test enter the sequence at any callback without running the
// steps before it.
std::shared_ptr<ARDOperation> completedStep(bool succeeded) {
    auto step = ARDOperation::operation<FakeStep>("done");
    step->notifyAboutCompletion(succeeded);
    return step;
}

std::shared_ptr<ARDRasterPage> somePage() {
    auto page = std::make_shared<ARDRasterPage>();
    page->pageNumber = 1;
    return page;
}

// One value for each callback and kind of argument. OpenStreamFailed, NoFirstPage and NoNextPage
// go to the same callbacks as their counterparts, but pass a null stream or page.
enum class Done { StartSession, OpenStream, OpenStreamFailed, FirstPage, NoFirstPage, StartJob, StartPage, Consume,
                  FinishPage, NextPage, NoNextPage, FinishSession };

// One row of the transition table: the finished step and the state at that time, then the step
// expected next and whether the queue is then locked against cancelling.
struct Cell {
    Done step;
    int state;
    const char* next;  // the step made next; "" when the job completed
    bool locked;
};

// Calls the job's callback directly with a finished step, so one transition is tested alone. The
// stream is used by OpenStream only; the other cases ignore it.
void complete(FakeJob& job, Done step, const std::shared_ptr<ARDRasterStream>& stream) {
    auto ok = completedStep(true);
    switch (step) {
        case Done::StartSession: return job.operationDidStartSession(ok);
        case Done::OpenStream: return job.operationDidOpenRasterStream(ok, stream);
        // The one case with a failed step. The variable ok would tell the job that opening
        // succeeded although no stream came with it.
        case Done::OpenStreamFailed: return job.operationDidOpenRasterStream(completedStep(false), nullptr);
        case Done::FirstPage: return job.operationDidRetrieveFirstPage(ok, somePage());
        case Done::NoFirstPage: return job.operationDidRetrieveFirstPage(ok, nullptr);
        case Done::StartJob: return job.operationDidStartJob(ok);
        case Done::StartPage: return job.operationDidStartPage(ok);
        case Done::Consume: return job.operationDidProcessPageRaster(ok);
        case Done::FinishPage: return job.operationDidFinishPage(ok);
        case Done::NextPage: return job.operationDidRetrievePage(ok, somePage());
        case Done::NoNextPage: return job.operationDidRetrievePage(ok, nullptr);
        case Done::FinishSession: return job.operationDidFinishSession(ok);
    }
}

// Covers the steps in states 0 to 4, which are running, software cancel, hardware cancel, software
// failure and hardware failure. The numbers matter, because the job compares states by order as
// well as by value.
TEST(ARDPrintJobOperation, EachStepAndStateChooseTheNextStep) {
    const char* FS = "finish session";
    const char* FJ = "finish job";
    // Once a page may have started, the way out depends on the state. After StartPage, states 1
    // and 3 finish the job with the queue locked, state 2 finishes it unlocked, and state 4 goes
    // straight to the session's end. After Consume, states 1 and 3 finish the page first, so the
    // job is closed one callback later.
    const Cell cells[] = {
        // start session
        {Done::StartSession, 0, "open stream", false}, {Done::StartSession, 1, FS, false},
        {Done::StartSession, 2, FS, false}, {Done::StartSession, 3, FS, false}, {Done::StartSession, 4, FS, false},
        // open raster stream (state 0 also without a stream: the session starts again)
        {Done::OpenStream, 0, "retrieve page", false}, {Done::OpenStreamFailed, 0, "start session", false},
        {Done::OpenStream, 1, FS, false}, {Done::OpenStream, 2, FS, false}, {Done::OpenStream, 3, FS, false},
        {Done::OpenStream, 4, FS, false},
        // retrieve first page
        {Done::FirstPage, 0, "start job", false}, {Done::NoFirstPage, 0, FS, false}, {Done::FirstPage, 1, FS, false},
        {Done::FirstPage, 2, FS, false}, {Done::FirstPage, 3, FS, false}, {Done::FirstPage, 4, FS, false},
        // start job
        {Done::StartJob, 0, "start page", false}, {Done::StartJob, 1, FS, false}, {Done::StartJob, 2, FS, false},
        {Done::StartJob, 3, FS, false}, {Done::StartJob, 4, FS, false},
        // start page
        {Done::StartPage, 0, "consume raster", false}, {Done::StartPage, 1, FJ, true}, {Done::StartPage, 2, FJ, false},
        {Done::StartPage, 3, FJ, true}, {Done::StartPage, 4, FS, false},
        // consume raster
        {Done::Consume, 0, "finish page", false}, {Done::Consume, 1, "finish page", false}, {Done::Consume, 2, FS, false},
        {Done::Consume, 3, "finish page", false}, {Done::Consume, 4, FS, false},
        // finish page
        {Done::FinishPage, 0, "retrieve page", false}, {Done::FinishPage, 1, FJ, true}, {Done::FinishPage, 2, FJ, false},
        {Done::FinishPage, 3, FJ, true}, {Done::FinishPage, 4, FS, false},
        // retrieve next page
        {Done::NextPage, 0, "start page", false}, {Done::NoNextPage, 0, FJ, true}, {Done::NextPage, 1, FJ, true},
        {Done::NextPage, 2, FJ, false}, {Done::NextPage, 3, FJ, true}, {Done::NextPage, 4, FS, false},
        // finish job / finish session: the job completes
        {Done::FinishSession, 0, "", false}, {Done::FinishSession, 1, "", false}, {Done::FinishSession, 2, "", false},
        {Done::FinishSession, 3, "", false}, {Done::FinishSession, 4, "", false},
    };
    // A stream object is needed here only for its identity. The pipe's write end is closed and no
    // test step reads from it, so no raster data has to exist.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fds[0], true));
    for (const Cell& cell : cells) {
        // A new job for each row, since a lock on the queue or a completed job left by one row
        // would change the result of the next.
        auto job = ARDOperation::operation<FakeJob>(makeContext());
        // Puts the job into the state directly. Going through a cancel or failure handler would
        // also cancel the job, and the row would then test two things at once.
        job->setJobState(cell.state);
        complete(*job, cell.step, stream);
        const std::string where = "step " + std::to_string(static_cast<int>(cell.step)) + " state " +
                                  std::to_string(cell.state);
        // An empty name selects the completion branch: no further step may be made and the job
        // must be complete. For any other row, exactly one step is made and the job stays open.
        if (*cell.next) {
            ASSERT_EQ(job->made.size(), 1u) << where;
            EXPECT_EQ(job->made[0], cell.next) << where;
            EXPECT_FALSE(job->isCompleted()) << where;
        } else {
            EXPECT_TRUE(job->made.empty()) << where;
            EXPECT_TRUE(job->isCompleted()) << where;
            // Cancelled jobs count as succeeded: states 0, 1 and 2 lie below RDJobStateSWFailure,
            // while 3 and 4 end in failure.
            EXPECT_EQ(job->isSucceeded(), cell.state < RDJobStateSWFailure) << where;
        }
        // Checked for both values, so a lock set too early fails the test just as a missing one
        // does. An early lock would keep a cancel from reaching a page still in work.
        EXPECT_EQ(job->queue()->cannotBeCanceled(), cell.locked) << where;
        EXPECT_EQ(job->jobState(), cell.state) << where;  // successful steps never move the state
        // State 0 is the one in which the job goes on to read pages, so the stream handed to the
        // callback must be kept by then.
        if (cell.step == Done::OpenStream && cell.state == 0) {
            EXPECT_EQ(job->rasterStream(), stream);
        }
        // The page is dropped in all five states, also when the job is about to end, so no later
        // step can take a finished page for the current one.
        if (cell.step == Done::FinishPage) {
            EXPECT_FALSE(job->currentPage()) << where;
        }
    }
}

// Follows one failure to the end of the job. The failed step sets the state, the session is still
// finished, and the success of that last step does not turn the job's result back into success.
TEST(ARDPrintJobOperation, AFailedStepIsASoftwareFailureThatFinishesTheSession) {
    auto job = ARDOperation::operation<FakeJob>(makeContext());
    job->operationDidStartJob(completedStep(false));
    EXPECT_EQ(job->jobState(), RDJobStateSWFailure);
    ASSERT_EQ(job->made.size(), 1u);
    EXPECT_EQ(job->made[0], "finish session");
    job->operationDidFinishSession(completedStep(true));
    EXPECT_TRUE(job->isCompleted());
    EXPECT_FALSE(job->isSucceeded());
}

// The exception to the rule for failed steps: the state stays at running and the session starts
// again. Were a failure recorded here, the next callback would head for the end of the session
// instead of trying the stream once more.
TEST(ARDPrintJobOperation, AStreamThatDoesNotOpenRecordsNoFailure) {
    auto job = ARDOperation::operation<FakeJob>(makeContext());
    job->operationDidOpenRasterStream(completedStep(false), nullptr);
    EXPECT_EQ(job->jobState(), RDJobStateRunning);
    EXPECT_EQ(job->made, std::vector<std::string>{"start session"});
}

// SIGTERM and SIGPIPE are macros from csignal, so the enumerators need another spelling; the plain
// names would be replaced by numbers before the compiler sees them.
enum class Event { SIGTERM_, SIGPIPE_, HWCancel, SWFailure, HWFailure };

// A higher state is not lowered by a later event, and a software cancel is not turned into a
// hardware cancel: from 1, HWCancel stays at 1 while SWFailure moves to 3. A job already
// cancelling takes in a hardware failure only, so SWFailure leaves it at 1 but HWFailure moves 2
// to 4.
TEST(ARDPrintJobOperation, StateEventsOnlyMoveTheStateUp) {
    struct Case {
        int from;
        bool canceling;  // the job operation was cancelled before the event
        Event event;
        int to;
    } cases[] = {
        {0, false, Event::SIGTERM_, 1},  {0, false, Event::HWCancel, 2},  {0, false, Event::SWFailure, 3},
        {0, false, Event::HWFailure, 4}, {0, false, Event::SIGPIPE_, 0},  {1, false, Event::SIGTERM_, 1},
        {1, false, Event::HWCancel, 1},  {1, false, Event::SWFailure, 3}, {2, false, Event::SWFailure, 3},
        {2, false, Event::SIGTERM_, 2},  {3, false, Event::SWFailure, 3}, {3, false, Event::HWFailure, 4},
        {4, false, Event::HWFailure, 4}, {4, false, Event::SIGTERM_, 4},  {0, true, Event::SIGTERM_, 0},
        {0, true, Event::HWCancel, 0},   {1, true, Event::SWFailure, 1},  {2, true, Event::HWFailure, 4},
        {3, true, Event::HWFailure, 4},
    };
    for (const Case& c : cases) {
        auto job = ARDOperation::operation<FakeJob>(makeContext());
        job->setJobState(c.from);
        // The cancel comes after the starting state and before the event. On its own it leaves the
        // state alone, which the rows from 0 with canceling set rely on.
        if (c.canceling) job->cancel();
        auto observer = job->signalObserver();
        switch (c.event) {
            // The observer's callback is called directly. No real signal is raised, which would
            // otherwise hit the test process itself.
            case Event::SIGTERM_: job->signalObserver(*observer, SIGTERM); break;
            case Event::SIGPIPE_: job->signalObserver(*observer, SIGPIPE); break;
            case Event::HWCancel: job->handleHWCancel(); break;
            case Event::SWFailure: job->handleSWFailure(); break;
            case Event::HWFailure: job->handleHWFailure(); break;
        }
        EXPECT_EQ(job->jobState(), c.to) << "from " << c.from << " event " << static_cast<int>(c.event)
                                         << (c.canceling ? " canceling" : "");
        // With an unlocked queue, a change of state and the cancelling of the job go together. The
        // rows that keep their state are left out, as some of them were cancelled beforehand and
        // others were not.
        if (c.to != c.from) {
            EXPECT_TRUE(job->isCanceling());
        }
        // The report belongs to the change, not to the state: 0 to 1 reports once, while a second
        // SIGTERM in state 1 reports nothing.
        if (c.to == 1 || c.to == 2) {
            EXPECT_EQ(job->cancellingReports, c.to != c.from ? 1 : 0);
        }
    }
}

// The finishing steps are not cancelled, but the job as a whole keeps the grace
// period, so a device that takes nothing more cannot hold it for ever.
TEST(ARDPrintJobOperation, SigtermAfterTheQueueIsLockedLetsTheFinishingStepsRunWithinTheGracePeriod) {
    auto job = ARDOperation::operation<FakeJob>(makeContext());
    job->operationDidRetrievePage(completedStep(true), nullptr);  // no page left: finish job, locked
    ASSERT_TRUE(job->queue()->cannotBeCanceled());
    // Taken before the signal, so the lower bound holds however slowly the test runs.
    const auto before = platform::Clock::now();
    job->signalObserver(*job->signalObserver(), SIGTERM);
    EXPECT_EQ(job->jobState(), RDJobStateSWCancel);
    // The lock shields both the job and its current step. The signal is still recorded in the
    // state, and the timer is what limits the wait.
    EXPECT_FALSE(job->isCanceling());
    EXPECT_FALSE(job->queue()->currentOperation()->isCanceling());
    // The period is 30 seconds. The fire date is compared with the time before the signal plus 29
    // and the time after it plus 30, which leaves a second for rounding and delays.
    EXPECT_GE(job->deadline(), before + std::chrono::seconds(29));
    EXPECT_LE(job->deadline(), platform::Clock::now() + std::chrono::seconds(30));
    job->handleHWFailure();  // a cancel without deadline moves nothing
    EXPECT_LE(job->deadline(), platform::Clock::now() + std::chrono::seconds(30));
}

// The counterpart with an unlocked queue: the same signal now reaches the job and the step in
// work.
TEST(ARDPrintJobOperation, SigtermCancelsTheCurrentStepWithTheGracePeriod) {
    auto job = ARDOperation::operation<FakeJob>(makeContext());
    job->operationDidStartJob(completedStep(true));  // a page starts
    // Fetched before the signal, so the check below looks at the step that was running then,
    // whatever the queue holds afterwards.
    auto current = job->queue()->currentOperation();
    ASSERT_TRUE(current);
    job->signalObserver(*job->signalObserver(), SIGTERM);
    EXPECT_TRUE(job->isCanceling());
    EXPECT_TRUE(current->isCanceling());
}

// Uses the base class without the factories of FakeJob. Having no step to run must end the job at
// once as failed; otherwise a caller would wait for a completion that cannot come.
TEST(ARDPrintJobOperation, AJobWithoutStepsCompletesWithFailure) {
    auto job = ARDOperation::operation<ARDPrintJobOperation>(makeContext());
    job->start();
    EXPECT_TRUE(job->isCompleted());
    EXPECT_FALSE(job->isSucceeded());
}

// --- The job control of the filter operation ---

std::shared_ptr<const ARDStatusEvent> event(const char* jobState) {
    // Sets the job state alone and leaves out the filter state, which the waits tested with this
    // helper do not need.
    platform::Dictionary attributes;
    attributes.set(std::string(kRDEventJobStateKey), std::string(jobState));
    return ARDStatusEvent::eventWithAttributes(attributes);
}

// All waits share one counter, so the total after each call tells whether that call ran its block
// at once or stored it.
TEST(ARDFilterOperation, WaitsRunAtOnceWhenTheirConditionHoldsElseOnTheEvent) {
    auto job = ARDFilterOperation::operationWithContext(makeContext());
    int ran = 0;
    auto count = [&ran] { ++ran; };

    job->notifyWhenJobBecomesUnblockedWithBlock(count);  // no status yet: stored
    EXPECT_EQ(ran, 0);
    // Setting the last event replaces the known status but wakes no stored wait. The first wait
    // would accept "completed" as unblocked, yet the count below is 1 and not 2.
    job->setLastEvent(event("completed"));
    job->notifyWhenJobCompletedWithBlock(count);  // holds already: runs before returning
    EXPECT_EQ(ran, 1);
    // A completed job is not an aborted one, so this wait is stored and the count stays.
    job->notifyWhenJobAbortedWithBlock(count);
    EXPECT_EQ(ran, 1);
    job->setLastEvent(event("running"));
    job->notifyWhenJobBecomesUnblockedWithBlock(count);  // status known and not blocking: at once
    EXPECT_EQ(ran, 2);
    job->setLastEvent(event("blocked"));
    job->notifyWhenJobBecomesUnblockedWithBlock(count);
    EXPECT_EQ(ran, 2);
    // Some waits are still pending here and their blocks refer to the local counter, so the job is
    // cleaned up before that variable goes away.
    job->cleanup();
}

// Sends events the way the status reporter does, which both moves the state and wakes the waits.
// "aborted" gives hardware failure 4, but software failure 3 when the filter state is set.
// "blocked" is the one state that leaves the unblocked wait asleep.
TEST(ARDFilterOperation, StatusEventsMoveTheStateAndWakeTheWaits) {
    struct Case {
        const char* jobState;
        bool filterState;
        int to;
        bool aborted, unblocked, completed;
    } cases[] = {
        {"running", false, 0, false, true, false},  {"blocked", false, 0, false, false, false},
        {"canceled", false, 2, false, true, false}, {"aborted", false, 4, true, true, false},
        {"aborted", true, 3, true, true, false},    {"completed", false, 0, false, true, true},
    };
    for (const Case& c : cases) {
        auto context = makeContext();
        auto job = ARDFilterOperation::operationWithContext(context);
        bool aborted = false, unblocked = false, completed = false, hwCancel = false;
        // All four waits are registered before any event is known, so none can run at once and a
        // flag set later was set by the event.
        job->notifyWhenJobAbortedWithBlock([&] { aborted = true; });
        job->notifyWhenJobBecomesUnblockedWithBlock([&] { unblocked = true; });
        job->notifyWhenJobCompletedWithBlock([&] { completed = true; });
        job->notifyWhenHardwareCancelReceivedWithBlock([&] { hwCancel = true; });
        platform::Dictionary attributes;
        attributes.set(std::string(kRDEventJobStateKey), std::string(c.jobState));
        attributes.set(std::string(kRDEventFilterStateKey), c.filterState);
        // The callback takes the reporter it was called by, so the context's own is fetched and
        // must exist before it is dereferenced.
        auto reporter = context->statusReporter();
        ASSERT_TRUE(reporter);
        job->statusReporterDidReportEvent(*reporter, ARDStatusEvent::eventWithAttributes(attributes));
        EXPECT_EQ(job->jobState(), c.to) << c.jobState;
        EXPECT_EQ(aborted, c.aborted) << c.jobState;
        EXPECT_EQ(unblocked, c.unblocked) << c.jobState;
        EXPECT_EQ(completed, c.completed) << c.jobState;
        // The hardware cancel wait and alreadyHWCanceled must agree with the state: both hold for
        // the "canceled" row, which moves it to 2, and for no other row.
        EXPECT_EQ(hwCancel, c.to == 2) << c.jobState;
        EXPECT_EQ(job->alreadyHWCanceled(), c.to == 2) << c.jobState;
        job->cleanup();
    }
}

// A software cancel is remembered, so code that starts to wait after the signal does not miss it.
TEST(ARDFilterOperation, ASoftwareCancelReceivedEarlierWakesALaterWaitAtOnce) {
    auto job = ARDFilterOperation::operationWithContext(makeContext());
    job->handleSWCancel();
    job->handleSWCancel();  // a second SIGTERM changes nothing
    EXPECT_EQ(job->jobState(), RDJobStateSWCancel);
    EXPECT_TRUE(job->alreadySWCanceled());
    bool ran = false;
    // The block runs inside this call. The flag is checked right after it, with no run loop in
    // between.
    job->notifyWhenSoftwareCancelReceivedWithBlock([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(job->representsPrintJobCanceledBySoftware());
    job->cleanup();
}

}  // namespace
