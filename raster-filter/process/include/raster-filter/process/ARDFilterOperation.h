// ARDFilterOperation: the print job of this filter: its steps, its listening to the
// arbitrator and the status reporter, and the waits of the finishing steps.
#pragma once

#include <memory>

#include "raster-filter/process/ARDCommandArbitrator.h"
#include "raster-filter/process/ARDPrintJobOperation.h"
#include "raster-filter/process/ARDStatusReporter.h"

// Seconds between 1970-01-01 and 2001-01-01 (UTC), for absolute times.
inline constexpr double kRDAbsoluteTimeIntervalSince1970 = 978307200.0;

// Contract:
// - Scheduling makes the context's objects (device status, reporter, device
//   information, renderer, arbitrator, monitor) and schedules the monitor and the
//   arbitrator with the operation; every use of an optional object is guarded.
// - A cancellation first winds the device side down (discard, cancel the renderer,
//   mark the job, close the session when the device is unusable); a missing
//   arbitrator counts as having confirmed at once.
// - Completion stops the monitor and ends the filter chain. Main thread only.
class ARDFilterOperation : public ARDPrintJobOperation,
                           public IRDCommandArbitratorObserver,
                           public IRDStatusReporterDelegate,
                           public IRDJobControl {
public:
    [[nodiscard]] static std::shared_ptr<ARDFilterOperation> operationWithContext(
        const std::shared_ptr<ARDFilterContext>& context);
    explicit ARDFilterOperation(std::shared_ptr<ARDFilterContext> context) : ARDPrintJobOperation(std::move(context)) {}

    // Steps.
    std::shared_ptr<ARDOperation> operationForStartingSession() override;
    std::shared_ptr<ARDOperation> operationForOpeningRasterStream() override;
    std::shared_ptr<ARDOperation> operationForStartingJobWithFirstPage(const std::shared_ptr<ARDRasterPage>& page) override;
    std::shared_ptr<ARDOperation> operationForStartingPage(const std::shared_ptr<ARDRasterPage>& page) override;
    std::shared_ptr<ARDOperation> operationForProcessingRasterPage(const std::shared_ptr<ARDRasterPage>& page,
                                                                   const std::shared_ptr<ARDRasterStream>& stream) override;
    std::shared_ptr<ARDOperation> operationForFinishingPage(const std::shared_ptr<ARDRasterPage>& page) override;
    std::shared_ptr<ARDOperation> operationForFinishingJob() override;
    std::shared_ptr<ARDOperation> operationForFinishingSession() override;
    std::shared_ptr<ARDOperation> operationForRetrievingPage() override;

    // IRDJobControl.
    void notifyWhenSoftwareCancelReceivedWithBlock(Block block) override;
    void cancelNotifyWhenSoftwareCancelReceived() override { softwareCancelEventBlock_ = {}; }
    void notifyWhenHardwareCancelReceivedWithBlock(Block block) override;
    void cancelNotifyWhenHardwareCancelReceived() override { hardwareCancelEventBlock_ = {}; }
    void notifyWhenJobAbortedWithBlock(Block block) override;
    void cancelNotifyWhenJobAborted() override { jobAbortionEventBlock_ = {}; }
    void notifyWhenJobBecomesUnblockedWithBlock(Block block) override;
    void cancelNotifyWhenJobBecomesUnblocked() override { unblockedStateEventBlock_ = {}; }
    void notifyWhenJobCompletedWithBlock(Block block) override;
    void cancelNotifyWhenJobCompleted() override { jobCompletionEventBlock_ = {}; }
    bool isJobBlocking() const override { return lastEvent_ && lastEvent_->blocksJob(); }
    bool isJobAborting() const override { return lastEvent_ && lastEvent_->abortsJob(); }
    bool isStatusAvailable() const { return static_cast<bool>(lastEvent_); }
    bool isJobCompleted() const { return lastEvent_ && lastEvent_->completesJob(); }

    const std::shared_ptr<const ARDStatusEvent>& lastEvent() const { return lastEvent_; }
    void setLastEvent(std::shared_ptr<const ARDStatusEvent> event) { lastEvent_ = std::move(event); }
    bool alreadySWCanceled() const { return alreadySWCanceled_; }
    bool alreadyHWCanceled() const { return alreadyHWCanceled_; }

    // IRDStatusReporterDelegate.
    void statusReporterDidReportEvent(ARDStatusReporter& reporter,
                                      const std::shared_ptr<const ARDStatusEvent>& event) override;
    // IRDCommandArbitratorObserver.
    void commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator, const platform::Error& error) override;
    bool representsPrintJobCanceledBySoftware() const override { return jobState() == RDJobStateSWCancel; }

    // Winds the device side down; completion runs once the arbitrator has confirmed.
    void terminateAbnormallyWithCompletionBlock(std::function<void()> completion);

    void handleSWCancel() override;
    void handleHWCancel() override;
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void start() override;
    void cleanup() override;
    void cancelBeforeDate(platform::TimePoint deadline) override;
    std::string description() const override { return "ARDFilterOperation"; }

private:
    std::shared_ptr<ARDFilterOperation> self();
    void saveCancelTimeStamp();
    static void take(Block& slot);

    std::shared_ptr<const ARDStatusEvent> lastEvent_;
    bool alreadySWCanceled_ = false;
    bool alreadyHWCanceled_ = false;
    Block softwareCancelEventBlock_;
    Block hardwareCancelEventBlock_;
    Block unblockedStateEventBlock_;
    Block jobAbortionEventBlock_;
    Block jobCompletionEventBlock_;
};
