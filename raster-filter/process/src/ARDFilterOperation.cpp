// ARDFilterOperation: the steps of this filter, device-side cancellation and the job control.
#include "raster-filter/process/ARDFilterOperation.h"


#include <chrono>

#include "outside/driver-core/ComOrvaneTLCUPSLog.h"
#include "outside/driver-core/ComOrvaneTLFileHandle.h"
#include "raster-filter/process/ARDFilterChain.h"
#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDJobSteps.h"
#include "raster-filter/process/ARDPrinterInfo.h"
#include "raster-filter/process/ARDRenderer.h"
#include "raster-filter/process/ARDStatusInfoMonitor.h"
#include "raster-filter/process/ATLCSDeviceInfoStorageRDFilterContextExtension.h"

// Supplies the steps of a print job as operations over one shared context, and turns device events
// into job state changes and cancellation. start() registers the object with the command
// arbitrator and the status reporter, and cleanup() undoes this. Reported events update the job
// state first and then release the blocks that callers stored through the notifyWhen methods.
// Cancelling first quiets the renderer and the arbitrator, then records a time stamp if the job
// state calls for one, and finally runs the base class's cancellation. Without a context no
// operation is created.
std::shared_ptr<ARDFilterOperation> ARDFilterOperation::operationWithContext(
    const std::shared_ptr<ARDFilterContext>& context) {
    if (!context) return nullptr;
    return ARDOperation::operation<ARDFilterOperation>(context);
}

// Needs an object already owned by a shared_ptr, so it cannot be used from a constructor.
std::shared_ptr<ARDFilterOperation> ARDFilterOperation::self() {
    return std::static_pointer_cast<ARDFilterOperation>(shared_from_this());
}

// --- Steps ---

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForStartingSession() {
    return ARDStartSessionOperation::operationWithContext(context());
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForOpeningRasterStream() {
    const auto& chain = context()->filterChain();
    // Without a chain that has an open output there is nothing to read, and the caller gets a null
    // step.
    if (!chain || chain->outputHandle() < 0) return nullptr;
    // The chain keeps the pipe; the stream only reads it.
    auto stream = ARDRasterStream::streamWithFileHandle(
        ComOrvaneTLFileHandle::handleWithDescriptor(chain->outputHandle(), false));
    return ARDRasterStreamOperation::operationForOpeningStream(stream);
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForRetrievingPage() {
    auto step = ARDRasterStreamOperation::operationForRetrievingPageFromStream(rasterStream());
    if (!step) return nullptr;
    // The check is stored in the step, so it holds the context weakly and does not prolong its
    // life; once the context is gone it reports no failure.
    std::weak_ptr<ARDFilterContext> weak = context();
    step->setEndOfDataFailureCheck([weak] {
        auto context = weak.lock();
        const auto chain = context ? context->filterChain() : nullptr;
        if (!chain) return false;
        // The data ended: the children are ending too; give them a moment to be collected.
        for (const auto& task : chain->tasks())
            if (task->isLaunched()) task->waitForExit(std::chrono::seconds(5));
        if (!chain->anyTaskFailed()) return false;
        for (const auto& task : chain->tasks())
            if (task->hasExited() && !task->terminatedByUs() && task->terminationStatus() != 0)
                ComOrvaneTLCUPSLog("ERROR: ", "%s ended with status %d before the job's raster was complete",
                                   task->launchPath().c_str(), task->terminationStatus());
        return true;
    });
    step->setPageErrorReport([](const platform::Error& error) {
        ComOrvaneTLCUPSLog("ERROR: ", "%s", error.localizedDescription().c_str());
    });
    return step;
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForStartingJobWithFirstPage(
    const std::shared_ptr<ARDRasterPage>& page) {
    return ARDStartJobOperation::operationWithPage(page, context(), self());
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForStartingPage(const std::shared_ptr<ARDRasterPage>& page) {
    return ARDStartPageOperation::operationWithPage(page, context());
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForProcessingRasterPage(
    const std::shared_ptr<ARDRasterPage>&, const std::shared_ptr<ARDRasterStream>& stream) {
    return ARDConsumeRasterOperation::operationWithStream(stream, context());
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForFinishingPage(const std::shared_ptr<ARDRasterPage>&) {
    return ARDFinishPageOperation::operationWithContext(context());
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForFinishingJob() {
    return ARDFinishJobOperation::operationWithContext(context(), self());
}

std::shared_ptr<ARDOperation> ARDFilterOperation::operationForFinishingSession() {
    return ARDFinishSessionOperation::operationWithContext(context(), self());
}

// --- Scheduling, start, completion ---

void ARDFilterOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    ARDPrintJobOperation::scheduleInRunLoop(loop, mode);
    if (auto monitor = context()->statusInfoMonitor()) monitor->scheduleInRunLoop(loop, mode);
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->scheduleInRunLoop(loop, mode);
}

void ARDFilterOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    // Undoes scheduleInRunLoop() in reverse order, with the base class last.
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->removeFromRunLoop(loop, mode);
    if (auto monitor = context()->statusInfoMonitor()) monitor->removeFromRunLoop(loop, mode);
    ARDPrintJobOperation::removeFromRunLoop(loop, mode);
}

void ARDFilterOperation::start() {
    // Both registrations come before the base class starts, so events raised during the start
    // already reach this object.
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->addObserver(self());
    if (auto reporter = context()->statusReporter()) reporter->setDelegate(self());
    ARDPrintJobOperation::start();
}

void ARDFilterOperation::cleanup() {
    if (auto monitor = context()->statusInfoMonitor()) monitor->stopMonitoring();
    if (const auto& chain = context()->filterChain()) chain->terminate();
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->removeObserver(this);
    if (auto reporter = context()->statusReporter()) reporter->setDelegate({});
    // Dropping the blocks releases whatever they captured and keeps them from running after the
    // job is over.
    softwareCancelEventBlock_ = {};
    hardwareCancelEventBlock_ = {};
    unblockedStateEventBlock_ = {};
    jobAbortionEventBlock_ = {};
    jobCompletionEventBlock_ = {};
    ARDPrintJobOperation::cleanup();
}

// --- Cancellation ---

void ARDFilterOperation::cancelBeforeDate(platform::TimePoint deadline) {
    // The job may complete while the abnormal termination is under way, so completion is checked
    // here and again in the block.
    if (isCompleted()) return;
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    terminateAbnormallyWithCompletionBlock([weak, deadline] {
        auto self = std::static_pointer_cast<ARDFilterOperation>(weak.lock());
        if (!self || self->isCompleted()) return;
        self->saveCancelTimeStamp();
        // The qualified name picks the base class's version; a plain call would come back to this
        // method and start the termination over.
        self->ARDPrintJobOperation::cancelBeforeDate(deadline);
    });
}

void ARDFilterOperation::saveCancelTimeStamp() {
    auto info = context()->printerInfo();
    const bool softwareSaving = info && info->isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling();
    const std::int32_t state = jobState();
    // A hardware cancel is recorded whatever the printer info says. A software cancel or a
    // hardware failure is recorded only if the printer info asks for software saving, and other
    // states leave the storage untouched.
    if (!(state == RDJobStateHWCancel || ((state == RDJobStateSWCancel || state == RDJobStateHWFailure) && softwareSaving)))
        return;
    auto storage = context()->deviceInfoStorage();
    if (!storage) return;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The stored value counts seconds from a later epoch than the system clock: with an offset of
    // 1000, a clock reading of 1500 is stored as 500.
    setTimeStampForLastCanceledJob(*storage, now - kRDAbsoluteTimeIntervalSince1970);
}

void ARDFilterOperation::terminateAbnormallyWithCompletionBlock(std::function<void()> completion) {
    auto info = context()->printerInfo();
    // Missing printer info is read in two ways: communication in the error state counts as
    // unsupported here, while in the suspended state below it counts as supported. A blocking job
    // without info therefore has its session closed.
    const bool errorStateUsable = info && info->isCommunicationSupportedForErrorState();
    const bool unusable = isJobAborting() || (!errorStateUsable && isJobBlocking());
    const bool closeSession = jobState() == RDJobStateHWFailure || unusable;
    auto arbitrator = context()->commandArbitrator();
    const bool suspendedUsable = !info || info->isCommunicationSupportedForSuspendedState();
    // Commands are discarded if the device can still talk while suspended, or if the session is to
    // be closed anyway.
    if (arbitrator && (suspendedUsable || closeSession)) arbitrator->startDiscardingCommands();
    if (auto renderer = context()->renderer()) renderer->cancelJob();
    // No arbitrator: nothing to confirm, nothing to close.
    if (!arbitrator) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<ARDCommandArbitrator> weakArbitrator = arbitrator;
    // The arbitrator is captured weakly because it is handed this block and would otherwise keep
    // itself alive through it. If it is gone by the time the block runs, the completion is called
    // directly, so the cancellation still goes on.
    arbitrator->markForPrintJobCancelingWithCompletionBlock([weakArbitrator, closeSession, completion] {
        auto a = weakArbitrator.lock();
        if (closeSession && a)
            a->closeSessionWithCompletionBlock(completion);
        else if (completion)
            completion();
    });
}

void ARDFilterOperation::take(Block& slot) {
    // The slot is emptied before the call, so a block runs at most once and may store a successor
    // in the same slot without losing it.
    Block block = std::move(slot);
    slot = {};
    if (block) block();
}

void ARDFilterOperation::handleSWCancel() {
    ARDPrintJobOperation::handleSWCancel();
    // The flag is set before the block is taken and stays set, so a block registered during or
    // after this call runs at once.
    alreadySWCanceled_ = true;
    take(softwareCancelEventBlock_);
}

void ARDFilterOperation::handleHWCancel() {
    ARDPrintJobOperation::handleHWCancel();
    alreadyHWCanceled_ = true;
    take(hardwareCancelEventBlock_);
}

// --- Events ---

void ARDFilterOperation::statusReporterDidReportEvent(ARDStatusReporter&,
                                                      const std::shared_ptr<const ARDStatusEvent>& event) {
    if (isCompleted()) return;
    // A block run below may drop the last outside reference, so this one keeps the object alive
    // until the method returns.
    auto keep = self();
    lastEvent_ = event;
    // Abort is tested before cancel, so an event that says both counts as a failure: a software
    // one if it describes the filter, otherwise a hardware one.
    if (event && event->abortsJob()) {
        if (event->representsFilterState())
            handleSWFailure();
        else
            handleHWFailure();
    } else if (event && event->cancelsJob()) {
        handleHWCancel();
    }
    // These tests follow the handlers because they must see the updated state. One event can
    // release several blocks, and a null event still reaches the tests.
    if (jobAbortionEventBlock_ && isJobAborting()) take(jobAbortionEventBlock_);
    if (unblockedStateEventBlock_ && !isJobBlocking()) take(unblockedStateEventBlock_);
    if (jobCompletionEventBlock_ && isJobCompleted()) take(jobCompletionEventBlock_);
}

void ARDFilterOperation::commandArbitratorDidFailWithError(ARDCommandArbitrator&, const platform::Error& error) {
    if (auto reporter = context()->statusReporter()) reporter->reportError(error);
}

// --- Job control ---

void ARDFilterOperation::notifyWhenSoftwareCancelReceivedWithBlock(Block block) {
    // Each kind of event has one slot: a new block replaces the waiting one, and an empty block
    // clears it.
    if (alreadySWCanceled_ && block) return block();
    softwareCancelEventBlock_ = std::move(block);
}

void ARDFilterOperation::notifyWhenHardwareCancelReceivedWithBlock(Block block) {
    if (alreadyHWCanceled_ && block) return block();
    hardwareCancelEventBlock_ = std::move(block);
}

void ARDFilterOperation::notifyWhenJobAbortedWithBlock(Block block) {
    if (isJobAborting() && block) return block();
    jobAbortionEventBlock_ = std::move(block);
}

void ARDFilterOperation::notifyWhenJobBecomesUnblockedWithBlock(Block block) {
    // Before any status is available, "not blocking" proves nothing, so the block waits for an
    // event.
    if (isStatusAvailable() && !isJobBlocking() && block) return block();
    unblockedStateEventBlock_ = std::move(block);
}

void ARDFilterOperation::notifyWhenJobCompletedWithBlock(Block block) {
    if (isJobCompleted() && block) return block();
    jobCompletionEventBlock_ = std::move(block);
}
