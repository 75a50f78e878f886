// ARDPrintJobOperation: step sequencing and the job state machine.
#include "raster-filter/process/ARDPrintJobOperation.h"

#include <csignal>

#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDJobSteps.h"
#include "raster-filter/process/ARDRasterStream.h"
#include "raster-filter/process/ARDStatusReporter.h"

namespace {

// Gives null for a missing index, an empty any or a value of another type, so the step handlers
// have one case to test. The pointer form of any_cast does not throw.
template <class T>
std::shared_ptr<T> resultAs(const ARDOperation::Results& results, std::size_t index) {
    if (index >= results.size()) return nullptr;
    if (const auto* p = std::any_cast<std::shared_ptr<T>>(&results[index])) return *p;
    return nullptr;
}

}  // namespace

ARDPrintJobOperation::ARDPrintJobOperation(std::shared_ptr<ARDFilterContext> context)
    : ARDBaseFilterOperation(std::move(context)) {}

ARDPrintJobOperation::~ARDPrintJobOperation() {
    if (signalObserver_) signalObserver_->invalidate();
}

// Made on first use, which also ties it to the run loop of the thread that asks first.
const std::shared_ptr<ARDOperationQueue>& ARDPrintJobOperation::queue() {
    if (!queue_) queue_ = ARDOperationQueue::queue();
    return queue_;
}

// The observer gets a plain pointer to this job as its delegate, which is why the destructor
// invalidates it.
const std::shared_ptr<ARDSignalObserver>& ARDPrintJobOperation::signalObserver() {
    if (!signalObserver_) {
        signalObserver_ = ARDSignalObserver::signalObserver();
        if (signalObserver_) signalObserver_->setDelegate(this);
    }
    return signalObserver_;
}

std::shared_ptr<ARDOperation> ARDPrintJobOperation::operationForRetrievingPage() {
    return ARDRasterStreamOperation::operationForRetrievingPageFromStream(rasterStream_);
}

// --- Scheduling, start, cancellation ---

void ARDPrintJobOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    ARDBaseFilterOperation::scheduleInRunLoop(loop, mode);
    if (auto& observer = signalObserver()) observer->scheduleInRunLoop(loop, mode);
}

void ARDPrintJobOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    // Uses the field and not signalObserver(), so that removal does not create an observer just to
    // take it away.
    if (signalObserver_) signalObserver_->removeFromRunLoop(loop, mode);
    ARDBaseFilterOperation::removeFromRunLoop(loop, mode);
}

// Starts a chain in which each step's completion handler enqueues the next: session, raster
// stream, first page, job, then start, process and finish for each page until no page is left,
// then the end of the job. The handlers choose the way on from jobState_, which signals, hardware
// events and failed steps change in between.
void ARDPrintJobOperation::start() {
    if (auto& observer = signalObserver()) {
        observer->startObservingSignal(SIGTERM);
        observer->startObservingSignal(SIGPIPE);
        // A person at a terminal interrupts with SIGINT, a closed terminal sends SIGHUP:
        // both cancel the job as SIGTERM does, so the children are stopped too.
        observer->startObservingSignal(SIGINT);
        observer->startObservingSignal(SIGHUP);
    }
    enqueueStep(operationForStartingSession(), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& step, const Results&) {
                    self.operationDidStartSession(step);
                });
}

void ARDPrintJobOperation::cancelBeforeDate(platform::TimePoint deadline) {
    if (isCompleted()) return;
    if (queue()->cannotBeCanceled()) {
        // The finishing steps run on, but not for ever: a device that takes nothing
        // more would otherwise hold a cancelled job without end.
        if (const auto& timer = cancelationTimer(); timer && timer->isValid() && deadline < timer->fireDate())
            timer->setFireDate(deadline);
        return;
    }
    ARDBaseFilterOperation::cancelBeforeDate(deadline);
    // Drops the pending steps and cancels the current one with the same deadline. When that step
    // ends, its handler enqueues the finishing step, which comes after the clearing and so is not
    // lost.
    queue()->cancelOperationsBeforeDate(deadline);
}

void ARDPrintJobOperation::stopObservingSignals() {
    if (!signalObserver_) return;
    signalObserver_->stopObservingSignal(SIGHUP);
    signalObserver_->stopObservingSignal(SIGINT);
    signalObserver_->stopObservingSignal(SIGPIPE);
    signalObserver_->stopObservingSignal(SIGTERM);
}

// Runs from notifyAboutCompletion, before the job's own completion action.
void ARDPrintJobOperation::cleanup() {
    // Also reached when the cancellation deadline passes before the steps ended.
    if (rasterStream_) rasterStream_->close();
    stopObservingSignals();
    // With jobCompleting_ unset the job is ending ahead of its steps. The lock has to be lifted
    // first, since cancelOperations() returns at once while it is set.
    if (queue_ && !jobCompleting_) {
        queue_->setCannotBeCanceled(false);
        queue_->cancelOperations();
    }
    ARDBaseFilterOperation::cleanup();
}

// --- Enqueueing ---

void ARDPrintJobOperation::enqueueStep(std::shared_ptr<ARDOperation> step, std::size_t resultCount, Action action) {
    if (isCompleted()) return;
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    ARDOperation::CompletionCall call{
        [weak, action](const std::shared_ptr<ARDOperation>& op, const Results& results) {
            auto self = std::static_pointer_cast<ARDPrintJobOperation>(weak.lock());
            if (self && !self->isCompleted()) action(*self, op, results);
        },
        resultCount, description()};
    if (step && queue()->enqueueOperation(step, std::move(call))) return;
    // A step that cannot be made counts as a failed one.
    handleSWFailure();
    // Tries to close the session even though the step failed. The comparison with step stops the
    // recursion when the same refused operation comes back; with nothing left to run, the job
    // completes here as failed.
    if (auto finish = operationForFinishingSession(); finish && finish != step) {
        enqueueStep(std::move(finish), 0,
                    [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results&) {
                        self.operationDidFinishSession(s);
                    });
        return;
    }
    // Must be set before the notification, because cleanup() reads it there.
    jobCompleting_ = true;
    notifyAboutCompletion(false);
}

// The exit for a job that was not started on the printer, or that met a hardware failure.
void ARDPrintJobOperation::finishSession() {
    enqueueStep(operationForFinishingSession(), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& step, const Results&) {
                    self.operationDidFinishSession(step);
                });
}

// The exit for a job already started. It ends in the same handler as finishSession(), so no
// separate session step follows.
void ARDPrintJobOperation::finishJob(bool lock) {
    enqueueStep(operationForFinishingJob(), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& step, const Results&) {
                    self.operationDidFinishSession(step);
                });
    // Set after enqueueing, so that a later cancel cannot drop the finishing step. A hardware
    // cancel passes false and leaves that step open to cancellation.
    if (lock) queue()->setCannotBeCanceled(true);
}

// The caller must have set currentPage_, which is read here and again when the raster is
// processed.
void ARDPrintJobOperation::startPage() {
    enqueueStep(operationForStartingPage(currentPage_), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& step, const Results&) {
                    self.operationDidStartPage(step);
                });
}

// --- Step completions ---

void ARDPrintJobOperation::operationDidStartSession(const std::shared_ptr<ARDOperation>& step) {
    // A failed step is first turned into a job state, and the check that follows then picks the
    // exit. The other step handlers use the same order.
    if (!step->isSucceeded()) handleSWFailure();
    if (jobState_ != RDJobStateRunning) return finishSession();
    enqueueStep(operationForOpeningRasterStream(), 1,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results& r) {
                    self.operationDidOpenRasterStream(s, resultAs<ARDRasterStream>(r, 0));
                });
}

void ARDPrintJobOperation::operationDidOpenRasterStream(const std::shared_ptr<ARDOperation>& step,
                                                        const std::shared_ptr<ARDRasterStream>& stream) {
    if (jobState_ != RDJobStateRunning) return finishSession();
    if (step->isSucceeded() && stream) {
        rasterStream_ = stream;
        enqueueStep(operationForRetrievingPage(), 1,
                    [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results& r) {
                        self.operationDidRetrieveFirstPage(s, resultAs<ARDRasterPage>(r, 0));
                    });
        return;
    }
    // A stream that did not open is not counted as a job failure. The session is started again and
    // its handler tries the stream once more, as long as the job is still running.
    enqueueStep(operationForStartingSession(), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results&) {
                    self.operationDidStartSession(s);
                });
}

void ARDPrintJobOperation::operationDidRetrieveFirstPage(const std::shared_ptr<ARDOperation>& step,
                                                         const std::shared_ptr<ARDRasterPage>& page) {
    if (!step->isSucceeded()) handleSWFailure();
    // A successful step without a page means there is nothing to print. The session ends with no
    // job started, and the state stays at running, so the job counts as succeeded.
    if (jobState_ != RDJobStateRunning || !page) return finishSession();
    currentPage_ = page;
    enqueueStep(operationForStartingJobWithFirstPage(page), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results&) {
                    self.operationDidStartJob(s);
                });
}

void ARDPrintJobOperation::operationDidStartJob(const std::shared_ptr<ARDOperation>& step) {
    if (!step->isSucceeded()) handleSWFailure();
    if (jobState_ != RDJobStateRunning) return finishSession();
    startPage();
}

void ARDPrintJobOperation::operationDidStartPage(const std::shared_ptr<ARDOperation>& step) {
    if (!step->isSucceeded()) handleSWFailure();
    // A software cancel or failure still finishes the started job, under the lock. A hardware
    // cancel finishes it without the lock, and a hardware failure falls to the default, which
    // closes just the session.
    switch (jobState_) {
        case RDJobStateRunning:
            enqueueStep(operationForProcessingRasterPage(currentPage_, rasterStream_), 0,
                        [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results&) {
                            self.operationDidProcessPageRaster(s);
                        });
            return;
        case RDJobStateSWCancel:
        case RDJobStateSWFailure: return finishJob(true);
        case RDJobStateHWCancel: return finishJob(false);
        default: return finishSession();
    }
}

void ARDPrintJobOperation::operationDidProcessPageRaster(const std::shared_ptr<ARDOperation>& step) {
    if (!step->isSucceeded()) handleSWFailure();
    // Only the hardware states leave the page at this point. After a software cancel or failure
    // the begun page is still finished, and operationDidFinishPage then ends the job.
    if (jobState_ == RDJobStateHWCancel || jobState_ == RDJobStateHWFailure) return finishSession();
    enqueueStep(operationForFinishingPage(currentPage_), 0,
                [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results&) {
                    self.operationDidFinishPage(s);
                });
}

void ARDPrintJobOperation::operationDidFinishPage(const std::shared_ptr<ARDOperation>& step) {
    // Lets go of the finished page before the next one is retrieved.
    currentPage_.reset();
    if (!step->isSucceeded()) handleSWFailure();
    switch (jobState_) {
        case RDJobStateRunning:
            enqueueStep(operationForRetrievingPage(), 1,
                        [](ARDPrintJobOperation& self, const std::shared_ptr<ARDOperation>& s, const Results& r) {
                            self.operationDidRetrievePage(s, resultAs<ARDRasterPage>(r, 0));
                        });
            return;
        case RDJobStateSWCancel:
        case RDJobStateSWFailure: return finishJob(true);
        case RDJobStateHWCancel: return finishJob(false);
        default: return finishSession();
    }
}

void ARDPrintJobOperation::operationDidRetrievePage(const std::shared_ptr<ARDOperation>& step,
                                                    const std::shared_ptr<ARDRasterPage>& page) {
    if (!step->isSucceeded()) handleSWFailure();
    switch (jobState_) {
        case RDJobStateRunning:
            // Here a missing page after a successful step is the normal end of the document. With
            // a page, the loop goes back to startPage().
            if (page) {
                currentPage_ = page;
                return startPage();
            }
            return finishJob(true);
        case RDJobStateSWCancel:
        case RDJobStateSWFailure: return finishJob(true);
        case RDJobStateHWCancel: return finishJob(false);
        default: return finishSession();
    }
}

// The common end of both exits.
void ARDPrintJobOperation::operationDidFinishSession(const std::shared_ptr<ARDOperation>& step) {
    if (!step->isSucceeded()) handleSWFailure();
    if (rasterStream_) rasterStream_->close();
    stopObservingSignals();
    jobCompleting_ = true;
    // The result depends on the order of the state values: those below RDJobStateSWFailure, such
    // as running, count as success. Check this line when adding or moving a state.
    notifyAboutCompletion(jobState_ < RDJobStateSWFailure);
}

// --- State events ---

void ARDPrintJobOperation::reportAboutJobCancelling() {
    if (auto reporter = context() ? context()->statusReporter() : nullptr) reporter->reportAboutJobCancelling();
}

// The first cancel wins; a second signal finds the state changed and returns.
void ARDPrintJobOperation::handleSWCancel() {
    if (jobState_ != RDJobStateRunning || isCanceling()) return;
    // The state is set before cancelling, because the current step may complete inside that call
    // and its handler picks the next step from jobState_.
    jobState_ = RDJobStateSWCancel;
    reportAboutJobCancelling();
    cancelBeforeDate(platform::Clock::now() + platform::secondsToDuration(kRDSoftwareCancelGracePeriod));
}

void ARDPrintJobOperation::handleHWCancel() {
    if (jobState_ != RDJobStateRunning || isCanceling()) return;
    jobState_ = RDJobStateHWCancel;
    reportAboutJobCancelling();
    // No deadline is given, so the current step is left to end by itself, unlike a software cancel
    // with its grace period.
    cancel();
}

void ARDPrintJobOperation::handleSWFailure() {
    // A job that is already cancelling keeps its state, so a step that fails because it was
    // cancelled does not turn the cancel into a failure.
    if (jobState_ > RDJobStateHWCancel || isCanceling()) return;
    jobState_ = RDJobStateSWFailure;
    cancel();
}

void ARDPrintJobOperation::handleHWFailure() {
    // Does not ask isCanceling(), so a hardware failure also replaces a cancel or software failure
    // in progress and sends the next handler to finishSession().
    if (jobState_ >= RDJobStateHWFailure) return;
    jobState_ = RDJobStateHWFailure;
    cancel();
}

void ARDPrintJobOperation::signalObserver(ARDSignalObserver&, int signalNumber) {
    // SIGPIPE is observed as well but changes no state here.
    if (signalNumber == SIGTERM || signalNumber == SIGINT || signalNumber == SIGHUP) handleSWCancel();
}
