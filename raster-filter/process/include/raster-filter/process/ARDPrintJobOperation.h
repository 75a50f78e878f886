// ARDBaseFilterOperation, ARDPrintJobOperation and the job-control interface:
// the print job as one operation that runs its steps on a queue of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "raster-filter/process/ARDOperation.h"
#include "raster-filter/process/ARDOperationQueue.h"
#include "raster-filter/process/ARDRasterPage.h"
#include "raster-filter/process/ARDSignalObserver.h"

class ARDFilterContext;
class ARDRasterStream;

// Job states; a job's state never decreases, and it succeeds below RDJobStateSWFailure.
enum RDJobState : std::int32_t {
    RDJobStateRunning = 0,    // nothing has gone wrong
    RDJobStateSWCancel = 1,   // SIGTERM from the printing system (or SIGINT, SIGHUP)
    RDJobStateHWCancel = 2,   // a status event that cancels the job
    RDJobStateSWFailure = 3,  // a failed step, or the filter's own aborting state
    RDJobStateHWFailure = 4,  // a device status event that aborts the job
};

inline constexpr double kRDSoftwareCancelGracePeriod = 30.0;  // seconds to wind down after SIGTERM

// The waits of the finishing steps for device conditions. Each notify call runs the
// block at once when its condition already holds, else stores it (replacing the
// one stored); a stored block runs once, when the condition comes. Main thread.
class IRDJobControl {
public:
    using Block = std::function<void()>;
    virtual ~IRDJobControl() = default;
    virtual void notifyWhenSoftwareCancelReceivedWithBlock(Block block) = 0;
    virtual void cancelNotifyWhenSoftwareCancelReceived() = 0;
    virtual void notifyWhenHardwareCancelReceivedWithBlock(Block block) = 0;
    virtual void cancelNotifyWhenHardwareCancelReceived() = 0;
    virtual void notifyWhenJobAbortedWithBlock(Block block) = 0;
    virtual void cancelNotifyWhenJobAborted() = 0;
    virtual void notifyWhenJobBecomesUnblockedWithBlock(Block block) = 0;
    virtual void cancelNotifyWhenJobBecomesUnblocked() = 0;
    virtual void notifyWhenJobCompletedWithBlock(Block block) = 0;
    virtual void cancelNotifyWhenJobCompleted() = 0;
    virtual bool isJobBlocking() const = 0;
    virtual bool isJobAborting() const = 0;
};

// An operation of the filter: it reaches the job through its context.
class ARDBaseFilterOperation : public ARDOperation {
public:
    const std::shared_ptr<ARDFilterContext>& context() const { return context_; }
    explicit ARDBaseFilterOperation(std::shared_ptr<ARDFilterContext> context) : context_(std::move(context)) {}

private:
    std::shared_ptr<ARDFilterContext> context_;
};

// Contract:
// - Sequencing: every step's completion enqueues exactly one next step, chosen by
//   the step and the job state (table in the source); finishing the session ends
//   the job, successfully when the state is below RDJobStateSWFailure.
// - From start to completion SIGTERM, SIGINT, SIGHUP and SIGPIPE are observed (ignored by the
//   process); the first three are a software cancel, SIGPIPE does nothing.
// - A step factory that answers null counts as a failed step; when even the
//   finishing step cannot be made the job completes with failure at once.
// - Main thread only.
class ARDPrintJobOperation : public ARDBaseFilterOperation, public IRDSignalObserverDelegate {
public:
    explicit ARDPrintJobOperation(std::shared_ptr<ARDFilterContext> context);
    ~ARDPrintJobOperation() override;

    std::int32_t jobState() const { return jobState_; }
    void setJobState(std::int32_t state) { jobState_ = state; }
    const std::shared_ptr<ARDOperationQueue>& queue();
    const std::shared_ptr<ARDSignalObserver>& signalObserver();
    const std::shared_ptr<ARDRasterStream>& rasterStream() const { return rasterStream_; }
    void setRasterStream(std::shared_ptr<ARDRasterStream> stream) { rasterStream_ = std::move(stream); }
    const std::shared_ptr<ARDRasterPage>& currentPage() const { return currentPage_; }
    void setCurrentPage(std::shared_ptr<ARDRasterPage> page) { currentPage_ = std::move(page); }

    // Step factories; this class provides none but operationForRetrievingPage.
    virtual std::shared_ptr<ARDOperation> operationForStartingSession() { return nullptr; }
    virtual std::shared_ptr<ARDOperation> operationForOpeningRasterStream() { return nullptr; }
    virtual std::shared_ptr<ARDOperation> operationForStartingJobWithFirstPage(const std::shared_ptr<ARDRasterPage>&) {
        return nullptr;
    }
    virtual std::shared_ptr<ARDOperation> operationForStartingPage(const std::shared_ptr<ARDRasterPage>&) {
        return nullptr;
    }
    virtual std::shared_ptr<ARDOperation> operationForProcessingRasterPage(const std::shared_ptr<ARDRasterPage>&,
                                                                           const std::shared_ptr<ARDRasterStream>&) {
        return nullptr;
    }
    virtual std::shared_ptr<ARDOperation> operationForFinishingPage(const std::shared_ptr<ARDRasterPage>&) {
        return nullptr;
    }
    virtual std::shared_ptr<ARDOperation> operationForFinishingJob() { return nullptr; }
    virtual std::shared_ptr<ARDOperation> operationForFinishingSession() { return nullptr; }
    virtual std::shared_ptr<ARDOperation> operationForRetrievingPage();

    // Step completions.
    void operationDidStartSession(const std::shared_ptr<ARDOperation>& step);
    void operationDidOpenRasterStream(const std::shared_ptr<ARDOperation>& step,
                                      const std::shared_ptr<ARDRasterStream>& stream);
    void operationDidRetrieveFirstPage(const std::shared_ptr<ARDOperation>& step,
                                       const std::shared_ptr<ARDRasterPage>& page);
    void operationDidStartJob(const std::shared_ptr<ARDOperation>& step);
    void operationDidStartPage(const std::shared_ptr<ARDOperation>& step);
    void operationDidProcessPageRaster(const std::shared_ptr<ARDOperation>& step);
    void operationDidFinishPage(const std::shared_ptr<ARDOperation>& step);
    void operationDidRetrievePage(const std::shared_ptr<ARDOperation>& step, const std::shared_ptr<ARDRasterPage>& page);
    void operationDidFinishSession(const std::shared_ptr<ARDOperation>& step);

    // State events.
    virtual void handleSWCancel();
    virtual void handleHWCancel();
    void handleSWFailure();
    void handleHWFailure();

    void signalObserver(ARDSignalObserver& observer, int signalNumber) override;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void start() override;
    void cleanup() override;
    void cancelBeforeDate(platform::TimePoint deadline) override;
    std::string description() const override { return "ARDPrintJobOperation"; }

protected:
    // The printing system hears that the job is being cancelled.
    virtual void reportAboutJobCancelling();

private:
    using Action = std::function<void(ARDPrintJobOperation&, const std::shared_ptr<ARDOperation>&,
                                      const ARDOperation::Results&)>;
    void enqueueStep(std::shared_ptr<ARDOperation> step, std::size_t resultCount, Action action);
    void finishSession();
    void finishJob(bool lock);
    void startPage();
    void stopObservingSignals();

    std::int32_t jobState_ = RDJobStateRunning;
    std::shared_ptr<ARDOperationQueue> queue_;
    std::shared_ptr<ARDSignalObserver> signalObserver_;
    std::shared_ptr<ARDRasterStream> rasterStream_;
    std::shared_ptr<ARDRasterPage> currentPage_;
    bool jobCompleting_ = false;
};
