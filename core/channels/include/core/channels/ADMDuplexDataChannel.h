// ADMDuplexDataChannel, IDMDuplexDataChannelBase and ADMDuplexDataChannelDelegate: the byte
// pipe to one named service of one device, and the delegate of its asynchronous calls.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMDuplexDataChannel;

// Every operation is optional: respondsTo() says once, when the delegate is set, which ones
// the channel calls (default: all). The channel never owns its delegate.
class ADMDuplexDataChannelDelegate {
public:
    enum : unsigned {
        kRespondsToShouldCancelRead = 1u << 0,
        kRespondsToShouldCancelWrite = 1u << 1,
        kRespondsToDidReadDataBlock = 1u << 2,
        kRespondsToDidWriteDataBlockOfLength = 1u << 3,
        kRespondsToDidFinishReadData = 1u << 4,
        kRespondsToDidFinishWriteData = 1u << 5,
        kRespondsToDidFailWithError = 1u << 6,
        kRespondsToAll = (1u << 7) - 1,
    };
    virtual ~ADMDuplexDataChannelDelegate() = default;
    virtual unsigned respondsTo() const { return kRespondsToAll; }

    // Asked on the I/O thread while a transfer runs; true cancels it.
    virtual bool shouldCancelRead(const std::shared_ptr<ADMDuplexDataChannel>&) { return false; }
    virtual bool shouldCancelWrite(const std::shared_ptr<ADMDuplexDataChannel>&) { return false; }
    // The rest arrive on the run loop the channel is scheduled in, first in, first out.
    // dataChannel:didReadDataBlock: - block is an immutable copy of the received bytes.
    virtual void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                             const std::shared_ptr<const platform::Data>&) {}
    // dataChannel:didWriteDataBlockOfLength: - bytes just sent.
    virtual void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t) {}
    virtual void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) {}
    virtual void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) {}
    // dataChannel:didFailWithError: - an asynchronous operation failed; a refused start
    // arrives here directly on the calling thread, before the schedule call returns false.
    virtual void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&,
                                             const platform::Dictionary&) {}
};

// Contract:
// - Failures are error records (kDMErrorCode, kDMDataChannelState and, for synchronous
//   transfers, kDMDataChannelProcessedDataLength), written to `error` only when one is given.
// - Time-outs are seconds: below 0 or NaN is refused (code 2); 1800 s and more waits without
//   limit (DMTimeoutFromSeconds).
// - Synchronous operations block the calling thread; schedule calls return at once and report
//   to the delegate on the run loop given to scheduleInRunLoop.
class ADMDuplexDataChannel {
public:
    virtual ~ADMDuplexDataChannel() = default;

    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpened() = 0;
    // readData:upToLength:withTimeout:error: - appends at most length bytes to data.
    virtual bool readDataUpToLength(platform::Data* data, std::uint64_t length, double timeout,
                                    platform::Dictionary* error = nullptr) = 0;
    // readData:ofLength:withTimeout:error: - appends exactly length bytes, or fails.
    virtual bool readDataOfLength(platform::Data* data, std::uint64_t length, double timeout,
                                  platform::Dictionary* error = nullptr) = 0;
    // readDataToBuffer:withLength:withTimeout:error: - the count of bytes placed in buffer.
    virtual std::uint64_t readDataToBuffer(void* buffer, std::uint64_t length, double timeout,
                                           platform::Dictionary* error = nullptr) = 0;
    // writeData:withTimeout:error: - writes every byte of data.
    virtual bool writeData(const platform::Data* data, double timeout, platform::Dictionary* error = nullptr) = 0;

    // Where delegate calls are delivered; ignored when loop or mode is missing.
    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) = 0;
    virtual void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) = 0;
    // scheduleReadDataWithTimeout: - reads whatever arrives, block by block, until a failure.
    virtual bool scheduleReadDataWithTimeout(double timeout) = 0;
    // scheduleReadDataOfLength:withTimeout: - reads exactly length bytes.
    virtual bool scheduleReadDataOfLength(std::uint64_t length, double timeout) = 0;
    // scheduleWriteData:withTimeout: - the channel keeps data until the write ends.
    virtual bool scheduleWriteData(std::shared_ptr<const platform::Data> data, double timeout) = 0;

    virtual std::string name() const = 0;
    virtual std::shared_ptr<ADMServiceInfo> serviceInfo() const = 0;
    virtual std::shared_ptr<ADMDuplexDataChannelDelegate> delegate() const = 0;
    // Held weakly, never owned.
    virtual void setDelegate(std::weak_ptr<ADMDuplexDataChannelDelegate> delegate) = 0;
};

// The channel base and the transport-proxy client channel implement this extension.
class IDMDuplexDataChannelBase : public ADMDuplexDataChannel {
public:
    // initWithServiceInfo:channelName: - false (unusable) unless both are given.
    [[nodiscard]] virtual bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo,
                                                   std::string_view channelName) = 0;
    // 0 until the transport has set them.
    virtual std::uint64_t maxReadPacketSize() = 0;
    virtual std::uint64_t maxWritePacketSize() = 0;
};

DM_EXPORT_END
