// ADMConnectionProvider: the base of the transport connections of Core's device plug-ins,
// with its transfer tickets (ADMConnectionProviderAsyncTicket) and its context
// (ADMConnectionProviderContext).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "core/channels/DMChannelConstants.h"
#include "core/foundation/ADMWorkerThread.h"

class ADMDuplexDataChannelBase;

// A one-permit gate: one thread waits, another opens it.
using DMGate = std::binary_semaphore;

// The handover of one synchronous transfer to the I/O thread: the caller waits on gate; the
// I/O side stores the result here before opening it, so a reset of the ticket meanwhile
// (a close) cannot change what the caller is told.
struct DMHandover {
    DMGate gate{0};
    std::int32_t status = kDMStatusNotConnected;  // the transfer's final status
    std::uint64_t offset = 0;                     // bytes moved
};

// One transfer in one direction; one per direction and provider, kept for the provider's
// life. Guarded by the provider lock, except for the fields the I/O side advances while it
// owns an armed ticket (offset, started).
class ADMConnectionProviderAsyncTicket {
public:
    enum class Signal {
        None,      // asynchronous: report to the channel
        NoWaiter,  // synchronous, run inline or already answered: nobody waits
        Handover,  // synchronous, run by the I/O thread: open `handover` at the end
    };

    ADMConnectionProviderAsyncTicket() = default;
    ~ADMConnectionProviderAsyncTicket();
    ADMConnectionProviderAsyncTicket(const ADMConnectionProviderAsyncTicket&) = delete;
    ADMConnectionProviderAsyncTicket& operator=(const ADMConnectionProviderAsyncTicket&) = delete;

    // Frees an owned buffer and clears every field but the signal.
    void reset();
    void updateStartTime();
    // Microseconds since start, saturated to the signed 32-bit range.
    std::int32_t elapsedTime() const;
    // True while no transfer is armed.
    bool isIdle() const { return data == nullptr; }

    std::uint8_t* data = nullptr;  // caller's buffer, or the ticket's own for asynchronous reads
    std::uint64_t size = 0;        // bytes to transfer
    std::uint64_t offset = 0;      // bytes moved so far; advanced by the plug-in
    std::uint64_t reported = 0;    // bytes already reported to the channel
    std::int32_t timeout = -1;     // microseconds; -1 none
    timeval start{};               // wall-clock time the transfer was armed
    Signal signal = Signal::NoWaiter;
    std::shared_ptr<DMHandover> handover;  // with Signal::Handover
    bool started = false;          // kept by the plug-in
    bool ownsData = false;         // data is freed by reset
    // On arming: reads 1 = exactly size bytes, 0 = up to size (synchronous) or whatever
    // arrives (asynchronous); 0 for writes. After a handed-over transfer: its status.
    std::int32_t arg = 0;
    std::uint64_t serial = 0;      // raised at each arming, so a caller resets only its own transfer
};

// One per provider.
class ADMConnectionProviderContext {
public:
    // Set by the plug-in.
    void updateIdleTime();
    std::int32_t elapsedTime() const;
    // The start gate while the I/O thread is being started, else empty. Any thread.
    std::shared_ptr<DMGate> lock() const;
    void setLock(std::shared_ptr<DMGate> gate);

    timeval idle{};

private:
    mutable std::mutex gateLock_;  // guards gate_
    std::shared_ptr<DMGate> gate_;
};

// Microseconds between two wall-clock times, saturated to the signed 32-bit range.
std::int32_t DMElapsedMicroseconds(const timeval& since);

// Contract:
// - Made by the plug-in's channel with createWithParent(); owned by that channel, which it
//   holds weakly. Shares the channel lock (recursive): it guards the tickets, the packet
//   sizes and the open state; performOpen and performClose run under it.
// - Synchronous transfers run inline on the calling thread (no lock held) while no I/O
//   thread runs; otherwise they are handed to the I/O thread and the caller waits for its
//   report. Asynchronous transfers are armed and left to the I/O thread, started on demand
//   with a start handshake unless the plug-in has a private one.
// - The I/O thread serves armed tickets whose signal is not NoWaiter, asks the channel's
//   cancel questions and reports through notifyParentOnTicket(). A ticket still armed when
//   the worker body returns ends with -25, so no caller waits forever.
// - Open and close notices are posted on the calling thread after the lock is released.
class ADMConnectionProvider : public ADMWorkerThread {
public:
    ADMConnectionProvider();
    ~ADMConnectionProvider() override;

    // initWithParent:info:device: - a new T, or empty (logged) without parent or device. The
    // two pointers describe the connection and the device for the subclass; the base keeps
    // neither.
    template <class T>
    [[nodiscard]] static std::shared_ptr<T> createWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent,
                                                             void* info, void* device) {
        auto provider = std::make_shared<T>();
        if (!provider->initWithParent(parent, info, device)) return nullptr;
        return provider;
    }
    // Subclasses extend it (call the base first).
    virtual bool initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info, void* device);

    // Caller's thread.
    DMTransportStatus open();
    DMTransportStatus close();
    // readData:ofLength:withFlags:timeout: - length in: buffer size, out: bytes read; flags 1
    // exactly the length, 0 up to it; timeout in microseconds (-1 none).
    DMTransportStatus readData(void* buffer, std::uint64_t* length, int flags, std::int32_t timeout);
    // writeData:ofLength:withTimeout: - length out: bytes written.
    DMTransportStatus writeData(const void* bytes, std::uint64_t* length, std::int32_t timeout);
    // Length 0 reads whatever arrives into one buffer of maxReadPacketSize.
    DMTransportStatus readAsyncDataOfLength(std::uint64_t length, std::int32_t timeout);
    // bytes stay valid until the write ends (the channel holds them).
    DMTransportStatus writeAsyncData(const void* bytes, std::uint64_t length, std::int32_t timeout);

    // I/O side: progress or end of ticket; takes the provider lock.
    void notifyParentOnTicket(ADMConnectionProviderAsyncTicket* ticket, std::int32_t status);

    void lock() { lock_->lock(); }
    void unlock() { lock_->unlock(); }
    // Made with the provider, kept for its life.
    ADMConnectionProviderContext* context();
    ADMConnectionProviderAsyncTicket* readTicket();
    ADMConnectionProviderAsyncTicket* writeTicket();
    std::shared_ptr<ADMDuplexDataChannelBase> parent() const;
    void setMaxReadPacketSize(std::uint64_t size);
    void setMaxWritePacketSize(std::uint64_t size);

    // ---- Overridden by plug-ins ----
    virtual std::string channelType() { return ""; }
    virtual std::uint64_t maxReadPacketSize();
    virtual std::uint64_t maxWritePacketSize();
    // True: the plug-in's own thread serves asynchronous and handed-over transfers.
    virtual bool hasPrivateAsyncThread() { return false; }
    virtual bool isOpen() { return false; }
    virtual DMTransportStatus performOpen() { return kDMStatusNotProvided; }
    virtual DMTransportStatus performClose() { return kDMStatusNotProvided; }
    // Run the armed read or write ticket to its end (inline transfers, caller's thread).
    virtual DMTransportStatus performRead() { return kDMStatusNotProvided; }
    virtual DMTransportStatus performWrite() { return kDMStatusNotProvided; }
    // run() (from ADMWorkerThread) is the I/O body: it opens the start gate at once
    // (context()->lock()), serves tickets until shouldStop(), and returns.

protected:
    // Ends every armed ticket the I/O side serves (signal not NoWaiter) with status; under
    // the lock. For plug-ins whose private thread stops.
    void endServedTicketsLocked(std::int32_t status);
    // Called under the lock after a ticket was armed for a running I/O thread, so a body
    // waiting for work can wake up. The base does nothing.
    virtual void didArmTicket(ADMConnectionProviderAsyncTicket*) {}
    // True while the I/O side (worker body or private thread) takes armed tickets.
    bool ioThreadServes();

private:
    std::shared_ptr<void> threadEntry() override;
    DMTransportStatus startWorkerLocked();
    DMTransportStatus refusalLocked(ADMConnectionProviderAsyncTicket* ticket, bool isRead);
    DMTransportStatus handOverAsyncLocked(std::unique_lock<std::recursive_mutex>& guard,
                                          ADMConnectionProviderAsyncTicket* ticket);
    DMTransportStatus transferSync(ADMConnectionProviderAsyncTicket* ticket, void* buffer, std::uint64_t* length,
                                   int flags, std::int32_t timeout, bool isRead);
    void endArmedTicketsLocked();
    void armLocked(ADMConnectionProviderAsyncTicket* ticket, void* data, std::uint64_t size, std::int32_t arg,
                   ADMConnectionProviderAsyncTicket::Signal signal, std::int32_t timeout);
    void postNotification(std::string_view name, const std::string& type);

    std::weak_ptr<ADMDuplexDataChannelBase> parent_;
    std::shared_ptr<std::recursive_mutex> lock_;  // the channel lock
    std::unique_ptr<ADMConnectionProviderContext> context_;
    std::unique_ptr<ADMConnectionProviderAsyncTicket> readTicket_;
    std::unique_ptr<ADMConnectionProviderAsyncTicket> writeTicket_;
    std::uint64_t maxReadPacketSize_ = 0;   // set by the plug-in when it opens
    std::uint64_t maxWritePacketSize_ = 0;
    bool workerServes_ = false;  // the worker body runs and takes tickets; under lock_
};

DM_EXPORT_END
