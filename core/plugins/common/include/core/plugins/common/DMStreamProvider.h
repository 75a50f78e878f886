// DMStreamProvider: a connection provider over one connected stream descriptor, made by a
// connector when the channel opens.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/channels/ADMConnectionProvider.h"

// Contract:
// - The connector runs in performOpen() (under the channel lock) and answers a connected
//   descriptor, which the provider owns, or -1 with errno (ETIMEDOUT: -14, else -25).
// - Transfers wait at most 100 ms at a time and then ask the channel's cancel questions;
//   a transfer past its time-out ends with -14, at the end of the stream with -25.
// - Reads take at most 64 KiB at a time, writes 1 MiB.
class DMStreamProvider : public ADMConnectionProvider {
public:
    static constexpr std::uint64_t kReadPacketSize = 64 * 1024;
    static constexpr std::uint64_t kWritePacketSize = 1024 * 1024;
    using Connector = std::function<int()>;

    DMStreamProvider();
    ~DMStreamProvider() override;

    void setConnector(Connector connector) { connector_ = std::move(connector); }
    void setChannelType(std::string type) { channelType_ = std::move(type); }

    std::string channelType() override { return channelType_; }
    std::uint64_t maxReadPacketSize() override { return kReadPacketSize; }
    std::uint64_t maxWritePacketSize() override { return kWritePacketSize; }
    bool isOpen() override { return fd_.load(std::memory_order_acquire) >= 0; }
    DMTransportStatus performOpen() override;
    DMTransportStatus performClose() override;
    DMTransportStatus performRead() override;
    DMTransportStatus performWrite() override;
    void signalForStop() override;
    std::shared_ptr<void> run() override;

protected:
    void didArmTicket(ADMConnectionProviderAsyncTicket*) override { wake(); }

private:
    DMTransportStatus transferInline(ADMConnectionProviderAsyncTicket* ticket, bool isRead);
    void wake();

    Connector connector_;
    std::string channelType_;
    std::atomic<int> fd_{-1};
    std::atomic<int> inlineTransfers_{0};  // transfers running outside the lock
    std::mutex retiredLock_;    // guards retired_
    std::vector<int> retired_;  // closed descriptors, shut down and freed with the provider
    int wakeFd_ = -1;
};

// A channel's connector: a connected descriptor (or -1 with errno) within limit seconds,
// given up once canceled answers true.
using DMStreamConnect = std::function<int(double limit, const std::function<bool()>& canceled)>;

// The stream provider of channel, typed channelType, not yet stored nor opened; empty when it
// cannot be made. Its connector calls connect with seconds (longest when not positive)
// clamped to [0.001, longest] and a question that is true once the channel is gone or closing.
[[nodiscard]] std::shared_ptr<DMStreamProvider> DMMakeStreamProvider(
    const std::shared_ptr<ADMDuplexDataChannelBase>& channel, std::string channelType, double seconds, double longest,
    DMStreamConnect connect);
