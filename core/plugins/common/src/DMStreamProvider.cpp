/*
 * Moves a channel's bytes over a stream socket, either directly on the caller's thread or in a
 * loop that serves reading and writing at once. A connector supplies the descriptor; performOpen
 * publishes it in the atomic fd_, and performClose takes it out again and retires it instead of
 * closing it. Requests are tickets shared with the channel: their fields are read and written
 * under the provider's own lock, while inline transfers and the loop wait on the socket without
 * it. An eventfd breaks the loop's wait when the provider is closed or stopped.
 */
#include "core/plugins/common/DMStreamProvider.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/channels/ADMDuplexDataChannelBase.h"

// longest serves both as upper limit and as default, and must be at least 0.001: with longest 30,
// seconds of 5, 60 and 0 give 5, 30 and 30.
std::shared_ptr<DMStreamProvider> DMMakeStreamProvider(const std::shared_ptr<ADMDuplexDataChannelBase>& channel,
                                                       std::string channelType, double seconds, double longest,
                                                       DMStreamConnect connect) {
    auto provider = ADMConnectionProvider::createWithParent<DMStreamProvider>(channel, channel.get(), channel.get());
    if (!provider) return nullptr;
    const double limit = std::clamp(seconds > 0 ? seconds : longest, 0.001, longest);
    // The connector lives in the provider, so it holds the channel weakly and does not keep it
    // alive. A channel that is gone counts as canceled.
    std::weak_ptr<ADMDuplexDataChannelBase> weak = channel;
    provider->setChannelType(std::move(channelType));
    provider->setConnector([connect = std::move(connect), limit, weak]() mutable {
        return connect(limit, [weak] {
            const auto c = weak.lock();
            return !c || c->shouldClose();
        });
    });
    return provider;
}

namespace {

using Signal = ADMConnectionProviderAsyncTicket::Signal;
constexpr int kSliceMs = 100;  // longest wait between two cancel questions

// Milliseconds to wait for ticket now: at most one slice, less before its deadline.
int sliceFor(const ADMConnectionProviderAsyncTicket& ticket) {
    if (ticket.timeout < 0) return kSliceMs;
    const long long left = static_cast<long long>(ticket.timeout) - ticket.elapsedTime();
    // Microseconds become milliseconds rounded up: 1500 left gives 2. Rounded down, the last
    // fraction would give 0 and the caller would spin until the deadline.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(kSliceMs, (left + 999) / 1000));
}

// A negative timeout means no deadline; 0 has run out from the start.
bool timedOut(const ADMConnectionProviderAsyncTicket& ticket) {
    return ticket.timeout >= 0 && ticket.elapsedTime() >= ticket.timeout;
}

bool served(const ADMConnectionProviderAsyncTicket* t) { return !t->isIdle() && t->signal != Signal::NoWaiter; }

}  // namespace

// Non-blocking, so neither waking nor draining can hang. If the eventfd cannot be made,
// performOpen refuses to connect.
DMStreamProvider::DMStreamProvider() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Closes the retired descriptors without taking their lock, so no transfer or close may still be
// running.
DMStreamProvider::~DMStreamProvider() {
    if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
    for (const int fd : retired_) ::close(fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DMStreamProvider::wake() {
    const std::uint64_t one = 1;
    // Several wakes before the loop looks add up in one counter and are cleared by one read. A
    // write fails on a full counter only when the loop has a wake waiting anyway.
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void DMStreamProvider::signalForStop() {
    // The base class goes first: a loop woken before it could still find shouldStop() false and
    // wait again.
    ADMConnectionProvider::signalForStop();
    wake();
}

DMTransportStatus DMStreamProvider::performOpen() {
    if (isOpen()) return kDMStatusSuccess;
    if (!connector_ || wakeFd_ < 0) return kDMStatusNotConnected;
    // If a transfer is still running, the old descriptors stay on the list and a later opening
    // tries again.
    if (inlineTransfers_.load(std::memory_order_acquire) == 0) {
        // No transfer outside the lock can still hold a descriptor of an earlier opening.
        std::lock_guard guard(retiredLock_);
        for (const int old : retired_) ::close(old);
        retired_.clear();
    }
    const int fd = connector_();
    // errno comes straight from the connector, so nothing may run between the two lines that could
    // change it.
    if (fd < 0) return errno == ETIMEDOUT ? kDMStatusTimedOut : kDMStatusNotConnected;
    setMaxReadPacketSize(kReadPacketSize);
    setMaxWritePacketSize(kWritePacketSize);
    // Stored last: a thread that loads the descriptor with acquire also sees the packet sizes set
    // before it.
    fd_.store(fd, std::memory_order_release);
    return kDMStatusSuccess;
}

// The exchange gives the descriptor to one caller only; a second close finds -1 and does no more
// than wake the loop.
DMTransportStatus DMStreamProvider::performClose() {
    // A transfer on another thread may be inside recv or send on the descriptor: the shutdown
    // ends it at once, and the descriptor stays allocated until no such transfer runs (next
    // opening) or the provider goes, so its number cannot be reused under that transfer.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard guard(retiredLock_);
        retired_.push_back(fd);
    }
    wake();
    return kDMStatusSuccess;
}

// On the caller's thread without the channel lock: moves bytes on a copy of the ticket and
// stores progress under the lock, so a racing close never sees a torn ticket.
DMTransportStatus DMStreamProvider::transferInline(ADMConnectionProviderAsyncTicket* ticket, bool isRead) {
    // Counted before fd_ is loaded, so performOpen cannot close a retired descriptor that this
    // transfer still uses. Leave takes the count back on every return.
    inlineTransfers_.fetch_add(1, std::memory_order_acq_rel);
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { count.fetch_sub(1, std::memory_order_acq_rel); }
    } leave{inlineTransfers_};
    ADMConnectionProviderAsyncTicket armed;
    std::uint64_t serial;
    {
        std::lock_guard guard(*this);
        armed.data = ticket->data;
        armed.size = ticket->size;
        armed.arg = ticket->arg;
        armed.timeout = ticket->timeout;
        armed.start = ticket->start;
        // Identifies the request that was copied.
        serial = ticket->serial;
    }
    const auto store = [&] {
        std::lock_guard guard(*this);
        // If the ticket has ended or been armed anew meanwhile, its serial or state differs and
        // the old progress must not be written into it.
        if (ticket->serial == serial && !ticket->isIdle()) ticket->offset = armed.offset;
    };
    const auto channel = parent();
    // Bytes move first and the socket is waited on only when it would block; the cancel
    // question is asked at least once a slice.
    auto nextQuestion = std::chrono::steady_clock::now();
    while (armed.offset < armed.size) {
        const int fd = fd_.load(std::memory_order_acquire);
        // A close on another thread shows up here as -1. The bytes moved so far remain in the
        // ticket's offset.
        if (fd < 0) return kDMStatusNotConnected;
        if (std::chrono::steady_clock::now() >= nextQuestion) {
            if (channel && (isRead ? channel->shouldCancelRead() : channel->shouldCancelWrite())) return kDMStatusNotProvided;
            nextQuestion = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
        }
        const std::size_t want = std::min(armed.size - armed.offset, isRead ? kReadPacketSize : kWritePacketSize);
        // MSG_DONTWAIT makes each call return at once even though DMConnectTCP hands out a
        // blocking descriptor. MSG_NOSIGNAL turns a broken connection into an error instead of a
        // SIGPIPE.
        const ssize_t n = isRead ? ::recv(fd, armed.data + armed.offset, want, MSG_DONTWAIT)
                                 : ::send(fd, armed.data + armed.offset, want, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Zero bytes from recv mean that the peer has ended its side, so the rest of the read can
        // never come.
        if (n == 0 && isRead) return kDMStatusNotConnected;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return kDMStatusNotConnected;
            // The deadline is tested only when the socket would block, so bytes already waiting
            // are still taken after it.
            if (timedOut(armed)) return kDMStatusTimedOut;
            pollfd p{fd, short(isRead ? POLLIN : POLLOUT), 0};
            const int ready = ::poll(&p, 1, sliceFor(armed));
            if (ready < 0 && errno != EINTR) return kDMStatusNotConnected;
            if (ready == 0) nextQuestion = std::chrono::steady_clock::now();  // a slice passed
            continue;
        }
        armed.offset += static_cast<std::uint64_t>(n);
        store();
        // With arg 0 a read of 100 ends as soon as 60 bytes have come; any other arg keeps reading
        // until all 100 are there.
        if (isRead && armed.arg == 0) return kDMStatusSuccess;  // up to the length: what has come
    }
    return kDMStatusSuccess;
}

DMTransportStatus DMStreamProvider::performRead() { return transferInline(readTicket(), true); }

DMTransportStatus DMStreamProvider::performWrite() { return transferInline(writeTicket(), false); }

// The full-duplex I/O body: one poll for both directions (and the wake-up), at most one
// slice long; bytes move and reports go out under the lock.
std::shared_ptr<void> DMStreamProvider::run() {
    if (auto gate = context()->lock()) gate->release();  // running now
    auto* reads = readTicket();
    auto* writes = writeTicket();
    while (!shouldStop()) {
        bool serveRead, serveWrite;
        int budget = kSliceMs;
        {
            // This look only decides what to poll for. The lock is let go before the poll so that
            // other threads can arm, end or close, and everything is checked again afterwards.
            std::lock_guard guard(*this);
            serveRead = served(reads);
            serveWrite = served(writes);
            // The wait is the shortest of one slice and the time left to either ticket, so a
            // deadline in one direction is not delayed by the other.
            if (serveRead) budget = std::min(budget, sliceFor(*reads));
            if (serveWrite) budget = std::min(budget, sliceFor(*writes));
        }
        bool cancelRead = false, cancelWrite = false;
        if (const auto channel = parent()) {
            if (serveRead) cancelRead = channel->shouldCancelRead();
            if (serveWrite) cancelWrite = channel->shouldCancelWrite();
        }
        const int fd = fd_.load(std::memory_order_acquire);
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd, 0, 0}};
        if (serveRead) p[1].events |= POLLIN;
        if (serveWrite) p[1].events |= POLLOUT;
        // After a cancellation the poll is skipped, so the ticket is reported without waiting.
        if (!cancelRead && !cancelWrite) {
            // The socket is left out when no direction is served: a hang-up is reported even with
            // no events asked for, and would make every poll return at once.
            if (::poll(p, fd >= 0 && p[1].events ? 2 : 1, budget) < 0 && errno != EINTR) break;
        }
        if (p[0].revents & POLLIN) {
            // Unless drained, the eventfd stays readable and the loop would never wait again.
            std::uint64_t drained;
            (void)!::read(wakeFd_, &drained, sizeof drained);
        }
        if (shouldStop()) break;

        std::lock_guard guard(*this);
        // Loaded again, since the provider may have been closed or reopened during the poll.
        const int live = fd_.load(std::memory_order_acquire);
        if (serveRead && served(reads)) {
            std::int32_t status = 1;  // 1: still running
            if (cancelRead) {
                status = kDMStatusNotProvided;
            } else if (live < 0) {
                status = kDMStatusNotConnected;
            } else if (live == fd && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                // The poll result speaks of the descriptor that was polled. If another has taken
                // its place, nothing moves now and the next round polls the new one.
                const std::size_t want = std::min(reads->size - reads->offset, kReadPacketSize);
                const ssize_t n = ::recv(live, reads->data + reads->offset, want, MSG_DONTWAIT);
                if (n > 0) {
                    reads->offset += static_cast<std::uint64_t>(n);
                    // A Handover ticket is reported once, at its end; the others after every
                    // piece. For an exact read of 100 arriving as 60 and 40, that is one report
                    // against two.
                    const bool handedOver = reads->signal == Signal::Handover;
                    if (!handedOver || reads->arg == 0 || reads->offset == reads->size) status = 0;
                    if (!handedOver) {
                        notifyParentOnTicket(reads, 0);  // progress, or the end of an exact read
                        // The piece has just been reported, so going back to 1 keeps the report
                        // below from repeating it.
                        status = 1;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    status = kDMStatusNotConnected;
                }
            }
            // Checked after the bytes have moved, so a read completed right at its deadline still
            // succeeds. The ticket is looked at again because the report above may have ended it.
            if (status == 1 && served(reads) && timedOut(*reads)) status = kDMStatusTimedOut;
            if (status != 1 && served(reads)) notifyParentOnTicket(reads, status);
        }
        if (serveWrite && served(writes)) {
            std::int32_t status = 1;
            if (cancelWrite) {
                status = kDMStatusNotProvided;
            } else if (live < 0) {
                // The close has taken the descriptor out, so a waiting write is failed here rather
                // than left to its deadline.
                status = kDMStatusNotConnected;
            } else if (live == fd && (p[1].revents & (POLLOUT | POLLHUP | POLLERR))) {
                const std::size_t want = std::min(writes->size - writes->offset, kWritePacketSize);
                const ssize_t n = ::send(live, writes->data + writes->offset, want, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    writes->offset += static_cast<std::uint64_t>(n);
                    if (writes->signal == Signal::Handover) {
                        // Unlike a read, a handed-over write is finished only when every byte has
                        // gone out; a partial send leaves it running for the next round.
                        if (writes->offset == writes->size) status = 0;
                    } else {
                        notifyParentOnTicket(writes, 0);  // reports, and ends the write at its size
                    }
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    status = kDMStatusNotConnected;
                }
            }
            if (status == 1 && served(writes) && timedOut(*writes)) status = kDMStatusTimedOut;
            if (status != 1 && served(writes)) notifyParentOnTicket(writes, status);
        }
    }
    return nullptr;
}
