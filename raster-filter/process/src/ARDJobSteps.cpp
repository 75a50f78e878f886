// The job steps.
#include "raster-filter/process/ARDJobSteps.h"

#include <fcntl.h>
#include <unistd.h>

#include "outside/driver-core/ATLPPDUpdatingManager.h"
#include "outside/driver-core/ComOrvaneTLCUPSLog.h"
#include "outside/driver-core/ComOrvaneTLFileHandle.h"
#include "outside/driver-core/TLCSNames.h"
#include "outside/driver-core/ComOrvaneTLJSNames.h"
#include "raster-filter/process/ARDDeviceInfo.h"
#include "raster-filter/process/ARDFilterChain.h"
#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDJobSettings.h"
#include "raster-filter/process/ARDPrinterInfo.h"
#include "raster-filter/process/ARDRenderer.h"
#include "raster-filter/process/ARDStatusInfoMonitor.h"
#include "raster-filter/process/ARDStatusReporter.h"

namespace {

// Runs a print job as a series of asynchronous steps, from opening the device session, through
// reading and rendering raster pages, to closing the session. A step's start() either completes it
// or leaves a callback with the command arbitrator, the raster stream, the job control or a timer,
// and the step ends through notifyAboutCompletion(). The steps share the renderer, arbitrator,
// settings and filter chain through the filter context. The device session opens before the filter
// chain is launched and closes before the chain is terminated at the end. Blocks hold weak
// references to their step, because a cancel may end it first.
double firstStatusWaitInterval = kRDFirstStatusWaitInterval;

// The cast is unchecked, so T must be the operation's own class or one of its bases. The
// finish-job step, for example, is registered through observeArbitrator() as its base,
// ARDFinishSessionOperation.
template <class T>
std::shared_ptr<T> selfAs(ARDOperation& op) {
    return std::static_pointer_cast<T>(op.shared_from_this());
}

}  // namespace

// --- Start session ---

std::shared_ptr<ARDStartSessionOperation> ARDStartSessionOperation::operationWithContext(
    const std::shared_ptr<ARDFilterContext>& context) {
    if (!context) return nullptr;
    return ARDOperation::operation<ARDStartSessionOperation>(context);
}

// A true result means that the step has completed already or that a callback will complete it.
// Only false is turned into a failure here, so setUpFilterContext() must not notify and also
// return false.
void ARDStartSessionOperation::start() {
    if (!setUpFilterContext()) notifyAboutCompletion(false);
}

// The chain in the context tells which attempt this is. No chain means a fresh start, which opens
// the session. A chain with the pre-filter means a second try without it. A chain without the
// pre-filter leaves nothing else to try, so the step fails.
bool ARDStartSessionOperation::setUpFilterContext() {
    const auto& chain = context()->filterChain();
    if (chain && !chain->containsPDFPrefilter()) return false;
    if (chain) {
        // The stream did not open behind the pre-filter: the device session is open
        // already, so only the chain is rebuilt, without the pre-filter.
        chain->terminate();
        auto arbitrator = context()->commandArbitrator();
        // The second try does not go through openSession(), so it depends on the session still
        // being open.
        if (!arbitrator || !arbitrator->hasOpenedSession()) return false;
        if (runFilterChainIncludingPDFPreFilter(false)) {
            notifyAboutCompletion(true);
        } else {
            std::weak_ptr<ARDOperation> weak = weak_from_this();
            closeSessionWithCompletionBlock([weak] {
                if (auto self = weak.lock()) self->notifyAboutCompletion(false);
            });
        }
        return true;
    }
    return openSession();
}

// Checks everything before the connection is opened. Missing printer info or job settings is
// reported as software corruption, and invalid settings are reported with their own error. A
// missing renderer, a missing arbitrator or a session that is already open fails the step without
// an error report.
bool ARDStartSessionOperation::openSession() {
    auto reporter = context()->statusReporter();
    if (!context()->printerInfo() || !context()->jobSettings()) {
        if (reporter) reporter->reportAboutSoftwareCorruption();
        return false;
    }
    if (!context()->renderer()) return false;
    if (std::optional<platform::Error> invalid = context()->jobSettings()->validationError()) {
        if (reporter) reporter->reportError(*invalid);
        return false;
    }
    if (reporter) reporter->reportAboutOpeningConnection();
    auto arbitrator = context()->commandArbitrator();
    if (!arbitrator || arbitrator->hasOpenedSession()) return false;
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    arbitrator->openSessionWithParameters(context()->sessionParameters(), [weak] {
        if (auto self = std::static_pointer_cast<ARDStartSessionOperation>(weak.lock())) self->postOpenSession();
    });
    return true;
}

// The callback carries no result, so the arbitrator is asked whether the session really opened.
// From here on a failure has to close the session before the step completes.
void ARDStartSessionOperation::postOpenSession() {
    if (isCompleted()) return;
    auto arbitrator = context()->commandArbitrator();
    if (!arbitrator || !arbitrator->hasOpenedSession()) return notifyAboutCompletion(false);
    beginRenderingSession();
    const auto& chain = context()->filterChain();
    const bool withPreFilter = !chain || !chain->containsPDFPrefilter();
    if (withPreFilter && isSpoolingNeeded()) {
        // Spooled on the run loop, so a cancel (SIGTERM) stops it at once.
        spooler_ = ARDJobSpooler::spoolerWithDescriptor(context()->environment()->inputFileDescriptor());
        std::weak_ptr<ARDOperation> weak = weak_from_this();
        platform::Error error;
        if (spooler_ && loop_ &&
            spooler_->start(loop_, mode_,
                            [weak](std::optional<std::string> path, const platform::Error& failure) {
                                auto self = std::static_pointer_cast<ARDStartSessionOperation>(weak.lock());
                                if (self) self->spoolDidFinish(path, failure);
                            },
                            &error))
            return;
        // Reached when there is no input descriptor, no run loop or when start() refused. The
        // error may be unset in the first two cases, hence the fallback text in the log.
        spooler_.reset();
        ComOrvaneTLCUPSLog("ERROR: ", "Cannot spool the job: %s",
                           error ? error.localizedDescription().c_str() : "no job input");
        return failAfterClosingSession();
    }
    launchFilterChain(withPreFilter);
}

// Both the direct and the spooled path end here.
void ARDStartSessionOperation::launchFilterChain(bool withPreFilter) {
    if (runFilterChainIncludingPDFPreFilter(withPreFilter)) return notifyAboutCompletion(true);
    failAfterClosingSession();
}

// The failure is reported from the close callback, so whoever waits for this step sees it end
// after the close, not during it.
void ARDStartSessionOperation::failAfterClosingSession() {
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    closeSessionWithCompletionBlock([weak] {
        if (auto self = weak.lock()) self->notifyAboutCompletion(false);
    });
}

// Spooling is needed when the job comes in on the input descriptor and an executable pre-filter is
// going to run. A job that already has a file is used as it is. The pre-filter conditions match
// those in filterChainByAddingPDFPreFilter(), so a job is not spooled for a pre-filter that would
// then be left out.
bool ARDStartSessionOperation::isSpoolingNeeded() {
    auto& environment = *context()->environment();
    if (!environment.CUPSOptions() || jobFilePath(environment)) return false;
    std::optional<std::string> preFilter = PDFPreFilterPath(environment);
    return preFilter && ::access(preFilter->c_str(), X_OK) == 0;
}

void ARDStartSessionOperation::spoolDidFinish(const std::optional<std::string>& path, const platform::Error& error) {
    // Dropped first, so that a later cancel does not take the spooling branch in
    // cancelBeforeDate() and close the session from there.
    spooler_.reset();
    if (isCompleted()) return;
    if (!path) {
        // What was read so far is not the job: printing it would lose the rest silently.
        ComOrvaneTLCUPSLog("ERROR: ", "Cannot spool the job: %s", error.localizedDescription().c_str());
        return failAfterClosingSession();
    }
    // Must be set before the launch, because the chain builder looks up the job file in the
    // environment.
    setJobFilePath(*context()->environment(), *path);
    ComOrvaneTLCUPSLog("DEBUG: ", "Saving spool stream to %s", path->c_str());
    launchFilterChain(true);
}

// Ends the step here only while the job is being spooled. The spooler's cancel() drops its
// completion, so spoolDidFinish() will not come, and the step has to be failed from here after
// closing the session.
void ARDStartSessionOperation::cancelBeforeDate(platform::TimePoint deadline) {
    if (isCompleted()) return;
    ARDBaseFilterOperation::cancelBeforeDate(deadline);
    if (!spooler_) return;
    spooler_->cancel();
    spooler_.reset();
    failAfterClosingSession();
}

void ARDStartSessionOperation::cleanup() {
    // Covers a step that is dropped in the middle of spooling; the partial file is removed as
    // well.
    if (spooler_) spooler_->cancel();
    spooler_.reset();
    ARDBaseFilterOperation::cleanup();
}

void ARDStartSessionOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    ARDBaseFilterOperation::scheduleInRunLoop(loop, mode);
    // Kept because the spooler is created later, in postOpenSession(), and has to be watched on
    // the same loop and in the same mode as this step.
    loop_ = loop;
    mode_ = std::string(mode);
}

void ARDStartSessionOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    loop_.reset();
    ARDBaseFilterOperation::removeFromRunLoop(loop, mode);
}

// Runs once the device session is open. The device's answers to the renderer's configuration keys
// go into the job settings first and then into the session parameters, so both are up to date when
// beginSession() is called. Without device info the renderer starts with the plain parameters.
void ARDStartSessionOperation::beginRenderingSession() {
    auto arbitrator = context()->commandArbitrator();
    auto info = context()->printerInfo();
    if (arbitrator && info)
        if (auto data = info->keepAliveConnectionPDLData())
            arbitrator->startKeepingConnectionWithPDLData(*data, kRDKeepAliveInterval);
    // A local copy, so the device configuration added below does not reach the context's own
    // parameters.
    platform::Dictionary parameters = context()->sessionParameters();
    auto renderer = context()->renderer();
    if (auto deviceInfo = context()->deviceInfo(); deviceInfo && renderer) {
        if (std::optional<platform::Dictionary> values = deviceInfo->deviceInfoForKeys(renderer->configurationKeys())) {
            updateJobSettingsWithDeviceInfo(*values);
            parameters.set(std::string(kRDDeviceConfigurationKey), *values);
        }
    }
    if (renderer) renderer->beginSession(parameters);
    if (auto monitor = context()->statusInfoMonitor()) monitor->startMonitoring();
}

// Takes over only the pen configuration. A missing, non-string or empty value keeps the job's
// setting, and an equal one causes no update. If the settings have no pen name yet, the comparison
// is made with "", so a non-empty name from the device differs and is stored.
void ARDStartSessionOperation::updateJobSettingsWithDeviceInfo(const platform::Dictionary& info) {
    auto settings = context()->jobSettings();
    if (!settings) return;
    const platform::Value* pens = info.find(kTLCSInstalledPensConfigurationKey);
    if (!pens || !pens->string() || pens->string()->empty()) return;
    if (*pens->string() == settings->penConfigurationCodeName().value_or(std::string())) return;
    platform::Dictionary values;
    values.set(std::string(ComOrvanekTLJSPenConfigName), *pens->string());
    settings->updateValues(values);
}

bool ARDStartSessionOperation::runFilterChainIncludingPDFPreFilter(bool withPreFilter) {
    auto chain = filterChainByAddingPDFPreFilter(withPreFilter);
    if (!chain || chain->isEmpty()) return false;
    // Stored before the launch and kept even if the launch fails: setUpFilterContext() reads from
    // it whether the pre-filter was tried, and the finish step terminates it.
    context()->setFilterChain(chain);
    auto& environment = *context()->environment();
    // Looked up after the chain is built, because building it may have saved the input to a job
    // file.
    std::optional<std::string> jobFile = jobFilePath(environment);
    return chain->launchWithJobFilePath(jobFile ? &*jobFile : nullptr, environment.inputFileDescriptor(),
                                        environment.statusFileDescriptor());
}

// Puts the optional pre-filter first and the rasterizer after it. The pre-filter is left out
// without an error when there are no CUPS options, when its path is unknown or when the file is
// not executable. The rasterizer is then the first task and works on the job itself.
std::shared_ptr<ARDFilterChain> ARDStartSessionOperation::filterChainByAddingPDFPreFilter(bool withPreFilter) {
    auto chain = ARDFilterChain::filterChain();
    auto& environment = *context()->environment();
    auto options = environment.CUPSOptions();
    if (withPreFilter && options) {
        std::optional<std::string> preFilter = PDFPreFilterPath(environment);
        if (preFilter && ::access(preFilter->c_str(), X_OK) == 0) {
            saveJobFileFromStandardInputToTemporaryFileIfNeeded(environment);
            std::optional<std::string> jobFile = jobFilePath(environment);
            const std::string optionString = options->toString();
            if (auto task = ARDFilterTask::taskWithPath(*preFilter, &optionString, jobFile ? &*jobFile : nullptr,
                                                        environment))
                chain->addFilterTask(std::move(task));
        }
    }
    std::optional<std::string> jobFile;
    // Only the first task is given the job file. Behind a pre-filter the path stays unset, since
    // the rasterizer must read the pre-filter's output and not the original job.
    if (chain->isEmpty()) jobFile = jobFilePath(environment);
    outside::CUPSOptions rasterizer;
    rasterizer.setDictionary(context()->rasterizerOptions());
    const std::string optionString = rasterizer.toString();
    const std::string path = rasterizerPath(environment);
    // This task only supplies the usual arguments and environment. The one added to the chain is a
    // second task, built from the same arguments and the changed variables.
    if (auto task = ARDFilterTask::taskWithPath(path, &optionString, jobFile ? &*jobFile : nullptr, environment)) {
        // The rasterizer is asked for the printing system's own raster.
        ARDFilterTask::Environment variables;
        // The old entry is left out before the new one is appended, because with two entries of
        // the same name it would be unclear which one the program finds. A list of PPD and
        // FINAL_CONTENT_TYPE, for example, still has two entries afterwards, with only the second
        // one's value changed.
        for (const auto& entry : task->environment())
            if (entry.first != "FINAL_CONTENT_TYPE") variables.push_back(entry);
        variables.emplace_back("FINAL_CONTENT_TYPE", kRDRasterizerFinalContentType);
        if (auto final = ARDFilterTask::taskWithPath(path, task->arguments(), std::move(variables)))
            chain->addFilterTask(std::move(final));
    }
    return chain;
}

// Monitoring and the keep-alive stop before the close, so neither is still running while the
// session goes down. Without an arbitrator there is nothing to close, and the completion runs
// before this method returns.
void ARDStartSessionOperation::closeSessionWithCompletionBlock(std::function<void()> completion) {
    if (auto monitor = context()->statusInfoMonitor()) monitor->stopMonitoring();
    auto arbitrator = context()->commandArbitrator();
    if (!arbitrator) {
        if (completion) completion();
        return;
    }
    arbitrator->stopKeepingConnection();
    std::weak_ptr<ARDCommandArbitrator> weakArbitrator = arbitrator;
    arbitrator->closeSessionWithCompletionBlock([weakArbitrator, completion] {
        // Cleared only after the close, so progress can still be reported while the session is
        // closing.
        if (auto a = weakArbitrator.lock()) a->setProgressHandlingBlock({});
        if (completion) completion();
    });
}

// --- Raster-stream operation ---

std::shared_ptr<ARDRasterStreamOperation> ARDRasterStreamOperation::operationForOpeningStream(
    const std::shared_ptr<ARDRasterStream>& stream) {
    if (!stream) return nullptr;
    return ARDOperation::operation<ARDRasterStreamOperation>(stream, Action::Open);
}

std::shared_ptr<ARDRasterStreamOperation> ARDRasterStreamOperation::operationForRetrievingPageFromStream(
    const std::shared_ptr<ARDRasterStream>& stream) {
    if (!stream) return nullptr;
    return ARDOperation::operation<ARDRasterStreamOperation>(stream, Action::RetrievePage);
}

void ARDRasterStreamOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    ARDOperation::scheduleInRunLoop(loop, mode);
    // The stream has to be on the same loop and mode as the step, because the step waits for its
    // delegate calls there.
    stream_->scheduleInRunLoop(loop, mode);
}

void ARDRasterStreamOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    stream_->removeFromRunLoop(loop, mode);
    ARDOperation::removeFromRunLoop(loop, mode);
}

// The delegate is set before the work is scheduled, so that the answer finds it. isDelegate_
// records that this step set it; cleanup() of a step that never started then leaves another step's
// delegate alone.
void ARDRasterStreamOperation::start() {
    stream_->setDelegate(this);
    isDelegate_ = true;
    const bool scheduled = action_ == Action::Open ? stream_->scheduleOpen() : stream_->scheduleRetrievePage();
    if (!scheduled) notifyAboutCompletion(false);
}

void ARDRasterStreamOperation::rasterStreamDidOpen(ARDRasterStream&) { notifyAboutCompletion(true, stream_); }

void ARDRasterStreamOperation::rasterStreamDidNotOpen(ARDRasterStream&, const platform::Error& error) {
    ComOrvaneTLCUPSLog("ERROR: ", "Cannot open the raster stream: %s", error.localizedDescription().c_str());
    notifyAboutCompletion(false);
}

// A null page can mean three things. With a page error on the stream it is reported and the step
// fails. If endOfDataFailed_ says that the data ended because of a failure, the step fails too.
// Otherwise it is the normal end of the pages, and the step succeeds with the null page as its
// result.
void ARDRasterStreamOperation::rasterStreamDidRetrievePage(ARDRasterStream& stream,
                                                           const std::shared_ptr<ARDRasterPage>& page) {
    // A refused header or a failed rasterizer is not the end of the job's pages.
    if (!page && stream.pageError()) {
        if (pageErrorReport_) pageErrorReport_(stream.pageError());
        return notifyAboutCompletion(false);
    }
    if (!page && endOfDataFailed_ && endOfDataFailed_()) return notifyAboutCompletion(false);
    notifyAboutCompletion(true, page);
}

// A cancelled step completes as succeeded, but hands over neither a stream nor a page. The
// stream's pending work is cancelled first, because its answer is no longer wanted.
void ARDRasterStreamOperation::cancelBeforeDate(platform::TimePoint deadline) {
    if (isCompleted()) return;
    ARDOperation::cancelBeforeDate(deadline);
    stream_->cancelScheduledOperation();
    notifyAboutCompletion(true);
}

void ARDRasterStreamOperation::cleanup() {
    // The stream was given a plain pointer to this step, so it must be taken back before the step
    // goes away.
    if (isDelegate_) stream_->setDelegate(nullptr);
    isDelegate_ = false;
    ARDOperation::cleanup();
}

// --- Start job ---

std::shared_ptr<ARDStartJobOperation> ARDStartJobOperation::operationWithPage(
    const std::shared_ptr<ARDRasterPage>& page, const std::shared_ptr<ARDFilterContext>& context,
    const std::shared_ptr<IRDJobControl>& jobControl) {
    if (!page || !context) return nullptr;
    return ARDOperation::operation<ARDStartJobOperation>(page, context, jobControl);
}

// Brings the settings in line with the page, then starts the job at once or waits for the device.
// Two things can end the wait: the job control's notice that the job is unblocked, or the timer
// when the device stays silent.
void ARDStartJobOperation::start() {
    if (auto settings = context()->jobSettings()) settings->updateForPage(*page_);
    auto info = context()->printerInfo();
    auto status = context()->deviceStatus();
    // Without a status there is nothing to wait for; a device that has not spoken
    // yet gets a bounded time to say whether the job may start.
    if (info && info->isErrorResolvingNeededForStartingJob() && jobControl_ && status && status->isStatusSupported()) {
        std::weak_ptr<ARDOperation> weak = weak_from_this();
        auto run = [weak] {
            if (auto self = std::static_pointer_cast<ARDStartJobOperation>(weak.lock()); self && !self->isCompleted())
                self->startJob();
        };
        firstStatusTimer_ = platform::Timer::createWithDelay(
            platform::secondsToDuration(firstStatusWaitInterval), false, [weak](platform::Timer&) {
                if (auto self = std::static_pointer_cast<ARDStartJobOperation>(weak.lock())) self->firstStatusWaitDidEnd();
            });
        if (auto loop = platform::RunLoop::current()) loop->addTimer(firstStatusTimer_, platform::kDefaultRunLoopMode);
        // Asked after the timer is set up: if the block runs during this call, startJob() already
        // finds the timer and stops it.
        jobControl_->notifyWhenJobBecomesUnblockedWithBlock(run);
        return;
    }
    startJob();
}

// Changes one value shared by all start-job steps. It applies to waits that begin later; a timer
// that is already running keeps its delay.
void ARDStartJobOperation::setFirstStatusWaitInterval(double seconds) { firstStatusWaitInterval = seconds; }

// The timer fires once. If the job is blocked at that moment, the wait goes on without a time
// limit until the unblocked notice or a cancel. Otherwise that notice is withdrawn before
// starting, so that it cannot start the job a second time.
void ARDStartJobOperation::firstStatusWaitDidEnd() {
    if (isCompleted() || !jobControl_) return;
    // A device that reports a blocking state decides; a silent one does not hold the job.
    if (jobControl_->isJobBlocking()) return;
    jobControl_->cancelNotifyWhenJobBecomesUnblocked();
    startJob();
}

// Reached directly from start(), from the unblocked notice or from the timer. The keep-alive that
// began with the session is stopped before the renderer begins the job, so it does not run
// alongside the job's own data. A missing renderer fails the step.
void ARDStartJobOperation::startJob() {
    if (firstStatusTimer_) firstStatusTimer_->invalidate();
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->stopKeepingConnection();
    auto renderer = context()->renderer();
    notifyAboutCompletion(renderer && renderer->beginJob());
}

void ARDStartJobOperation::cancelBeforeDate(platform::TimePoint deadline) {
    if (isCompleted()) return;
    ARDBaseFilterOperation::cancelBeforeDate(deadline);
    if (jobControl_) jobControl_->cancelNotifyWhenJobBecomesUnblocked();
    // startJob() will not run any more, so the keep-alive has to be stopped here.
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->stopKeepingConnection();
    notifyAboutCompletion(true);
}

void ARDStartJobOperation::cleanup() {
    if (firstStatusTimer_) firstStatusTimer_->invalidate();
    firstStatusTimer_.reset();
    if (jobControl_) jobControl_->cancelNotifyWhenJobBecomesUnblocked();
    jobControl_.reset();
    ARDBaseFilterOperation::cleanup();
}

// --- Start page ---

std::shared_ptr<ARDStartPageOperation> ARDStartPageOperation::operationWithPage(
    const std::shared_ptr<ARDRasterPage>& page, const std::shared_ptr<ARDFilterContext>& context) {
    if (!page || !context) return nullptr;
    return ARDOperation::operation<ARDStartPageOperation>(page, context);
}

void ARDStartPageOperation::start() {
    // The settings must match this page before the renderer begins it, since pages of one job can
    // differ.
    if (auto settings = context()->jobSettings()) settings->updateForPage(*page_);
    auto renderer = context()->renderer();
    notifyAboutCompletion(renderer && renderer->beginPage(*page_));
}

// --- Consume raster ---

std::shared_ptr<ARDConsumeRasterOperation> ARDConsumeRasterOperation::operationWithStream(
    const std::shared_ptr<ARDRasterStream>& stream, const std::shared_ptr<ARDFilterContext>& context) {
    if (!stream || !context) return nullptr;
    return ARDOperation::operation<ARDConsumeRasterOperation>(stream, context);
}

void ARDConsumeRasterOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                  std::string_view mode) {
    ARDBaseFilterOperation::scheduleInRunLoop(loop, mode);
    stream_->scheduleInRunLoop(loop, mode);
}

void ARDConsumeRasterOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                  std::string_view mode) {
    stream_->removeFromRunLoop(loop, mode);
    ARDBaseFilterOperation::removeFromRunLoop(loop, mode);
}

void ARDConsumeRasterOperation::start() {
    stream_->setDelegate(this);
    isDelegate_ = true;
    // Observed so that a full arbitrator can say when it takes commands again, and so that its
    // failure ends the step.
    if (auto arbitrator = context()->commandArbitrator()) {
        arbitrator->addObserver(selfAs<ARDConsumeRasterOperation>(*this));
        observing_ = true;
    }
    waitForMoreData();
}

// One turn of the reading loop: the stream calls rasterStreamHasMoreRasterData(), which handles
// one band and comes back here until the last band. A refused wait fails the step, as nothing else
// would continue it.
void ARDConsumeRasterOperation::waitForMoreData() {
    if (!stream_->scheduleWaitForMoreRasterData()) notifyAboutCompletion(false);
}

// Takes at most one band per call. When the arbitrator is full, the data stays in the stream and
// no new wait is scheduled; the loop picks up again in
// commandArbitratorDidBecomeReadyToSendCommands(). This keeps a slow device from piling up
// commands.
void ARDConsumeRasterOperation::rasterStreamHasMoreRasterData(ARDRasterStream& stream) {
    if (isCompleted()) return;
    auto arbitrator = context()->commandArbitrator();
    if (arbitrator && arbitrator->isFilled()) {
        arbitrator->notifyWhenReadyToSendCommands();
        return;
    }
    auto renderer = context()->renderer();
    if (!renderer) return notifyAboutCompletion(false);
    std::uint64_t lines = renderer->recomendedBandHeight();
    // A renderer with no preference gives 0, which would ask for a band without lines. So 0
    // becomes 128, while a value such as 64 is used unchanged.
    if (lines == 0) lines = 128;
    std::shared_ptr<ARDRasterBand> band = stream.nextRasterBandOfHeight(lines);
    if (!band) return notifyAboutCompletion(false);
    renderer->printRasterBand(*band);
    // If printing makes the arbitrator fail, the observer call cancels this step during
    // printRasterBand(). Going on would then complete it twice or schedule another wait.
    if (isCompleted()) return;
    // A page whose rows end early fails the job: it is not a shorter page.
    if (band->isLast() && stream.pageError()) {
        ComOrvaneTLCUPSLog("ERROR: ", "%s", stream.pageError().localizedDescription().c_str());
        return notifyAboutCompletion(false);
    }
    if (band->isLast()) return notifyAboutCompletion(true);
    waitForMoreData();
}

void ARDConsumeRasterOperation::commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator&) {
    // Goes back through the stream instead of taking a band directly, so there is one path on
    // which bands are read.
    if (!isCompleted()) waitForMoreData();
}

// The step is cancelled and the error is not passed on from here. The ready notice is withdrawn
// first, since it would otherwise restart the loop.
void ARDConsumeRasterOperation::commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator,
                                                                  const platform::Error&) {
    arbitrator.cancelNotifyWhenReadyToSendCommands();
    cancel();
}

void ARDConsumeRasterOperation::cancelBeforeDate(platform::TimePoint deadline) {
    if (isCompleted()) return;
    ARDBaseFilterOperation::cancelBeforeDate(deadline);
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->cancelNotifyWhenReadyToSendCommands();
    // False until start() has run. Before that this step has nothing scheduled on the stream, and
    // cancelling there could hit the work of another step.
    if (isDelegate_) {
        stream_->cancelScheduledOperation();
        notifyAboutCompletion(true);
    }
}

void ARDConsumeRasterOperation::cleanup() {
    if (isDelegate_) stream_->setDelegate(nullptr);
    isDelegate_ = false;
    if (observing_)
        if (auto arbitrator = context()->commandArbitrator()) arbitrator->removeObserver(this);
    observing_ = false;
    ARDBaseFilterOperation::cleanup();
}

// --- Finish page ---

std::shared_ptr<ARDFinishPageOperation> ARDFinishPageOperation::operationWithContext(
    const std::shared_ptr<ARDFilterContext>& context) {
    if (!context) return nullptr;
    return ARDOperation::operation<ARDFinishPageOperation>(context);
}

// The page ends only after the commands queued for it have been flushed. The ready notice is used
// as the sign that the flush is done, and the observer is added before the flush starts so that
// the notice is not missed. Without an arbitrator there is nothing to flush, and the page ends at
// once.
void ARDFinishPageOperation::start() {
    auto arbitrator = context()->commandArbitrator();
    if (!arbitrator) {
        if (auto renderer = context()->renderer()) renderer->endPage();
        return notifyAboutCompletion(true);
    }
    arbitrator->addObserver(selfAs<ARDFinishPageOperation>(*this));
    observing_ = true;
    arbitrator->startFlushing();
    arbitrator->notifyWhenReadyToSendCommands();
}

void ARDFinishPageOperation::commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator& arbitrator) {
    if (isCompleted()) return;
    // Flushing and discarding are switched off before endPage(), so that what the renderer sends
    // at the end of the page is handled normally.
    arbitrator.stopFlushing();
    arbitrator.stopDiscardingCommands();
    if (auto renderer = context()->renderer()) renderer->endPage();
    notifyAboutCompletion(true);
}

// The flush will not finish on a failed connection, so the step ends here as failed, without
// calling endPage().
void ARDFinishPageOperation::commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator,
                                                               const platform::Error&) {
    if (isCompleted()) return;
    arbitrator.cancelNotifyWhenReadyToSendCommands();
    arbitrator.stopFlushing();
    notifyAboutCompletion(false);
}

void ARDFinishPageOperation::cleanup() {
    if (observing_)
        if (auto arbitrator = context()->commandArbitrator()) arbitrator->removeObserver(this);
    observing_ = false;
    ARDBaseFilterOperation::cleanup();
}

// --- Finish session ---

std::shared_ptr<ARDFinishSessionOperation> ARDFinishSessionOperation::operationWithContext(
    const std::shared_ptr<ARDFilterContext>& context, const std::shared_ptr<IRDJobControl>& jobControl) {
    if (!context) return nullptr;
    return ARDOperation::operation<ARDFinishSessionOperation>(context, jobControl);
}

// Looks for an "ipp:" or "lpd:" scheme at the start, or for one of the two service types anywhere
// in the URI. The comparison is exact: "ipps:" does not match by scheme, because its first four
// characters are "ipps". A URI shorter than four characters is compared whole and does not match
// either.
bool ARDFinishSessionOperation::isNetworkBackendURI(std::string_view uri) {
    return uri.substr(0, 4) == "ipp:" || uri.substr(0, 4) == "lpd:" || uri.find("_ipp._tcp") != std::string_view::npos ||
           uri.find("_printer._tcp") != std::string_view::npos;
}

// observing_ keeps the step from being registered twice and tells stopObservingArbitrator()
// whether there is anything to remove.
void ARDFinishSessionOperation::observeArbitrator() {
    if (observing_) return;
    if (auto arbitrator = context()->commandArbitrator()) {
        arbitrator->addObserver(selfAs<ARDFinishSessionOperation>(*this));
        observing_ = true;
    }
}

void ARDFinishSessionOperation::stopObservingArbitrator() {
    if (observing_)
        if (auto arbitrator = context()->commandArbitrator()) arbitrator->removeObserver(this);
    observing_ = false;
}

void ARDFinishSessionOperation::start() {
    observeArbitrator();
    startFinishingSession();
}

// Before the session closes, asks the device about the product that belongs to the current pen
// configuration, so that the device info saved later is fresh. Without printer info, settings or
// an arbitrator the question is skipped and the session is closed right away.
void ARDFinishSessionOperation::startFinishingSession() {
    auto info = context()->printerInfo();
    auto settings = context()->jobSettings();
    auto arbitrator = context()->commandArbitrator();
    if (!info || !settings || !arbitrator) return finishSendingCommands();
    const std::int64_t productID =
        info->LDLProductIDForPenConfigurationWithCodeName(settings->penConfigurationCodeName().value_or(std::string()));
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    arbitrator->retrieveInfoForProductWithID(
        std::to_string(productID), [weak](const std::optional<platform::Dictionary>& values) {
            auto self = std::static_pointer_cast<ARDFinishSessionOperation>(weak.lock());
            if (!self || self->isCompleted()) return;
            if (values)
                if (auto deviceInfo = self->context()->deviceInfo()) deviceInfo->updateDeviceInfo(*values);
            // Also reached when no values came back: a missing answer must not keep the session
            // open.
            self->finishSendingCommands();
        });
}

void ARDFinishSessionOperation::finishSendingCommands() {
    auto arbitrator = context()->commandArbitrator();
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    // Runs after the session is closed, because ending the backend's input earlier would cut off
    // whatever the close still sends. Without an arbitrator the same block is called directly.
    auto afterClose = [weak] {
        auto self = std::static_pointer_cast<ARDFinishSessionOperation>(weak.lock());
        if (!self || self->isCompleted()) return;
        self->closeBackend();
        self->waitJobCompletion();
    };
    if (!arbitrator) return afterClose();
    arbitrator->setProgressHandlingBlock({});
    arbitrator->stopKeepingConnection();
    arbitrator->closeSessionWithCompletionBlock(afterClose);
}

void ARDFinishSessionOperation::closeBackend() {
    if (!isNetworkBackendURI(context()->environment()->deviceURI())) return;
    // The backend sees the end of the data; descriptor 1 then names /dev/null, so no
    // later open can take its number and write into the wrong file.
    const int fd = context()->environment()->outputFileDescriptor();
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // dup2() closes the old descriptor and reuses its number in one step. If /dev/null cannot be
    // opened, a plain close still ends the data for the backend.
    if (null >= 0) {
        ::dup2(null, fd);
        ::close(null);
    } else {
        ::close(fd);
    }
}

// Waits for the device to finish printing what it was sent. The wait ends with one of four job
// control notices or with the timer. If the device gives no status, the connection has failed or
// there is no job control, no such notice can be expected, so the step finishes at once.
void ARDFinishSessionOperation::waitJobCompletion() {
    auto status = context()->deviceStatus();
    if (!status || !status->isStatusSupported() || commandArbitratorFailed_ || !jobControl_)
        return finishDeviceCommunicationAndFilterChain();
    // In seconds, used when there is no printer info to give an interval.
    double interval = 30.0;
    if (auto info = context()->printerInfo()) interval = info->printingCompletionWaitingTimeInterval();
    std::weak_ptr<ARDOperation> weak = weak_from_this();
    // The timer repeats, so a tick that finds the job blocked is passed over and the next one asks
    // again. With 30 seconds and a job that is blocked at the first tick but not at the second,
    // the wait lasts about 60 seconds.
    jobCompletionWaitingTimer_ =
        platform::Timer::createWithDelay(platform::secondsToDuration(interval), true, [weak](platform::Timer&) {
            auto self = std::static_pointer_cast<ARDFinishSessionOperation>(weak.lock());
            if (!self || !self->jobCompletionWaitingTimer_ || !self->jobControl_) return;
            if (self->jobControl_->isJobBlocking()) return;  // keeps waiting while the device blocks the job
            self->stopWaiting();
            self->finishDeviceCommunicationAndFilterChain();
        });
    if (auto loop = platform::RunLoop::current()) loop->addTimer(jobCompletionWaitingTimer_, platform::kDefaultRunLoopMode);
    // Shared by all four notices. The timer also serves as the sign that the step is still
    // waiting: stopWaiting() clears it, so a second notice does nothing.
    auto finisher = [weak] {
        auto self = std::static_pointer_cast<ARDFinishSessionOperation>(weak.lock());
        if (!self || !self->jobCompletionWaitingTimer_) return;
        self->stopWaiting();
        self->finishDeviceCommunicationAndFilterChain();
    };
    jobControl_->notifyWhenJobCompletedWithBlock(finisher);
    // If the registration ran the block at once, the wait is already over. Registering more would
    // leave notices behind that stopWaiting() has no chance to withdraw. The same holds for the
    // checks below.
    if (!jobCompletionWaitingTimer_ || !jobControl_) return;
    jobControl_->notifyWhenSoftwareCancelReceivedWithBlock(finisher);
    if (!jobCompletionWaitingTimer_ || !jobControl_) return;
    jobControl_->notifyWhenHardwareCancelReceivedWithBlock(finisher);
    if (!jobCompletionWaitingTimer_ || !jobControl_) return;
    jobControl_->notifyWhenJobAbortedWithBlock(finisher);
}

void ARDFinishSessionOperation::stopWaiting() {
    if (jobCompletionWaitingTimer_) jobCompletionWaitingTimer_->invalidate();
    jobCompletionWaitingTimer_.reset();
    if (jobControl_) {
        jobControl_->cancelNotifyWhenJobCompleted();
        jobControl_->cancelNotifyWhenSoftwareCancelReceived();
        jobControl_->cancelNotifyWhenHardwareCancelReceived();
        jobControl_->cancelNotifyWhenJobAborted();
    }
}

// Guarded by finished_, so the saving and the completion happen once. The order matters: the
// device info and the PPD values have to be in the storage before the storage itself is saved, or
// they would miss that save. The filter chain is terminated last, when the work with the device is
// over.
void ARDFinishSessionOperation::finishDeviceCommunicationAndFilterChain() {
    if (finished_ || isCompleted()) return;
    finished_ = true;
    auto deviceInfo = context()->deviceInfo();
    if (deviceInfo) deviceInfo->setObserver({});
    updateDeviceInfoStorage();
    if (auto reporter = context()->statusReporter()) reporter->clearIPPReasonsIncludingErrors(false);
    if (deviceInfo) deviceInfo->saveToStorage();
    if (auto storage = context()->deviceInfoStorage()) storage->save();
    if (auto monitor = context()->statusInfoMonitor()) monitor->stopMonitoring();
    if (const auto& chain = context()->filterChain()) chain->terminate();
    notifyAboutCompletion(true);
}

// Copies the values for updating the PPD into the storage as strings, one per key. Without a
// supported status the storage stays as it is.
void ARDFinishSessionOperation::updateDeviceInfoStorage() {
    auto status = context()->deviceStatus();
    auto storage = context()->deviceInfoStorage();
    auto environment = context()->environment();
    if (!status || !status->isStatusSupported() || !storage || !environment) return;
    const platform::Dictionary values = ATLPPDUpdatingManager::sharedInstance().PPDUpdatingValuesForDeviceStatus(
        *status, environment->deviceURI(), environment->PPDFile());
    for (const auto& [key, value] : values) storage->setString(value.stringOr(), key);
}

// The failure is only recorded. The session is still closed in the normal way, and
// waitJobCompletion() then skips its wait, as the device can no longer be followed.
void ARDFinishSessionOperation::commandArbitratorDidFailWithError(ARDCommandArbitrator&, const platform::Error&) {
    commandArbitratorFailed_ = true;
}

void ARDFinishSessionOperation::cleanup() {
    // Comes before jobControl_ is released, because the notices are withdrawn through it.
    stopWaiting();
    if (jobControl_) {
        jobControl_->cancelNotifyWhenSoftwareCancelReceived();
        jobControl_->cancelNotifyWhenJobCompleted();
        jobControl_->cancelNotifyWhenJobAborted();
    }
    jobControl_.reset();
    stopObservingArbitrator();
    ARDBaseFilterOperation::cleanup();
}

// --- Finish job ---

std::shared_ptr<ARDFinishJobOperation> ARDFinishJobOperation::operationWithContext(
    const std::shared_ptr<ARDFilterContext>& context, const std::shared_ptr<IRDJobControl>& jobControl) {
    if (!context) return nullptr;
    return ARDOperation::operation<ARDFinishJobOperation>(context, jobControl);
}

// endJob() comes before the flush, so that the commands it adds are flushed too. The step then
// goes on as its base does, with the closing of the session. Without an arbitrator it gets there
// directly.
void ARDFinishJobOperation::start() {
    if (auto renderer = context()->renderer()) renderer->endJob();
    auto arbitrator = context()->commandArbitrator();
    if (!arbitrator) return startFinishingSession();
    observeArbitrator();
    // Set before the notice is requested, so that a notice arriving during that call is accepted.
    flushing_ = true;
    arbitrator->startFlushing();
    arbitrator->notifyWhenReadyToSendCommands();
}

void ARDFinishJobOperation::flushDone() {
    // Cleared first, so that a ready notice and a failure coming one after the other do not start
    // the closing of the session twice.
    flushing_ = false;
    if (auto arbitrator = context()->commandArbitrator()) arbitrator->cancelNotifyWhenReadyToSendCommands();
    startFinishingSession();
}

void ARDFinishJobOperation::commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator&) {
    if (flushing_ && !isCompleted()) flushDone();
}

// The base records the failure, so there will be no wait for the device later. A flush in progress
// then counts as done, because a failed connection may never send the ready notice, and the
// session still has to be closed.
void ARDFinishJobOperation::commandArbitratorDidFailWithError(ARDCommandArbitrator& arbitrator,
                                                              const platform::Error& error) {
    ARDFinishSessionOperation::commandArbitratorDidFailWithError(arbitrator, error);
    if (flushing_ && !isCompleted()) flushDone();
}
