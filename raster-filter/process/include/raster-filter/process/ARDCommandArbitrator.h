// ARDCommandArbitrator: the only path of printer commands to the device, with
// flow control, progress marks in order with the data, and a keep-alive.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "outside/driver-core/ATLCSIOStream.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "raster-filter/process/ARDCommand.h"

class ARDCommandArbitrator;

// Observer of the arbitrator; every method optional.
class IRDCommandArbitratorObserver {
public:
    virtual ~IRDCommandArbitratorObserver() = default;
    // Fires once per notifyWhenReadyToSendCommands.
    virtual void commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator& /*arbitrator*/) {}
    // Domain kRDConnectionErrorDomain: 1 write failed, 2 the stream did not open.
    virtual void commandArbitratorDidFailWithError(ARDCommandArbitrator& /*arbitrator*/,
                                                   const platform::Error& /*error*/) {}
    // The print job operation answers true while its job is cancelled by software;
    // a write failure then raises no error.
    virtual bool representsPrintJobCanceledBySoftware() const { return false; }
};

// Contract:
// - Main run loop only: callers, the stream's space notices and the keep-alive
//   timer all run on the thread of the loops the arbitrator is scheduled in.
// - Observers and the write reply are called synchronously, on copies of the lists.
// - Pending bytes = queued + buffered. Production should stop at isFilled() and
//   resume on readiness, which comes below the low level (or when empty while
//   flushing). At most filledLevel bytes (or one larger command) sit in the write
//   buffer; the buffer grows in 4096-byte steps and never shrinks.
// - A device write that takes nothing now (the stream answers 0) is retried on the
//   next space notice; only a failed write (< 0) drops the buffer, starts
//   discarding and reports error 1 (unless the job is cancelled by software).
// - The owner keeps the arbitrator; dropping it clears the stream's delegate and
//   invalidates the keep-alive timer but does not close the stream.
class ARDCommandArbitrator : public ITLCSIOStreamDelegate, public std::enable_shared_from_this<ARDCommandArbitrator> {
public:
    static constexpr std::uint64_t kDefaultDataReadyLevel = 4096;
    static constexpr std::uint64_t kDefaultLowDataLevel = 66060288;    // 63 MiB
    static constexpr std::uint64_t kDefaultFilledLevel = 67108864;     // 64 MiB
    static constexpr std::size_t kBufferGranularity = 4096;

    struct ProgressMark {
        std::uint64_t pageNumber = 0;
        std::uint64_t pageProgress = 0;  // percent
    };
    using ProgressHandlingBlock = std::function<void(std::uint64_t pageNumber, std::uint64_t percentage)>;
    using Block = std::function<void()>;

    [[nodiscard]] static std::shared_ptr<ARDCommandArbitrator> arbitrator();
    // Null when the low or the data-ready level is not below the filled level.
    [[nodiscard]] static std::shared_ptr<ARDCommandArbitrator> arbitratorWithDataReadyLevel(
        std::uint64_t dataReadyLevel, std::uint64_t lowDataLevel, std::uint64_t filledLevel);
    ~ARDCommandArbitrator() override;
    ARDCommandArbitrator(const ARDCommandArbitrator&) = delete;
    ARDCommandArbitrator& operator=(const ARDCommandArbitrator&) = delete;

    // Session.
    void openSessionWithParameters(const platform::Dictionary& parameters, Block completion = {});
    void closeSessionWithCompletionBlock(Block completion = {});
    bool hasOpenedSession() const;
    const std::shared_ptr<ATLCSIOStream>& stream() const { return stream_; }

    // Commands and marks.
    bool sendCommandWithData(platform::Data data, std::string name);
    bool sendCommand(const std::shared_ptr<const ARDCommand>& command);
    void addProgressMarkForPageNumber(std::uint64_t pageNumber, std::uint64_t percentage);

    void notifyWhenReadyToSendCommands();
    void cancelNotifyWhenReadyToSendCommands();
    bool notifiesAboutReadiness() const { return notifiesAboutReadiness_; }
    void startFlushing();
    void stopFlushing() { flushesCommands_ = false; }
    void startDiscardingCommands();
    void stopDiscardingCommands() { discardsCommands_ = false; }
    bool isFlushing() const { return flushesCommands_; }
    bool isDiscarding() const { return discardsCommands_; }

    bool isFilled() const { return pendingSize() >= filledLevel_; }
    bool isDataReady() const { return pendingSize() >= dataReadyLevel_; }
    bool isEmpty() const { return pendingSize() == 0; }
    bool isBelowLowLevel() const { return pendingSize() < lowDataLevel_; }
    std::uint64_t pendingSize() const { return queuedSize_ + bufferedSize_; }
    std::uint64_t queuedSize() const { return queuedSize_; }
    std::uint64_t bufferedSize() const { return bufferedSize_; }
    // Capacity of the write buffer (a multiple of 4096).
    std::size_t bufferCapacity() const { return buffer_.size(); }
    // Unwritten bytes moved to the front of the buffer so far (diagnostics).
    std::uint64_t compactedBytes() const { return compactedBytes_; }

    // Retained; removeObserver removes that very object.
    void addObserver(const std::shared_ptr<IRDCommandArbitratorObserver>& observer);
    void removeObserver(const IRDCommandArbitratorObserver* observer);

    // Keep-alive: "pdl-keep-alive-command" now and every interval while nothing is pending.
    bool startKeepingConnectionWithPDLData(platform::Data data, double timeInterval);
    void stopKeepingConnection();
    bool isKeepingConnection() const { return static_cast<bool>(connectionKeepingCommand_); }

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Calls completion at once.
    void markForPrintJobCancelingWithCompletionBlock(const Block& completion);
    // Calls reply at once without information.
    void retrieveInfoForProductWithID(std::string_view productID,
                                      const std::function<void(const std::optional<platform::Dictionary>&)>& reply);
    // Writes through the stream and passes its answer to reply.
    void writeBytes(const std::uint8_t* bytes, std::size_t length, const std::function<void(long long)>& reply);

    const ProgressHandlingBlock& progressHandlingBlock() const { return progressHandlingBlock_; }
    void setProgressHandlingBlock(ProgressHandlingBlock block) { progressHandlingBlock_ = std::move(block); }

    // ITLCSIOStreamDelegate.
    void streamHasSpaceAvailable(ATLCSIOStream& stream) override;

    // Copies command into buffer at bufferOffset + accumulatedSize. Refuses an empty
    // command or a null buffer, and a command that would take a non-empty buffer past
    // the recommended size; the first command into an empty buffer is always taken.
    static bool addCommand(const ARDCommand& command, std::vector<std::uint8_t>* buffer, std::uint64_t accumulatedSize,
                           std::uint64_t recommendedBufferSize, std::uint64_t bufferOffset = 0);

private:
    using Entry = std::variant<std::shared_ptr<const ARDCommand>, ProgressMark>;
    ARDCommandArbitrator(std::uint64_t dataReadyLevel, std::uint64_t lowDataLevel, std::uint64_t filledLevel)
        : dataReadyLevel_(dataReadyLevel), lowDataLevel_(lowDataLevel), filledLevel_(filledLevel) {}

    void fillBufferAndReportProgress();
    void handleWriteResult(long long count);
    void reportProgress(const std::vector<ProgressMark>& marks);
    void notifyAboutReadinessToSendCommands();
    void notifyAboutError(long long code);
    bool isReadyToSendCommands() const;
    void keepConnection();
    void ensureTimer();
    void compactBuffer();

    std::deque<Entry> commandQueue_;
    std::uint64_t queuedSize_ = 0;
    std::vector<std::uint8_t> buffer_;      // its size is its capacity
    std::size_t readOffset_ = 0;            // first unwritten byte
    std::uint64_t bufferedSize_ = 0;        // unwritten bytes from readOffset_
    std::uint64_t compactedBytes_ = 0;      // bytes moved by compactBuffer
    std::shared_ptr<ATLCSIOStream> stream_;
    const std::uint64_t dataReadyLevel_, lowDataLevel_, filledLevel_;
    bool notifiesAboutReadiness_ = false;
    bool flushesCommands_ = false;
    bool discardsCommands_ = false;
    std::vector<std::shared_ptr<IRDCommandArbitratorObserver>> observers_;
    std::shared_ptr<const ARDCommand> connectionKeepingCommand_;
    double connectionKeepingTimeInterval_ = 0;
    std::shared_ptr<platform::Timer> connectionKeepingTimer_;
    std::vector<std::pair<std::shared_ptr<platform::RunLoop>, std::string>> runLoopModes_;
    ProgressHandlingBlock progressHandlingBlock_;
    std::uint64_t lastReportedPageNumber_ = 0;
    std::uint64_t lastReportedPageProgress_ = 0;
};
