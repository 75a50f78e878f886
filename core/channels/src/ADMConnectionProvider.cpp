/*
 * Carries out blocking and asynchronous transfers over one connection, with one ticket for reads
 * and another for writes, both guarded by the recursive lock taken from the parent channel. A
 * transfer arms its ticket and then runs on the calling thread when no I/O thread serves;
 * otherwise that thread does the work and reports through notifyParentOnTicket. A blocking caller
 * served by a thread waits on a handover gate, while an asynchronous transfer sends its bytes and
 * its end to the parent. initWithParent has to succeed before transfers, open or close, because it
 * supplies the lock they dereference.
 */
#include "core/channels/ADMConnectionProvider.h"

#include <cstdlib>
#include <limits>

#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/foundation/DMReleaseScope.h"
#include "core/foundation/KPWLog.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// The time of day follows clock adjustments, so the difference of two readings can jump or turn
// negative.
timeval wallClockNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

void logDebug2(std::string_view text) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, text);
}

}  // namespace

// Seconds and microseconds are subtracted separately and then joined. From 10 s 900000 us to 12 s
// 100000 us this gives 2 * 1000000 - 800000 = 1200000.
std::int32_t DMElapsedMicroseconds(const timeval& since) {
    const timeval now = wallClockNow();
    // Widened before the multiplication, so that the product cannot overflow a narrower integer.
    const long long micros = (static_cast<long long>(now.tv_sec) - since.tv_sec) * 1000000LL +
                             (static_cast<long long>(now.tv_usec) - since.tv_usec);
    // Saturates instead of wrapping after 35.8 minutes.
    if (micros > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    // A clock set back far enough is clamped at the lower end in the same way.
    if (micros < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(micros);
}

// ---- ADMConnectionProviderAsyncTicket ----

ADMConnectionProviderAsyncTicket::~ADMConnectionProviderAsyncTicket() {
    // An asynchronous read owns its buffer; blocking transfers and writes borrow the caller's
    // memory, which must not be freed here.
    if (ownsData) std::free(data);
}

// Ends one use of the ticket and releases an owned buffer. The serial, signal and handover stay as
// they are: the serial has to keep counting, so that a later use of the ticket can be told from an
// earlier one.
void ADMConnectionProviderAsyncTicket::reset() {
    if (ownsData) std::free(data);
    data = nullptr;
    started = false;
    ownsData = false;
    start = {};
    arg = 0;
    timeout = -1;
    reported = 0;
    offset = 0;
    size = 0;
}

void ADMConnectionProviderAsyncTicket::updateStartTime() { start = wallClockNow(); }

std::int32_t ADMConnectionProviderAsyncTicket::elapsedTime() const { return DMElapsedMicroseconds(start); }

// ---- ADMConnectionProviderContext ----

void ADMConnectionProviderContext::updateIdleTime() { idle = wallClockNow(); }

std::int32_t ADMConnectionProviderContext::elapsedTime() const { return DMElapsedMicroseconds(idle); }

// Returns a counted reference taken under the context's own mutex, so the gate stays alive for the
// caller even if setLock replaces it at that moment.
std::shared_ptr<DMGate> ADMConnectionProviderContext::lock() const {
    std::lock_guard guard(gateLock_);
    return gate_;
}

void ADMConnectionProviderContext::setLock(std::shared_ptr<DMGate> gate) {
    std::lock_guard guard(gateLock_);
    gate_ = std::move(gate);
}

// ---- ADMConnectionProvider ----

ADMConnectionProvider::ADMConnectionProvider()
    : context_(std::make_unique<ADMConnectionProviderContext>()),
      readTicket_(std::make_unique<ADMConnectionProviderAsyncTicket>()),
      writeTicket_(std::make_unique<ADMConnectionProviderAsyncTicket>()) {}

// The worker holds the provider while it runs, so no body uses the tickets any more here.
ADMConnectionProvider::~ADMConnectionProvider() = default;

// The parent is held weakly, so the provider does not keep its channel alive. A missing parent,
// device or parent lock makes this return false.
bool ADMConnectionProvider::initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void*,
                                           void* device) {
    if (!parent || !device) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Invalid argument");
        return false;
    }
    logDebug2("Connection init");
    parent_ = parent;
    lock_ = parent->lockObject();
    return lock_ != nullptr;
}

ADMConnectionProviderContext* ADMConnectionProvider::context() { return context_.get(); }
ADMConnectionProviderAsyncTicket* ADMConnectionProvider::readTicket() { return readTicket_.get(); }
ADMConnectionProviderAsyncTicket* ADMConnectionProvider::writeTicket() { return writeTicket_.get(); }
std::shared_ptr<ADMDuplexDataChannelBase> ADMConnectionProvider::parent() const { return parent_.lock(); }

void ADMConnectionProvider::setMaxReadPacketSize(std::uint64_t size) {
    std::lock_guard guard(*lock_);
    maxReadPacketSize_ = size;
}

void ADMConnectionProvider::setMaxWritePacketSize(std::uint64_t size) {
    std::lock_guard guard(*lock_);
    maxWritePacketSize_ = size;
}

// readAsyncDataOfLength calls this while it already holds the lock, which works because the mutex
// is recursive.
std::uint64_t ADMConnectionProvider::maxReadPacketSize() {
    std::lock_guard guard(*lock_);
    return maxReadPacketSize_;
}

std::uint64_t ADMConnectionProvider::maxWritePacketSize() {
    std::lock_guard guard(*lock_);
    return maxWritePacketSize_;
}

bool ADMConnectionProvider::ioThreadServes() {
    std::lock_guard guard(*lock_);
    return workerServes_ || hasPrivateAsyncThread();
}

// shared_from_this needs a provider that is owned by a shared_ptr. open and close drop their own
// hold on the lock before they call this.
void ADMConnectionProvider::postNotification(std::string_view name, const std::string& type) {
    platform::NotificationCenter::defaultCenter().post(
        name, std::static_pointer_cast<ADMConnectionProvider>(shared_from_this()),
        platform::Dictionary{{std::string(kDMChannelTypeKey), type}});
}

// Opening an open connection succeeds without touching its tickets or limits. Otherwise the state
// of the last session is cleared first, and the notification follows a successful performOpen.
DMTransportStatus ADMConnectionProvider::open() {
    logDebug2("Open connection");
    std::unique_lock guard(*lock_);
    if (isOpen()) {
        guard.unlock();
        logDebug2("Connection is already opened");
        return kDMStatusSuccess;
    }
    // Cleared before performOpen, so that limits set while opening are not wiped afterwards.
    maxReadPacketSize_ = 0;
    maxWritePacketSize_ = 0;
    readTicket_->reset();
    writeTicket_->reset();
    const std::string type = channelType();
    // A blocked type leaves here before performOpen, so no connection is made and no notification
    // is posted.
    if (ADMChannelsTrackerImp::shouldBlockOpenChannelWithType(type)) return kDMStatusOpeningBlocked;
    const DMTransportStatus status = performOpen();
    guard.unlock();
    if (status == kDMStatusSuccess) postNotification(kDMConnectionDidOpenNotification, type);
    return status;
}

// Closing a closed connection logs an error but counts as success. For an open one the I/O thread
// is dealt with before performClose takes the connection away.
DMTransportStatus ADMConnectionProvider::close() {
    logDebug2("Close connection");
    std::unique_lock guard(*lock_);
    if (!isOpen()) {
        guard.unlock();
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Not connected");
        return kDMStatusSuccess;
    }
    if (const auto running = thread()) {
        if (pthread_equal(*running, pthread_self())) {
            // Closed from the I/O thread itself (a cancel question): it cannot wait for
            // itself. Its body ends once it is back in its loop; the thread is reaped when
            // the next asynchronous transfer starts a worker, or by stop or destruction.
            // What it was serving ends as a stopped body's would, so no operation is lost.
            signalForStop();
            // With a private asynchronous thread the tickets are left to that thread.
            if (!hasPrivateAsyncThread()) endServedTicketsLocked(kDMStatusNotConnected);
        } else {
            // stop waits for the I/O thread, and that thread needs this lock to report and to
            // leave threadEntry. Holding it here would let the two wait for each other.
            guard.unlock();
            stop();
            guard.lock();
        }
    }
    const std::string type = channelType();
    const DMTransportStatus status = performClose();
    readTicket_->reset();
    maxReadPacketSize_ = 0;
    maxWritePacketSize_ = 0;
    guard.unlock();
    if (status == kDMStatusSuccess) postNotification(kDMConnectionDidCloseNotification, type);
    return status;
}

// Prepares an idle ticket for one transfer. It does not set ownsData, so the caller has to do that
// under the same hold of the lock, before the ticket can be reset.
void ADMConnectionProvider::armLocked(ADMConnectionProviderAsyncTicket* ticket, void* data, std::uint64_t size,
                                      std::int32_t arg, ADMConnectionProviderAsyncTicket::Signal signal,
                                      std::int32_t timeout) {
    ticket->data = static_cast<std::uint8_t*>(data);
    ticket->size = size;
    // offset counts the bytes moved so far and reported those already passed to the parent; their
    // difference is the size of the next report.
    ticket->offset = 0;
    ticket->reported = 0;
    ticket->arg = arg;
    ticket->signal = signal;
    ticket->handover.reset();
    ticket->timeout = timeout;
    ticket->updateStartTime();
    // Marks a new use of the ticket. transferSync remembers the number and compares it after it
    // has been without the lock.
    ++ticket->serial;
}

DMTransportStatus ADMConnectionProvider::transferSync(ADMConnectionProviderAsyncTicket* ticket, void* buffer,
                                                      std::uint64_t* length, int flags, std::int32_t timeout,
                                                      bool isRead) {
    using Signal = ADMConnectionProviderAsyncTicket::Signal;
    // On entry *length is the size asked for, on return the number of bytes moved, which is 0 for
    // a refused transfer.
    std::unique_lock guard(*lock_);
    if (const DMTransportStatus refused = refusalLocked(ticket, isRead)) {
        *length = 0;
        return refused;
    }
    // NoWaiter holds while the calling thread does the work itself: notifyParentOnTicket then
    // neither reports to the parent nor opens a gate.
    armLocked(ticket, buffer, *length, isRead ? flags : 0, Signal::NoWaiter, timeout);
    ticket->ownsData = false;
    const std::uint64_t serial = ticket->serial;

    // Nobody serves the ticket, so this thread performs the transfer. The lock is released
    // meanwhile, which lets the other direction or a close proceed.
    if (!workerServes_ && !hasPrivateAsyncThread()) {
        guard.unlock();
        const DMTransportStatus status = isRead ? performRead() : performWrite();
        guard.lock();
        // If this transfer was number 7 and another one has armed the ticket since, the serial is
        // 8: this caller then reports 0 bytes and leaves the newcomer's ticket alone. The offset
        // has to be read before reset clears it.
        const bool mine = ticket->serial == serial;  // a close may have reset it meanwhile
        *length = mine ? ticket->offset : 0;
        if (mine) ticket->reset();
        // The statuses listed here leave the connection open; other failures close it. The guard
        // is released first, because close must be able to give up the lock while it stops a
        // thread.
        if (status != kDMStatusSuccess && status != kDMStatusTimedOut && status != kDMStatusNotConnected &&
            status != kDMStatusOpeningBlocked && status != kDMStatusPlugInKeepsOpen) {
            guard.unlock();
            close();
        }
        return status;
    }
    // The result travels in an object shared with the waiter, so it can still be read after the
    // ticket has been reset or armed again.
    auto handover = std::make_shared<DMHandover>();
    ticket->handover = handover;
    ticket->signal = Signal::Handover;
    // Called after the handover is attached and before the lock is released, so the I/O thread
    // finds a complete ticket.
    didArmTicket(ticket);
    guard.unlock();
    // Waits without the lock, because notifyParentOnTicket has to take it before it can open the
    // gate.
    handover->gate.acquire();
    guard.lock();
    // The I/O thread leaves the ticket armed after answering; the waiter resets it, unless it
    // already serves a later transfer.
    if (ticket->serial == serial) {
        ticket->handover.reset();
        ticket->reset();
    }
    *length = handover->offset;
    return static_cast<DMTransportStatus>(handover->status);
}

DMTransportStatus ADMConnectionProvider::readData(void* buffer, std::uint64_t* length, int flags,
                                                  std::int32_t timeout) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "Read data sync (size: %lu, timeout: %d)", *length, timeout);
    return transferSync(readTicket_.get(), buffer, length, flags, timeout, true);
}

DMTransportStatus ADMConnectionProvider::writeData(const void* bytes, std::uint64_t* length, std::int32_t timeout) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "Write data sync (size: %lu, timeout: %d)", *length, timeout);
    // The ticket's buffer is not written through for writes.
    return transferSync(writeTicket_.get(), const_cast<void*>(bytes), length, 0, timeout, false);
}

// Starts the worker with the start handshake; called under the lock.
DMTransportStatus ADMConnectionProvider::startWorkerLocked() {
    if (thread()) stop();  // a body that has returned but not been reaped yet
    // A gate of zero blocks the first acquire until the body releases it. The context carries it
    // to the body, and a gate missing from the context afterwards means that the start was
    // refused.
    auto gate = std::make_shared<DMGate>(0);
    context_->setLock(gate);
    // Set before start, so that the flag already holds when the body begins, and taken back below
    // if the start is refused.
    workerServes_ = true;
    if (start() != 0) {
        // Clearing the gate turns a failed start into the same refusal that the check below looks
        // for.
        context_->setLock(nullptr);
    } else {
        // The lock stays held during this wait, so the body has to open the gate before it first
        // needs the lock.
        gate->acquire();  // opened by the body once it runs
    }
    const bool refused = context_->lock() == nullptr;
    context_->setLock(nullptr);
    if (refused) {
        workerServes_ = false;
        return kDMStatusNotProvided;
    }
    return kDMStatusSuccess;
}

// Why a transfer on ticket cannot start now (0: it can); under the lock.
DMTransportStatus ADMConnectionProvider::refusalLocked(ADMConnectionProviderAsyncTicket* ticket, bool isRead) {
    if (!isOpen()) {
        logDebug2("Connection is closed");
        return kDMStatusNotConnected;
    }
    // One transfer per direction: a second read is refused while a read ticket is armed, but a
    // write may still start.
    if (!ticket->isIdle()) {
        logDebug2(isRead ? "Read operation in progress" : "Write operation in progress");
        return kDMStatusInProgress;
    }
    return kDMStatusSuccess;
}

// Leaves the armed asynchronous ticket to the I/O thread, starting the worker when none serves.
DMTransportStatus ADMConnectionProvider::handOverAsyncLocked(std::unique_lock<std::recursive_mutex>& guard,
                                                             ADMConnectionProviderAsyncTicket* ticket) {
    if (workerServes_ || hasPrivateAsyncThread()) {
        didArmTicket(ticket);
        return kDMStatusSuccess;
    }
    // The ticket is already armed at this point, so a new worker has its work waiting when it
    // starts.
    if (startWorkerLocked() != kDMStatusSuccess) {
        // A worker that cannot start closes the connection. The reset after it also frees the
        // buffer that an asynchronous read has allocated.
        guard.unlock();
        close();
        guard.lock();
        ticket->reset();
        return kDMStatusNotProvided;
    }
    return kDMStatusSuccess;
}

// A length of 0 asks for an open-ended read, which uses a buffer of one maximum packet over and
// over. Any other length is read exactly and collected in a buffer of that size.
DMTransportStatus ADMConnectionProvider::readAsyncDataOfLength(std::uint64_t length, std::int32_t timeout) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "Read data async (size: %lu, timeout: %d)", length, timeout);
    std::unique_lock guard(*lock_);
    auto* ticket = readTicket_.get();
    if (const DMTransportStatus refused = refusalLocked(ticket, true)) return refused;
    // Without a known packet limit an open-ended read gets size 0, hence no buffer, and is
    // answered with kDMStatusNotProvided.
    const std::uint64_t size = length ? length : maxReadPacketSize();
    void* buffer = size ? allocator().allocateDetachedWithSize(size) : nullptr;
    if (!buffer) {
        guard.unlock();
        logDebug2("Memory allocation error");
        return kDMStatusNotProvided;
    }
    // arg 1 lets the bytes pile up until the length is reached; arg 0 makes notifyParentOnTicket
    // rewind the buffer after a report.
    armLocked(ticket, buffer, size, length ? 1 : 0, ADMConnectionProviderAsyncTicket::Signal::None, timeout);
    // The ticket releases this memory with std::free, so the allocator has to supply memory that
    // suits it.
    ticket->ownsData = true;
    return handOverAsyncLocked(guard, ticket);
}

DMTransportStatus ADMConnectionProvider::writeAsyncData(const void* bytes, std::uint64_t length,
                                                        std::int32_t timeout) {
    std::unique_lock guard(*lock_);
    auto* ticket = writeTicket_.get();
    if (const DMTransportStatus refused = refusalLocked(ticket, false)) return refused;
    // The bytes are borrowed, not copied: the caller has to keep them until the parent hears that
    // the write has finished.
    armLocked(ticket, const_cast<void*>(bytes), length, 0, ADMConnectionProviderAsyncTicket::Signal::None, timeout);
    ticket->ownsData = false;
    return handOverAsyncLocked(guard, ticket);
}

// The I/O side calls this for progress as well as for the end. A success on a partly filled ticket
// is progress; a full ticket or another status ends the transfer. An idle ticket is ignored, so a
// late report does nothing.
void ADMConnectionProvider::notifyParentOnTicket(ADMConnectionProviderAsyncTicket* ticket, std::int32_t status) {
    if (!ticket) return;
    std::lock_guard guard(*lock_);
    if (ticket->isIdle()) return;
    using Signal = ADMConnectionProviderAsyncTicket::Signal;
    // A blocking transfer gets no progress reports: its first report is its result.
    if (ticket->signal != Signal::None) {
        if (ticket->signal == Signal::Handover && ticket->handover) {
            ticket->arg = status;
            ticket->handover->status = status;
            ticket->handover->offset = ticket->offset;
            ticket->handover->gate.release();
        }
        // A further report on the same use finds no waiter, so the gate is not opened twice.
        ticket->signal = Signal::NoWaiter;
        return;
    }
    DMReleaseScope scope;
    // The channel may be gone by now; the ticket is still advanced and ended, just without
    // reports.
    const auto channel = parent();
    if (ticket == readTicket_.get()) {
        // With 1000 bytes asked for and offsets of 400 and then 1000, the parent gets 400 bytes
        // from position 0, then 600 from position 400, and the second report ends the read.
        if (ticket->offset > ticket->reported) {
            if (channel) channel->readDataOfSize(ticket->data + ticket->reported, ticket->offset - ticket->reported);
            if (ticket->arg == 1) {
                ticket->reported = ticket->offset;
            } else {
                ticket->offset = 0;  // the next bytes land at the start of the buffer again
            }
        }
        // An open-ended read has just been rewound to offset 0, so success does not end it; a
        // time-out, a closed connection or another failure does.
        if (status == kDMStatusSuccess && ticket->offset != ticket->size) return;
        // Reset before the parent is told, so the ticket is free again once the end becomes known.
        // The buffer is freed here too, after its last bytes were delivered above.
        ticket->reset();
        if (channel) channel->readDataFinished(status);
    } else {
        if (ticket->offset > ticket->reported) {
            if (channel) channel->writeDataOfSize(ticket->offset - ticket->reported);
            ticket->reported = ticket->offset;
        }
        // A write ends by the same rule, but its offset is not rewound, so it is finished once
        // offset reaches size.
        if (status == kDMStatusSuccess && ticket->offset != ticket->size) return;
        ticket->reset();
        if (channel) channel->writeDataFinished(status);
    }
}

// NoWaiter tickets are passed over: either their calling thread is still performing them, or their
// waiter has been answered already.
void ADMConnectionProvider::endServedTicketsLocked(std::int32_t status) {
    for (auto* ticket : {readTicket_.get(), writeTicket_.get()}) {
        if (!ticket->isIdle() && ticket->signal != ADMConnectionProviderAsyncTicket::Signal::NoWaiter)
            notifyParentOnTicket(ticket, status);
    }
}

void ADMConnectionProvider::endArmedTicketsLocked() {
    // Cleared first, so that transfers armed after this point start a new worker instead of
    // relying on the one that is ending.
    workerServes_ = false;
    if (hasPrivateAsyncThread()) return;  // the plug-in's own thread still serves them
    endServedTicketsLocked(kDMStatusNotConnected);
}

// Runs the body, then ends what it left armed before the thread counts as finished, so
// every later transfer sees no serving worker.
std::shared_ptr<void> ADMConnectionProvider::threadEntry() {
    // The body runs without the lock; it is taken afterwards, so that no new transfer can slip in
    // between the end of the body and the clearing of its tickets.
    std::shared_ptr<void> result = run();
    std::lock_guard guard(*lock_);
    endArmedTicketsLocked();
    return result;
}
