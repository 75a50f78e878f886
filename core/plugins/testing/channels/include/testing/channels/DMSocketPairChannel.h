// The socket-pair test plug-in: DMSocketPairDevice, DMSocketPairProvider, DMSocketPairChannel
// and DMSocketPairIOProvider.
//
// A record made with DMSocketPairIOProvider::recordWithSpec() gets a DMSocketPairDevice whose
// socketpair carries the connection; the test talks to the printer side through peerFd().
// Spec entries that shape the device:
//   "TestChannelType"       string, the provider's channelType (default "DMChannelTypeTest")
//   "TestPrivateIOThread"   true: the provider serves transfers on a thread of its own
//   "TestMaxReadPacketSize" number, bytes (default 65536)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/channels/ADMConnectionProvider.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/services/ADMDeviceBase.h"
#include "core/services/ADMIOProvider.h"
#include "core/services/ADMServiceInfo.h"

// The device: the socketpair and what a test injects or reads back. Thread-safe.
class DMSocketPairDevice : public ADMDeviceBase {
public:
    DMSocketPairDevice() = default;
    ~DMSocketPairDevice() override;

    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;

    int localFd() const { return fds_[0]; }  // the connection's end
    int peerFd() const { return fds_[1]; }   // the printer's end, for the test
    std::string channelType() const { return channelType_; }
    bool privateIOThread() const { return privateIOThread_; }
    std::uint64_t maxReadPacketSize() const { return maxReadPacketSize_; }

    // The next read (inline or served) moves at most afterBytes more bytes, then ends with
    // status. Cleared once used.
    void injectReadStatus(std::int16_t status, std::uint64_t afterBytes = 0);
    void injectWriteStatus(std::int16_t status);
    // Run inside performOpen, under the channel lock.
    void setOpenHook(std::function<void()> hook);
    // Waits (up to seconds) until a read transfer runs on some thread.
    bool waitForReadInProgress(double seconds);

    // ---- For the provider ----
    std::optional<std::pair<std::int16_t, std::uint64_t>> takeReadInjection();
    std::optional<std::int16_t> takeWriteInjection();
    std::function<void()> openHook();
    void setReadInProgress(bool running);
    void noteTransferThread();
    void noteAsyncReadBuffer(const void* buffer);
    std::set<std::thread::id> transferThreads();
    std::set<const void*> asyncReadBuffers();

private:
    int fds_[2] = {-1, -1};
    std::string channelType_ = "DMChannelTypeTest";
    bool privateIOThread_ = false;
    std::uint64_t maxReadPacketSize_ = 65536;

    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::optional<std::pair<std::int16_t, std::uint64_t>> readInjection_;
    std::optional<std::int16_t> writeInjection_;
    std::function<void()> openHook_;
    bool readInProgress_ = false;
    std::set<std::thread::id> transferThreads_;
    std::set<const void*> asyncReadBuffers_;
};

// The transport over the device's socketpair. Inline transfers use non-blocking I/O on the
// caller's thread, polling only when the socket would block; the worker body (or the private thread) serves armed tickets with
// non-blocking I/O woken by an eventfd.
class DMSocketPairProvider : public ADMConnectionProvider {
public:
    DMSocketPairProvider();
    ~DMSocketPairProvider() override;

    bool initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info, void* device) override;

    std::string channelType() override { return device_ ? device_->channelType() : std::string(); }
    bool hasPrivateAsyncThread() override { return privateThread_; }
    bool isOpen() override { return open_.load(std::memory_order_acquire); }
    DMTransportStatus performOpen() override;
    DMTransportStatus performClose() override;
    DMTransportStatus performRead() override;
    DMTransportStatus performWrite() override;
    std::shared_ptr<void> run() override;
    void signalForStop() override;

protected:
    void didArmTicket(ADMConnectionProviderAsyncTicket*) override { wake(); }

private:
    void wake();
    // Waits a few microseconds for a wake() after the one counted as seen.
    void spinForWake(std::uint64_t seen, bool afterEnd);
    // Serves tickets until keepGoing() answers false.
    void serveTickets(const std::function<bool()>& keepGoing);
    DMTransportStatus transferInline(ADMConnectionProviderAsyncTicket* ticket, bool isRead);

    std::shared_ptr<DMSocketPairDevice> device_;
    int wakeFd_ = -1;                 // eventfd: a ticket was armed or a stop requested
    std::atomic<std::uint64_t> wakes_{0};  // wake() calls so far
    std::atomic<int> sleepers_{0};         // serving threads in poll (a detached one may linger)
    std::atomic<bool> open_{false};
    bool privateThread_ = false;      // fixed at init
    std::thread ioThread_;            // the private thread; under the channel lock
    std::atomic<std::uint64_t> generation_{0};  // a private thread serves while it matches
};

// The plug-in's channel.
class DMSocketPairChannel : public ADMDuplexDataChannelBase {
public:
    std::int32_t createAndOpenProviderWithTimeout(double seconds) override;
};

// Serves "IDMDevice" with DMSocketPairDevice and "ADMDuplexDataChannel" with DMSocketPairChannel.
class DMSocketPairIOProvider : public ADMIOProvider {
public:
    platform::ClassRef implementorClassForProtocolWithName(std::string_view protocolName) override;

    // A record over this IO provider, with "URI" defaulting to a test URI.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> recordWithSpec(platform::Dictionary spec = {});
    // The record's device (made on first call).
    static std::shared_ptr<DMSocketPairDevice> deviceOf(const std::shared_ptr<ADMServiceInfo>& record);
};
