// ADMDuplexDataChannelBase: the base of the channels of Core's device plug-ins.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/channels/ADMConnectionProvider.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/channels/DMChannelConstants.h"
#include "core/foundation/ADMBaseObject.h"
#include "core/foundation/ADMMessageQueue.h"
#include "platform/foundation/Object.h"

// Contract:
// - Always owned by a std::shared_ptr (plug-in classes are made by name through the class
//   registry, then initWithServiceInfo()); the subclass makes its provider in
//   createAndOpenProviderWithTimeout() and stores it with setProvider().
// - open, close, the synchronous operations and the schedule calls run on the caller's
//   thread; the provider's reports arrive on its I/O thread and become delegate calls
//   queued on the message queue, delivered in order on the run loop given to
//   scheduleInRunLoop (they wait in the queue until then). Refused schedule calls reach
//   the delegate directly on the calling thread.
// - close() may be called from any thread, also while open() runs (open then fails).
// - Destroying the channel closes an open provider, stops its I/O thread and invalidates
//   the message queue (undelivered calls are dropped).
class DMReadBlockPool;

class ADMDuplexDataChannelBase : public ADMBaseObject, public platform::Object, public IDMDuplexDataChannelBase {
public:
    ADMDuplexDataChannelBase();
    ~ADMDuplexDataChannelBase() override;

    // Makes a T and initialises it; empty when initWithServiceInfo refuses.
    template <class T>
    [[nodiscard]] static std::shared_ptr<T> createWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo,
                                                                  std::string_view channelName) {
        auto channel = std::make_shared<T>();
        if (!channel->initWithServiceInfo(std::move(serviceInfo), channelName)) return nullptr;
        return channel;
    }

    // ---- IDMDuplexDataChannelBase ----
    bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) override;
    std::uint64_t maxReadPacketSize() override;
    std::uint64_t maxWritePacketSize() override;

    // ---- ADMDuplexDataChannel ----
    bool open() override;
    void close() override;
    bool isOpened() override;
    bool readDataUpToLength(platform::Data* data, std::uint64_t length, double timeout,
                            platform::Dictionary* error = nullptr) override;
    bool readDataOfLength(platform::Data* data, std::uint64_t length, double timeout,
                          platform::Dictionary* error = nullptr) override;
    std::uint64_t readDataToBuffer(void* buffer, std::uint64_t length, double timeout,
                                   platform::Dictionary* error = nullptr) override;
    // Final: writeBytes is the same write, for callers whose bytes are not in a Data.
    bool writeData(const platform::Data* data, double timeout, platform::Dictionary* error = nullptr) final;
    bool writeBytes(const std::uint8_t* bytes, std::uint64_t size, double timeout, platform::Dictionary* error = nullptr);
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    bool scheduleReadDataWithTimeout(double timeout) override;
    bool scheduleReadDataOfLength(std::uint64_t length, double timeout) override;
    bool scheduleWriteData(std::shared_ptr<const platform::Data> data, double timeout) override;
    std::string name() const override { return name_; }
    std::shared_ptr<ADMServiceInfo> serviceInfo() const override { return serviceInfo_; }
    std::shared_ptr<ADMDuplexDataChannelDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<ADMDuplexDataChannelDelegate> delegate) override;

    // ---- For the plug-in's channel ----
    // Makes the provider (createWithParent), stores it with setProvider and opens it;
    // 0 on success. Called under the channel lock. The base returns -1.
    virtual std::int32_t createAndOpenProviderWithTimeout(double seconds);
    std::shared_ptr<ADMConnectionProvider> provider() const;
    void setProvider(std::shared_ptr<ADMConnectionProvider> provider);
    // The channel lock, shared with the provider.
    const std::shared_ptr<std::recursive_mutex>& lockObject() const { return lock_; }
    std::string channelName() const { return name_; }
    const std::shared_ptr<ADMMessageQueue>& messageQueue() const { return messageQueue_; }
    // True from close() until the next open().
    bool shouldClose() const { return shouldClose_.load(std::memory_order_acquire); }

    // ---- For the provider (its I/O thread) ----
    bool shouldCancelRead();
    bool shouldCancelWrite();
    // readData:ofSize: - queues a copy of the bytes as one block.
    void readDataOfSize(const std::uint8_t* bytes, std::uint64_t count);
    void writeDataOfSize(std::uint64_t count);
    void readDataFinished(std::int32_t status);
    void writeDataFinished(std::int32_t status);

    // Queues one delegate call: selector is the operation's name ("dataChannel:didReadDataBlock:"...).
    void invokeDelegateSelector(std::string_view selector, std::any object = {});
    // The message queue's delivery, on the scheduled run loop.
    void messageQueue(ADMMessageQueue& queue, const std::any& object);

    // translateError: - the channel error code of a transport status.
    static int translateError(std::int32_t status);

private:
    // Reports a refused schedule call to the delegate directly; returns false.
    bool refuseSchedule(int code, DMDataChannelState state);
    bool askCancel(unsigned flag);
    // Hints the scheduled run loops that a report of a transfer in flight follows shortly.
    void expectReports();
    bool appendRead(platform::Data* data, std::uint64_t length, int flags, double timeout,
                    platform::Dictionary* error);
    std::uint64_t readWithFlags(void* buffer, std::uint64_t length, int flags, std::int32_t timeout,
                                std::int32_t* statusOut);
    std::string uriText() const;

    std::shared_ptr<ADMServiceInfo> serviceInfo_;
    std::string name_;
    std::shared_ptr<ADMMessageQueue> messageQueue_;
    std::shared_ptr<std::recursive_mutex> lock_;  // the channel lock: provider_, writeData_, the open sequence
    std::shared_ptr<ADMConnectionProvider> provider_;
    std::shared_ptr<const platform::Data> writeData_;  // bytes of the asynchronous write in progress
    std::shared_ptr<DMReadBlockPool> blockPool_;        // buffers of the blocks read; made once

    mutable std::recursive_mutex delegateLock_;  // guards delegate_ and flags_
    std::weak_ptr<ADMDuplexDataChannelDelegate> delegate_;
    unsigned flags_ = 0;                          // the delegate's respondsTo()
    std::atomic<bool> shouldClose_{false};        // a close has been requested
};

DM_EXPORT_END
