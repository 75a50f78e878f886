/*
 * Queues print commands and writes them to the device stream at the pace the stream allows.
 * sendCommand appends to commandQueue_ and, once enough data waits or a flush is on, asks the
 * stream for a space notice. That notice moves queue entries into buffer_ and writes from
 * readOffset_; the result handler then drops the written bytes and asks for the next notice, so
 * the cycle feeds itself until nothing is left. Progress marks travel in the same queue to keep
 * their place among the commands. A session must be open before commands are accepted, and
 * readiness notices to observers are one-shot.
 */
#include "raster-filter/process/ARDCommandArbitrator.h"

#include <algorithm>
#include <cstring>

#include "raster-filter/process/RDErrorDomains.h"

namespace {
constexpr const char* kKeepAliveCommandName = "pdl-keep-alive-command";

// Rounds up to a multiple of step by integer division: with a step of 4096, 5000 becomes 8192 and
// 8192 stays as it is. The step must not be 0.
std::size_t roundUp(std::uint64_t n, std::size_t step) {
    return static_cast<std::size_t>((n + step - 1) / step * step);
}
}  // namespace

std::shared_ptr<ARDCommandArbitrator> ARDCommandArbitrator::arbitrator() {
    return arbitratorWithDataReadyLevel(kDefaultDataReadyLevel, kDefaultLowDataLevel, kDefaultFilledLevel);
}

std::shared_ptr<ARDCommandArbitrator> ARDCommandArbitrator::arbitratorWithDataReadyLevel(std::uint64_t dataReadyLevel,
                                                                                        std::uint64_t lowDataLevel,
                                                                                        std::uint64_t filledLevel) {
    // Both other levels must lie strictly below the filled level; a low level of 100 with a filled
    // level of 100 already gives null.
    if (lowDataLevel >= filledLevel || dataReadyLevel >= filledLevel) return nullptr;
    return std::shared_ptr<ARDCommandArbitrator>(new ARDCommandArbitrator(dataReadyLevel, lowDataLevel, filledLevel));
}

// The stream and the timer may be held elsewhere too, so both are detached here and no longer call
// into a destroyed object.
ARDCommandArbitrator::~ARDCommandArbitrator() {
    if (stream_) {
        stream_->setDelegate({});
        stream_->cancelNotifyWhenSpaceBecomesAvailable();
    }
    if (connectionKeepingTimer_) connectionKeepingTimer_->invalidate();
}

// --- Session ---

void ARDCommandArbitrator::openSessionWithParameters(const platform::Dictionary& parameters, Block completion) {
    // With a session already open the new parameters are ignored and the completion runs at once.
    if (stream_ && stream_->isOpened()) {
        if (completion) completion();
        return;
    }
    auto stream = ATLCSIOStream::IOStreamWithParameters(parameters);
    // A failed open is told to the observers, yet the stream is still installed and the completion
    // still runs. Callers learn the outcome from hasOpenedSession, not from the completion.
    if (!stream->open()) notifyAboutError(kRDConnectionOpenFailedError);
    for (const auto& [loop, mode] : runLoopModes_)
        if (loop && !mode.empty()) stream->scheduleInRunLoop(loop, mode);
    // The replaced stream loses its delegate first, so late notices from it cannot drive writes on
    // the new one.
    if (stream_) stream_->setDelegate({});
    stream_ = std::move(stream);
    stream_->setDelegate(weak_from_this());
    if (completion) completion();
}

// The stream object stays in stream_ and queued commands are kept. The completion runs even when
// there was no stream to close.
void ARDCommandArbitrator::closeSessionWithCompletionBlock(Block completion) {
    if (stream_) {
        stream_->close();
        stream_->setDelegate({});
    }
    if (completion) completion();
}

bool ARDCommandArbitrator::hasOpenedSession() const { return stream_ && stream_->isOpened(); }

// --- Commands ---

bool ARDCommandArbitrator::sendCommandWithData(platform::Data data, std::string name) {
    return sendCommand(ARDCommand::commandWithData(std::move(data), std::move(name)));
}

bool ARDCommandArbitrator::sendCommand(const std::shared_ptr<const ARDCommand>& command) {
    if (!hasOpenedSession() || !command || command->length() == 0) return false;
    // While discarding, a command counts as accepted although it is dropped, so senders do not
    // take it for an error.
    if (discardsCommands_) return true;
    commandQueue_.emplace_back(command);
    queuedSize_ += command->length();
    // Below the data-ready level commands just wait in the queue, which gathers small ones into
    // larger writes. A flush lifts that limit.
    if (isDataReady() || flushesCommands_) stream_->notifyWhenSpaceBecomesAvailable();
    return true;
}

void ARDCommandArbitrator::addProgressMarkForPageNumber(std::uint64_t pageNumber, std::uint64_t percentage) {
    ProgressMark mark{pageNumber, percentage};
    // With nothing waiting the mark is reported at once. Otherwise it queues behind the earlier
    // commands and is reported when they have been copied into the buffer, which can be before the
    // device has taken them.
    if (isEmpty()) reportProgress({mark});
    else commandQueue_.emplace_back(mark);
}

// --- Space and writing ---

void ARDCommandArbitrator::streamHasSpaceAvailable(ATLCSIOStream&) {
    if (isEmpty() || !hasOpenedSession()) return;
    fillBufferAndReportProgress();
    // The queue may have held marks alone, which leaves nothing to write.
    if (bufferedSize_ == 0) return;
    auto self = shared_from_this();
    writeBytes(buffer_.data() + readOffset_, static_cast<std::size_t>(bufferedSize_),
               [self](long long count) { self->handleWriteResult(count); });
}

// Moves the unwritten rest to the front: with an offset of 600 and 200 bytes left, bytes 600 to
// 799 go to 0 to 199. The ranges can overlap, hence memmove.
void ARDCommandArbitrator::compactBuffer() {
    if (readOffset_ == 0) return;
    if (bufferedSize_ > 0)
        std::memmove(buffer_.data(), buffer_.data() + readOffset_, static_cast<std::size_t>(bufferedSize_));
    compactedBytes_ += bufferedSize_;
    readOffset_ = 0;
}

// Marks are collected and reported after the loop, because the progress block is outside code and
// must not run while an entry of the queue is being worked on.
void ARDCommandArbitrator::fillBufferAndReportProgress() {
    std::vector<ProgressMark> marks;
    while (!commandQueue_.empty()) {
        Entry& entry = commandQueue_.front();
        if (auto* mark = std::get_if<ProgressMark>(&entry)) {
            marks.push_back(*mark);
            commandQueue_.pop_front();
            continue;
        }
        // This reference points into the front entry, so the command's length must be read before
        // pop_front destroys it.
        const auto& command = std::get<std::shared_ptr<const ARDCommand>>(entry);
        // A command that does not fit behind the unwritten rest waits until the read
        // offset has passed half the buffer; only then is the rest moved forward. So
        // the rest moves at most once per half buffer written, and the buffer stays
        // as large as the filled level (or one larger command).
        if (readOffset_ > 0 && readOffset_ + bufferedSize_ + command->length() > buffer_.size()) {
            // Stopping here cannot stall the queue: a non-zero offset means unwritten bytes
            // remain, and handling their write asks for space again.
            if (readOffset_ <= buffer_.size() / 2) break;
            compactBuffer();
        }
        if (!addCommand(*command, &buffer_, bufferedSize_, filledLevel_, readOffset_)) break;
        bufferedSize_ += command->length();
        queuedSize_ -= command->length();
        commandQueue_.pop_front();
    }
    reportProgress(marks);
}

// Appends one command behind the accumulated bytes, or returns false and leaves the buffer alone.
// An empty buffer takes a command of any length, or an oversized one could never be sent: with a
// recommended size of 1000, 1500 bytes are accepted at an accumulated size of 0 and refused at 1.
bool ARDCommandArbitrator::addCommand(const ARDCommand& command, std::vector<std::uint8_t>* buffer,
                                      std::uint64_t accumulatedSize, std::uint64_t recommendedBufferSize,
                                      std::uint64_t bufferOffset) {
    if (command.length() == 0 || !buffer) return false;
    if (accumulatedSize != 0 && accumulatedSize + command.length() > recommendedBufferSize) return false;
    std::uint64_t end = bufferOffset + accumulatedSize + command.length();
    if (buffer->size() < end) buffer->resize(roundUp(end, kBufferGranularity));
    std::memcpy(buffer->data() + bufferOffset + accumulatedSize, command.bytes(), command.length());
    return true;
}

void ARDCommandArbitrator::writeBytes(const std::uint8_t* bytes, std::size_t length,
                                      const std::function<void(long long)>& reply) {
    // A missing stream is passed on as -1, which the result handler treats as a failed write.
    long long count = stream_ ? static_cast<long long>(stream_->write(bytes, length)) : -1;
    if (reply) reply(count);
}

// Sorts a write result into three cases: 0 on an open session means try later, a count within the
// buffered size is progress, and everything else ends the sending.
void ARDCommandArbitrator::handleWriteResult(long long count) {
    if (count == 0 && hasOpenedSession()) {
        // The device took nothing this time; wait for the next space notice.
        stream_->notifyWhenSpaceBecomesAvailable();
        return;
    }
    if (count > 0 && static_cast<std::uint64_t>(count) <= bufferedSize_) {
        // In a buffer of 1000 holding 800, a write of 300 leaves 500 at offset 300, which stays
        // put. Another 300 leaves 200 at offset 600, past the half, so the rest moves to the
        // front.
        bufferedSize_ -= static_cast<std::uint64_t>(count);
        readOffset_ += static_cast<std::size_t>(count);
        // Keep the read offset until it passes half the buffer, so a run of short
        // writes does not move the rest of the buffer each time.
        if (bufferedSize_ == 0) readOffset_ = 0;
        else if (readOffset_ > buffer_.size() / 2) compactBuffer();
        if (isEmpty()) stream_->flush();
        else stream_->notifyWhenSpaceBecomesAvailable();
        if (isReadyToSendCommands()) notifyAboutReadinessToSendCommands();
        return;
    }
    // A failed write does not tell which bytes arrived, so the rest is dropped, not repeated.
    bufferedSize_ = 0;
    readOffset_ = 0;
    startDiscardingCommands();
    auto observers = observers_;
    // One observer that reports a software cancel is enough to keep the error from all of them.
    bool silent = std::any_of(observers.begin(), observers.end(),
                              [](const auto& o) { return o->representsPrintJobCanceledBySoftware(); });
    if (!silent) {
        notifyAboutError(kRDConnectionWriteFailedError);
    } else if (isReadyToSendCommands()) {
        // A cancelled job's failed write ends the buffer: a step waiting to flush
        // must hear that it may go on, or it waits for its deadline.
        notifyAboutReadinessToSendCommands();
    }
}

// --- Progress ---

void ARDCommandArbitrator::reportProgress(const std::vector<ProgressMark>& marks) {
    // The candidate is the newest mark worth showing; steps below 10 percent are skipped. After a
    // report of page 1 at 50, the marks 55, 60 and then page 2 at 0 give a single report, page 2
    // at 0. A mark of 100 is reported right away, so no later mark can replace it.
    ProgressMark candidate{lastReportedPageNumber_, lastReportedPageProgress_};
    auto report = [this](const ProgressMark& m) {
        // The last values are stored before the block runs, so a report made from inside the block
        // compares against them.
        lastReportedPageNumber_ = m.pageNumber;
        lastReportedPageProgress_ = m.pageProgress;
        if (progressHandlingBlock_) {
            auto block = progressHandlingBlock_;
            block(m.pageNumber, m.pageProgress);
        }
    };
    for (const ProgressMark& m : marks) {
        if (m.pageProgress == 100 &&
            (lastReportedPageProgress_ < 100 || m.pageNumber > lastReportedPageNumber_)) {
            report({m.pageNumber, 100});
            candidate = {m.pageNumber, 100};
        } else if (m.pageNumber > candidate.pageNumber ||
                   (m.pageNumber == candidate.pageNumber && m.pageProgress >= candidate.pageProgress + 10)) {
            candidate = m;
        }
    }
    if (candidate.pageNumber > lastReportedPageNumber_ || candidate.pageProgress > lastReportedPageProgress_)
        report(candidate);
}

// --- Readiness, flushing, discarding ---

bool ARDCommandArbitrator::isReadyToSendCommands() const {
    // In normal running more commands are welcome once the level is low; during a flush only a
    // fully drained arbitrator counts as ready.
    return (isBelowLowLevel() && !flushesCommands_) || (isEmpty() && flushesCommands_);
}

// Arms one notice. It may arrive inside this very call when the arbitrator is ready already.
void ARDCommandArbitrator::notifyWhenReadyToSendCommands() {
    notifiesAboutReadiness_ = true;
    if (isReadyToSendCommands()) notifyAboutReadinessToSendCommands();
}

void ARDCommandArbitrator::cancelNotifyWhenReadyToSendCommands() { notifiesAboutReadiness_ = false; }

void ARDCommandArbitrator::notifyAboutReadinessToSendCommands() {
    if (!notifiesAboutReadiness_) return;
    // The flag is cleared before the calls so an observer can ask for the next notice from its
    // callback. The copied list lets observers add or remove themselves meanwhile.
    notifiesAboutReadiness_ = false;
    auto keep = shared_from_this();
    auto observers = observers_;
    for (const auto& o : observers) o->commandArbitratorDidBecomeReadyToSendCommands(*this);
}

void ARDCommandArbitrator::notifyAboutError(long long code) {
    auto keep = shared_from_this();
    platform::Error error(std::string(kRDConnectionErrorDomain), code);
    auto observers = observers_;
    for (const auto& o : observers) o->commandArbitratorDidFailWithError(*this, error);
}

void ARDCommandArbitrator::startFlushing() {
    flushesCommands_ = true;
    if (!isEmpty() && stream_) stream_->notifyWhenSpaceBecomesAvailable();
}

// Clears the queue together with its progress marks, so those are not reported. Bytes already in
// the buffer are left to be written.
void ARDCommandArbitrator::startDiscardingCommands() {
    discardsCommands_ = true;
    if (isEmpty()) return;
    commandQueue_.clear();
    queuedSize_ = 0;
    notifyAboutReadinessToSendCommands();
}

// --- Observers ---

void ARDCommandArbitrator::addObserver(const std::shared_ptr<IRDCommandArbitratorObserver>& observer) {
    if (observer) observers_.push_back(observer);
}

// Removes one entry, so an observer added twice must be removed twice.
void ARDCommandArbitrator::removeObserver(const IRDCommandArbitratorObserver* observer) {
    auto it = std::find_if(observers_.begin(), observers_.end(), [observer](const auto& o) { return o.get() == observer; });
    if (it != observers_.end()) observers_.erase(it);
}

// --- Keep-alive ---

void ARDCommandArbitrator::ensureTimer() {
    if (connectionKeepingTimer_) return;
    // The arbitrator owns the timer, so a strong capture would keep both alive for ever.
    std::weak_ptr<ARDCommandArbitrator> weak = weak_from_this();
    // Parked in the distant future with a distant repeat, so it fires only when set.
    connectionKeepingTimer_ =
        platform::Timer::create(platform::kDistantFuture, platform::Clock::duration::max() / 4, [weak](platform::Timer&) {
            auto self = weak.lock();
            if (!self || !self->connectionKeepingCommand_) return;
            self->keepConnection();
            self->connectionKeepingTimer_->setFireDate(
                platform::Clock::now() + platform::secondsToDuration(self->connectionKeepingTimeInterval_));
        });
}

// Sends the data once now and then at each interval. Empty data or an interval of 0 or less
// returns false and leaves a running keep-alive unchanged.
bool ARDCommandArbitrator::startKeepingConnectionWithPDLData(platform::Data data, double timeInterval) {
    auto command = ARDCommand::commandWithData(std::move(data), kKeepAliveCommandName);
    if (!command || command->length() == 0 || timeInterval <= 0) return false;
    connectionKeepingCommand_ = command;
    connectionKeepingTimeInterval_ = timeInterval;
    keepConnection();
    ensureTimer();
    if (!connectionKeepingTimer_) return false;
    connectionKeepingTimer_->setFireDate(platform::Clock::now() + platform::secondsToDuration(timeInterval));
    return true;
}

void ARDCommandArbitrator::keepConnection() {
    if (!connectionKeepingCommand_) return;
    // Only an idle arbitrator gets the extra command, so keep-alives do not pile up behind job
    // data. The space request below is needed because a short command may not reach the data-ready
    // level.
    if (isEmpty()) sendCommand(connectionKeepingCommand_);
    if (stream_) stream_->notifyWhenSpaceBecomesAvailable();
}

void ARDCommandArbitrator::stopKeepingConnection() {
    // The timer is parked, not invalidated: it stays in its run loops, and a later start only sets
    // a new fire date.
    if (connectionKeepingTimer_) connectionKeepingTimer_->setFireDate(platform::kDistantFuture);
    connectionKeepingCommand_.reset();
    connectionKeepingTimeInterval_ = 0;
}

// --- Scheduling ---

void ARDCommandArbitrator::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    // The pair is remembered so that a stream opened later is scheduled in the same loops.
    runLoopModes_.emplace_back(loop, std::string(mode));
    if (stream_) stream_->scheduleInRunLoop(loop, mode);
    ensureTimer();
    loop->addTimer(connectionKeepingTimer_, mode);
}

void ARDCommandArbitrator::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    auto it = std::find_if(runLoopModes_.begin(), runLoopModes_.end(),
                           [&](const auto& e) { return e.first == loop && e.second == mode; });
    if (it != runLoopModes_.end()) runLoopModes_.erase(it);
    if (!loop) return;
    if (stream_) stream_->removeFromRunLoop(loop, mode);
    if (connectionKeepingTimer_) loop->removeTimer(connectionKeepingTimer_, mode);
}

// --- Job hooks ---

void ARDCommandArbitrator::markForPrintJobCancelingWithCompletionBlock(const Block& completion) {
    if (completion) completion();
}

void ARDCommandArbitrator::retrieveInfoForProductWithID(
    std::string_view, const std::function<void(const std::optional<platform::Dictionary>&)>& reply) {
    // There is no product information to give here, but the reply is still called so the caller
    // does not wait.
    if (reply) reply(std::nullopt);
}
