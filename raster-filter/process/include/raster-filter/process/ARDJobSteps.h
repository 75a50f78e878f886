// The steps of a print job: start session, the raster-stream operation, start job,
// start page, consume raster, finish page, finish job and finish session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Timer.h"
#include "raster-filter/process/ARDCommandArbitrator.h"
#include "raster-filter/process/ARDJobSpooler.h"
#include "raster-filter/process/ARDPrintJobOperation.h"
#include "raster-filter/process/ARDRasterStream.h"

class ARDFilterChain;

inline constexpr double kRDKeepAliveInterval = 30.0;  // seconds
inline constexpr std::string_view kRDDeviceConfigurationKey = "device-configuration";
// How long starting a job waits for the device's first status when errors must be
// resolved first and the device has not answered yet.
inline constexpr double kRDFirstStatusWaitInterval = 10.0;  // seconds

// Every step runs once on the job's queue, on the main run loop, and completes once;
// a step that cannot go on completes with failure. Arbitrator, renderer, status
// objects and chain are optional: a call on a missing one is skipped, and a
// completion that would have come from it runs at once.

// Opens the device session, begins the rendering session and launches the chain.
class ARDStartSessionOperation : public ARDBaseFilterOperation {
public:
    [[nodiscard]] static std::shared_ptr<ARDStartSessionOperation> operationWithContext(
        const std::shared_ptr<ARDFilterContext>& context);
    using ARDBaseFilterOperation::ARDBaseFilterOperation;
    void start() override;
    bool setUpFilterContext();
    bool openSession();
    void postOpenSession();
    void beginRenderingSession();
    bool runFilterChainIncludingPDFPreFilter(bool withPreFilter);
    std::shared_ptr<ARDFilterChain> filterChainByAddingPDFPreFilter(bool withPreFilter);
    void closeSessionWithCompletionBlock(std::function<void()> completion);
    void updateJobSettingsWithDeviceInfo(const platform::Dictionary& info);
    // A cancel while the job input is being spooled stops the spooling, removes the
    // file and ends the step.
    void cancelBeforeDate(platform::TimePoint deadline) override;
    void cleanup() override;
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    std::string description() const override { return "ARDStartSessionOperation"; }

private:
    // The PDF pre-filter that will run, when it needs the job input spooled first.
    bool isSpoolingNeeded();
    void spoolDidFinish(const std::optional<std::string>& path, const platform::Error& error);
    void launchFilterChain(bool withPreFilter);
    void failAfterClosingSession();

    std::shared_ptr<ARDJobSpooler> spooler_;  // while the job input is being spooled
    std::shared_ptr<platform::RunLoop> loop_;   // where the step is scheduled
    std::string mode_;
};

// Opens the raster stream or retrieves its next page; completes with the stream or
// the page (none at the end of the data) as its result.
class ARDRasterStreamOperation : public ARDOperation, public IRDRasterStreamDelegate {
public:
    enum class Action { Open, RetrievePage };
    [[nodiscard]] static std::shared_ptr<ARDRasterStreamOperation> operationForOpeningStream(
        const std::shared_ptr<ARDRasterStream>& stream);
    [[nodiscard]] static std::shared_ptr<ARDRasterStreamOperation> operationForRetrievingPageFromStream(
        const std::shared_ptr<ARDRasterStream>& stream);
    ARDRasterStreamOperation(std::shared_ptr<ARDRasterStream> stream, Action action)
        : stream_(std::move(stream)), action_(action) {}

    const std::shared_ptr<ARDRasterStream>& stream() const { return stream_; }
    Action action() const { return action_; }
    // Asked at the end of the data: true makes the step fail (the rasterizer failed).
    void setEndOfDataFailureCheck(std::function<bool()> check) { endOfDataFailed_ = std::move(check); }
    // Told why the stream gave no page when its data is broken (a refused or cut header).
    void setPageErrorReport(std::function<void(const platform::Error&)> report) { pageErrorReport_ = std::move(report); }

    void rasterStreamDidOpen(ARDRasterStream& stream) override;
    void rasterStreamDidNotOpen(ARDRasterStream& stream, const platform::Error& error) override;
    void rasterStreamDidRetrievePage(ARDRasterStream& stream, const std::shared_ptr<ARDRasterPage>& page) override;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void start() override;
    void cleanup() override;
    void cancelBeforeDate(platform::TimePoint deadline) override;
    std::string description() const override { return "ARDRasterStreamOperation"; }

private:
    std::shared_ptr<ARDRasterStream> stream_;
    Action action_;
    bool isDelegate_ = false;
    std::function<bool()> endOfDataFailed_;
    std::function<void(const platform::Error&)> pageErrorReport_;
};

// Begins the job in the renderer, once the device lets it start.
class ARDStartJobOperation : public ARDBaseFilterOperation {
public:
    [[nodiscard]] static std::shared_ptr<ARDStartJobOperation> operationWithPage(
        const std::shared_ptr<ARDRasterPage>& page, const std::shared_ptr<ARDFilterContext>& context,
        const std::shared_ptr<IRDJobControl>& jobControl);
    ARDStartJobOperation(std::shared_ptr<ARDRasterPage> page, std::shared_ptr<ARDFilterContext> context,
                         std::shared_ptr<IRDJobControl> jobControl)
        : ARDBaseFilterOperation(std::move(context)), page_(std::move(page)), jobControl_(std::move(jobControl)) {}
    void start() override;
    void startJob();
    // The bounded wait for a first status (kRDFirstStatusWaitInterval); for tests.
    static void setFirstStatusWaitInterval(double seconds);
    void cleanup() override;
    void cancelBeforeDate(platform::TimePoint deadline) override;
    std::string description() const override { return "ARDStartJobOperation"; }

private:
    void firstStatusWaitDidEnd();
    std::shared_ptr<ARDRasterPage> page_;
    std::shared_ptr<IRDJobControl> jobControl_;
    std::shared_ptr<platform::Timer> firstStatusTimer_;
};

// Begins a page in the renderer.
class ARDStartPageOperation : public ARDBaseFilterOperation {
public:
    [[nodiscard]] static std::shared_ptr<ARDStartPageOperation> operationWithPage(
        const std::shared_ptr<ARDRasterPage>& page, const std::shared_ptr<ARDFilterContext>& context);
    ARDStartPageOperation(std::shared_ptr<ARDRasterPage> page, std::shared_ptr<ARDFilterContext> context)
        : ARDBaseFilterOperation(std::move(context)), page_(std::move(page)) {}
    void start() override;
    std::string description() const override { return "ARDStartPageOperation"; }

private:
    std::shared_ptr<ARDRasterPage> page_;
};

// Moves a page's bands from the stream into the renderer while the arbitrator has room.
class ARDConsumeRasterOperation : public ARDBaseFilterOperation,
                                  public IRDRasterStreamDelegate,
                                  public IRDCommandArbitratorObserver {
public:
    [[nodiscard]] static std::shared_ptr<ARDConsumeRasterOperation> operationWithStream(
        const std::shared_ptr<ARDRasterStream>& stream, const std::shared_ptr<ARDFilterContext>& context);
    ARDConsumeRasterOperation(std::shared_ptr<ARDRasterStream> stream, std::shared_ptr<ARDFilterContext> context)
        : ARDBaseFilterOperation(std::move(context)), stream_(std::move(stream)) {}

    void rasterStreamHasMoreRasterData(ARDRasterStream& stream) override;
    void commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator& arbitrator) override;
    void commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator, const platform::Error& error) override;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void start() override;
    void cleanup() override;
    void cancelBeforeDate(platform::TimePoint deadline) override;
    std::string description() const override { return "ARDConsumeRasterOperation"; }

private:
    void waitForMoreData();
    std::shared_ptr<ARDRasterStream> stream_;
    bool isDelegate_ = false;
    bool observing_ = false;
};

// Flushes the page's commands, then ends the page in the renderer.
class ARDFinishPageOperation : public ARDBaseFilterOperation, public IRDCommandArbitratorObserver {
public:
    [[nodiscard]] static std::shared_ptr<ARDFinishPageOperation> operationWithContext(
        const std::shared_ptr<ARDFilterContext>& context);
    using ARDBaseFilterOperation::ARDBaseFilterOperation;
    void commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator& arbitrator) override;
    void commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator, const platform::Error& error) override;
    void start() override;
    void cleanup() override;
    std::string description() const override { return "ARDFinishPageOperation"; }

private:
    bool observing_ = false;
};

// Closes the session, closes a network backend's input, waits until the device has
// completed the job, and saves what was learnt about the device.
class ARDFinishSessionOperation : public ARDBaseFilterOperation, public IRDCommandArbitratorObserver {
public:
    [[nodiscard]] static std::shared_ptr<ARDFinishSessionOperation> operationWithContext(
        const std::shared_ptr<ARDFilterContext>& context, const std::shared_ptr<IRDJobControl>& jobControl);
    ARDFinishSessionOperation(std::shared_ptr<ARDFilterContext> context, std::shared_ptr<IRDJobControl> jobControl)
        : ARDBaseFilterOperation(std::move(context)), jobControl_(std::move(jobControl)) {}

    void start() override;
    void finishSendingCommands();
    void closeBackend();
    void waitJobCompletion();
    void finishDeviceCommunicationAndFilterChain();
    void updateDeviceInfoStorage();
    void commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator, const platform::Error& error) override;
    void cleanup() override;
    bool commandArbitratorFailed() const { return commandArbitratorFailed_; }
    bool isWaitingForJobCompletion() const { return static_cast<bool>(jobCompletionWaitingTimer_); }
    std::string description() const override { return "ARDFinishSessionOperation"; }

    // True for the URIs of network backends, which must see the end of the data.
    static bool isNetworkBackendURI(std::string_view uri);

protected:
    void startFinishingSession();
    void stopWaiting();
    void observeArbitrator();
    void stopObservingArbitrator();
    bool commandArbitratorFailed_ = false;
    bool observing_ = false;

private:
    std::shared_ptr<IRDJobControl> jobControl_;
    std::shared_ptr<platform::Timer> jobCompletionWaitingTimer_;
    bool finished_ = false;
};

// Ends the job in the renderer, flushes, then finishes the session.
class ARDFinishJobOperation : public ARDFinishSessionOperation {
public:
    [[nodiscard]] static std::shared_ptr<ARDFinishJobOperation> operationWithContext(
        const std::shared_ptr<ARDFilterContext>& context, const std::shared_ptr<IRDJobControl>& jobControl);
    using ARDFinishSessionOperation::ARDFinishSessionOperation;
    void start() override;
    void commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator& arbitrator) override;
    void commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator, const platform::Error& error) override;
    std::string description() const override { return "ARDFinishJobOperation"; }

private:
    void flushDone();
    bool flushing_ = false;
};
