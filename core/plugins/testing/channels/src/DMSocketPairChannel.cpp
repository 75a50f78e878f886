#include "testing/channels/DMSocketPairChannel.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/foundation/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(DMSocketPairDevice, "ADMDeviceBase", "IDMDevice");
PLATFORM_REGISTER_CLASS(DMSocketPairChannel, "ADMDuplexDataChannelBase", "ADMDuplexDataChannel");

namespace {

using Signal = ADMConnectionProviderAsyncTicket::Signal;

constexpr std::uint64_t kReportStep = 256 * 1024;  // bytes between progress reports of a write

// Milliseconds poll() may wait for ticket, or -1 without a time-out.
int pollBudget(const ADMConnectionProviderAsyncTicket& ticket) {
    if (ticket.timeout < 0) return -1;
    const long long left = static_cast<long long>(ticket.timeout) - ticket.elapsedTime();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

bool timedOut(const ADMConnectionProviderAsyncTicket& ticket) {
    return ticket.timeout >= 0 && ticket.elapsedTime() >= ticket.timeout;
}

// The I/O thread's wait on its wake-up eventfd and the socket, as poll() would report it.
// An epoll set keeps both registered between waits, where poll() adds itself to and
// removes itself from both wait queues on every call.
class IOWait {
public:
    IOWait(int wakeFd, int socketFd) : ep_(::epoll_create1(EPOLL_CLOEXEC)), wakeFd_(wakeFd), socketFd_(socketFd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd;
        if (ep_ >= 0 && ::epoll_ctl(ep_, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
            ::close(ep_);
            ep_ = -1;
        }
    }
    ~IOWait() {
        if (ep_ >= 0) ::close(ep_);
    }
    IOWait(const IOWait&) = delete;
    IOWait& operator=(const IOWait&) = delete;

    // p[0] is the eventfd, p[1] the socket (waited for only with events).
    int wait(pollfd (&p)[2], int budget) {
        const auto want = static_cast<std::uint32_t>(p[1].events);
        if (ep_ >= 0 && want != registered_) {
            epoll_event ev{};
            ev.events = want;
            ev.data.fd = socketFd_;
            const int op = registered_ == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
            if (::epoll_ctl(ep_, op, socketFd_, &ev) == 0) registered_ = want;
        }
        if (ep_ < 0 || want != registered_) return ::poll(p, want ? 2 : 1, budget);
        epoll_event events[2];
        const int n = ::epoll_wait(ep_, events, 2, budget);
        for (int i = 0; i < n; ++i) {
            // The poll and epoll bits for these events are the same.
            auto& slot = events[i].data.fd == wakeFd_ ? p[0] : p[1];
            slot.revents = static_cast<short>(events[i].events & (EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP));
        }
        return n;
    }

private:
    int ep_;
    const int wakeFd_;
    const int socketFd_;
    std::uint32_t registered_ = 0;  // the socket's events in the set, 0 while not in it
};

}  // namespace

// ---- DMSocketPairDevice ----

DMSocketPairDevice::~DMSocketPairDevice() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

bool DMSocketPairDevice::initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) {
    platform::Dictionary identity = info;
    if (!identity.contains("modelName")) identity.set("modelName", "QX90");
    if (!ADMDeviceBase::initFromInfo(identity, handler)) return false;
    if (const auto* type = info.find("TestChannelType"); type && type->string()) channelType_ = *type->string();
    if (const auto* own = info.find("TestPrivateIOThread")) privateIOThread_ = own->toBool();
    if (const auto* size = info.find("TestMaxReadPacketSize")) maxReadPacketSize_ = size->toInt(65536);
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0;
}

void DMSocketPairDevice::injectReadStatus(std::int16_t status, std::uint64_t afterBytes) {
    std::lock_guard guard(lock_);
    readInjection_ = std::make_pair(status, afterBytes);
}

void DMSocketPairDevice::injectWriteStatus(std::int16_t status) {
    std::lock_guard guard(lock_);
    writeInjection_ = status;
}

void DMSocketPairDevice::setOpenHook(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    openHook_ = std::move(hook);
}

std::optional<std::pair<std::int16_t, std::uint64_t>> DMSocketPairDevice::takeReadInjection() {
    std::lock_guard guard(lock_);
    return std::exchange(readInjection_, std::nullopt);
}

std::optional<std::int16_t> DMSocketPairDevice::takeWriteInjection() {
    std::lock_guard guard(lock_);
    return std::exchange(writeInjection_, std::nullopt);
}

std::function<void()> DMSocketPairDevice::openHook() {
    std::lock_guard guard(lock_);
    return openHook_;
}

void DMSocketPairDevice::setReadInProgress(bool running) {
    {
        std::lock_guard guard(lock_);
        readInProgress_ = running;
    }
    changed_.notify_all();
}

bool DMSocketPairDevice::waitForReadInProgress(double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return readInProgress_; });
}

void DMSocketPairDevice::noteTransferThread() {
    std::lock_guard guard(lock_);
    transferThreads_.insert(std::this_thread::get_id());
}

void DMSocketPairDevice::noteAsyncReadBuffer(const void* buffer) {
    std::lock_guard guard(lock_);
    asyncReadBuffers_.insert(buffer);
}

std::set<std::thread::id> DMSocketPairDevice::transferThreads() {
    std::lock_guard guard(lock_);
    return transferThreads_;
}

std::set<const void*> DMSocketPairDevice::asyncReadBuffers() {
    std::lock_guard guard(lock_);
    return asyncReadBuffers_;
}

// ---- DMSocketPairProvider ----

DMSocketPairProvider::DMSocketPairProvider() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DMSocketPairProvider::~DMSocketPairProvider() {
    generation_.fetch_add(1);
    if (ioThread_.joinable()) {
        if (ioThread_.get_id() == std::this_thread::get_id()) {
            ioThread_.detach();
        } else {
            wake();
            ioThread_.join();
        }
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool DMSocketPairProvider::initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info,
                                          void* device) {
    if (!ADMConnectionProvider::initWithParent(parent, info, device)) return false;
    device_ = DMSocketPairIOProvider::deviceOf(parent->serviceInfo());
    if (!device_ || wakeFd_ < 0) return false;
    privateThread_ = device_->privateIOThread();
    return true;
}

void DMSocketPairProvider::wake() {
    // Counted first: a server that has not gone to sleep yet sees the count move and does
    // not sleep, so only a sleeping one needs the eventfd.
    wakes_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void DMSocketPairProvider::signalForStop() {
    ADMConnectionProvider::signalForStop();
    wake();
}

DMTransportStatus DMSocketPairProvider::performOpen() {
    if (auto hook = device_->openHook()) hook();
    setMaxReadPacketSize(device_->maxReadPacketSize());
    setMaxWritePacketSize(65536);
    open_.store(true, std::memory_order_release);
    if (privateThread_) {
        if (ioThread_.joinable()) ioThread_.detach();  // the previous one ends by itself
        const std::uint64_t generation = generation_.fetch_add(1) + 1;
        std::weak_ptr<DMSocketPairProvider> weak =
            std::static_pointer_cast<DMSocketPairProvider>(shared_from_this());
        ioThread_ = std::thread([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            self->serveTickets([&] { return self->generation_.load() == generation; });
        });
    }
    return kDMStatusSuccess;
}

DMTransportStatus DMSocketPairProvider::performClose() {
    open_.store(false, std::memory_order_release);
    if (privateThread_) {
        // The private thread may wait for the channel lock, which our caller holds: let it
        // end by itself.
        generation_.fetch_add(1);
        wake();
        if (ioThread_.joinable()) ioThread_.detach();
        endServedTicketsLocked(kDMStatusNotConnected);  // no thread serves them any more
    }
    return kDMStatusSuccess;
}

// On the caller's thread without the channel lock: works on a copy of the armed ticket and
// stores its progress under the lock, so a close racing the transfer never sees a torn ticket.
DMTransportStatus DMSocketPairProvider::transferInline(ADMConnectionProviderAsyncTicket* ticket, bool isRead) {
    device_->noteTransferThread();
    if (isRead) device_->setReadInProgress(true);
    struct Done {
        DMSocketPairDevice* device;
        bool isRead;
        ~Done() {
            if (isRead) device->setReadInProgress(false);
        }
    } done{device_.get(), isRead};

    ADMConnectionProviderAsyncTicket armed;
    std::uint64_t serial;
    {
        std::lock_guard guard(*this);
        armed.data = ticket->data;
        armed.size = ticket->size;
        armed.arg = ticket->arg;
        armed.timeout = ticket->timeout;
        armed.start = ticket->start;
        serial = ticket->serial;
    }
    const auto store = [&] {
        std::lock_guard guard(*this);
        if (ticket->serial == serial && !ticket->isIdle()) ticket->offset = armed.offset;
    };
    std::optional<std::pair<std::int16_t, std::uint64_t>> injection;
    if (isRead) {
        injection = device_->takeReadInjection();
    } else if (auto status = device_->takeWriteInjection()) {
        injection = std::make_pair(*status, std::uint64_t{0});
    }
    std::uint64_t limit = armed.size;
    if (injection) limit = std::min(limit, injection->second);
    const int fd = device_->localFd();
    // Move bytes first and wait only once the socket would block: while the peer keeps
    // up, a poll before every call is one system call too many.
    bool wait = false;
    while (armed.offset < limit) {
        if (wait) {
            pollfd p{fd, short(isRead ? POLLIN : POLLOUT), 0};
            const int ready = ::poll(&p, 1, pollBudget(armed));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return kDMStatusTimedOut;
            wait = false;
        }
        const std::size_t want = limit - armed.offset;
        const ssize_t n = isRead ? ::recv(fd, armed.data + armed.offset, want, MSG_DONTWAIT)
                                 : ::send(fd, armed.data + armed.offset, want, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == 0 && isRead) return kDMStatusNotConnected;
        if (n < 0) {
            if (errno == EAGAIN) {
                wait = true;
            } else if (errno != EINTR) {
                return kDMStatusNotConnected;
            }
            continue;  // the poll answers a time-out
        }
        armed.offset += static_cast<std::uint64_t>(n);
        wait = static_cast<std::size_t>(n) < want;  // drained or filled: the next call would block
        store();
        if (isRead && armed.arg == 0 && !injection) return kDMStatusSuccess;  // up to: what has come
        if (timedOut(armed) && armed.offset < limit) return kDMStatusTimedOut;
    }
    return injection ? injection->first : kDMStatusSuccess;
}

DMTransportStatus DMSocketPairProvider::performRead() { return transferInline(readTicket(), true); }

DMTransportStatus DMSocketPairProvider::performWrite() { return transferInline(writeTicket(), false); }

std::shared_ptr<void> DMSocketPairProvider::run() {
    if (auto gate = context()->lock()) gate->release();  // the start handshake: running now
    serveTickets([this] { return !shouldStop(); });
    return nullptr;
}

// Idle, the next ticket often follows within microseconds: a short bounded spin spares the
// sleep and the wake-up. Right after a scheduled transfer has ended, the next one usually
// comes from the finish call, which first has to wake the run loop's thread (tens of
// microseconds on a virtual machine, more under load), so that spin is longer; it is paid
// once per ended transfer, never while the channel sits idle.
void DMSocketPairProvider::spinForWake(std::uint64_t seen, bool afterEnd) {
    const auto spin = std::chrono::microseconds(afterEnd ? 250 : 30);
    const auto until = std::chrono::steady_clock::now() + spin;
    while (wakes_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// One pass: take the armed tickets under the lock, wait for the socket (or a wake-up)
// without it, then move bytes and report under the lock.
void DMSocketPairProvider::serveTickets(const std::function<bool()>& keepGoing) {
    auto* reads = readTicket();
    auto* writes = writeTicket();
    const int fd = device_->localFd();
    const auto parentChannel = [this] { return parent(); };
    bool readFlowing = false, writeFlowing = false;  // the last recv/send did not find the socket blocked
    bool ended = false;  // the last pass ended a scheduled transfer
    IOWait waiter(wakeFd_, fd);
    while (keepGoing()) {
        const std::uint64_t seen = wakes_.load(std::memory_order_seq_cst);
        bool serveRead, serveWrite;
        int budget = -1;
        {
            std::lock_guard guard(*this);
            serveRead = !reads->isIdle() && reads->signal != Signal::NoWaiter;
            serveWrite = !writes->isIdle() && writes->signal != Signal::NoWaiter;
            for (auto* t : {serveRead ? reads : nullptr, serveWrite ? writes : nullptr}) {
                if (!t) continue;
                const int b = pollBudget(*t);
                if (b >= 0 && (budget < 0 || b < budget)) budget = b;
            }
        }
        // Cancel questions go to the delegate without the lock held.
        bool cancelRead = false, cancelWrite = false;
        if (const auto channel = parentChannel()) {
            if (serveRead) cancelRead = channel->shouldCancelRead();
            if (serveWrite) cancelWrite = channel->shouldCancelWrite();
        }
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd, 0, 0}};
        if (serveRead) p[1].events |= POLLIN;
        if (serveWrite) p[1].events |= POLLOUT;
        if (cancelRead || cancelWrite) {
            // Answered below without waiting.
        } else if ((serveRead && readFlowing) || (serveWrite && writeFlowing)) {
            // The socket moved bytes last time: try it again before paying for a poll, in
            // both directions, so a steady stream one way never holds up the other.
            p[1].revents = p[1].events;
        } else {
            if (!serveRead && !serveWrite) spinForWake(seen, ended);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            const bool woken = wakes_.load(std::memory_order_seq_cst) != seen;
            const int ready = woken ? 0 : waiter.wait(p, budget);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            if (ready < 0 && errno != EINTR) break;
        }
        if (p[0].revents & POLLIN) {
            std::uint64_t drained;
            (void)!::read(wakeFd_, &drained, sizeof drained);
        }
        if (!keepGoing()) break;

        std::lock_guard guard(*this);
        ended = false;
        if (serveRead && !reads->isIdle() && reads->signal != Signal::NoWaiter) {
            std::int32_t status = 1;  // 1: still running
            if (cancelRead) {
                status = kDMStatusNotProvided;
            } else if (auto injection = device_->takeReadInjection()) {
                status = injection->first;
            } else if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(fd, reads->data + reads->offset, reads->size - reads->offset, MSG_DONTWAIT);
                readFlowing = n > 0;
                if (n > 0) {
                    device_->noteTransferThread();
                    if (reads->signal == Signal::None) device_->noteAsyncReadBuffer(reads->data);
                    reads->offset += static_cast<std::uint64_t>(n);
                    const bool handedOver = reads->signal == Signal::Handover;
                    if (!handedOver || reads->arg == 0 || reads->offset == reads->size) status = 0;
                    if (!handedOver) {
                        notifyParentOnTicket(reads, 0);  // progress (or the end of an exact read)
                        status = 1;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    status = kDMStatusNotConnected;
                }
            }
            if (status == 1 && !reads->isIdle() && timedOut(*reads)) status = kDMStatusTimedOut;
            if (status != 1 && !reads->isIdle()) notifyParentOnTicket(reads, status);
            ended = ended || reads->isIdle();
        }
        if (serveWrite && !writes->isIdle() && writes->signal != Signal::NoWaiter) {
            std::int32_t status = 1;
            if (cancelWrite) {
                status = kDMStatusNotProvided;
            } else if (auto injection = device_->takeWriteInjection()) {
                status = *injection;
            } else if (p[1].revents & (POLLOUT | POLLHUP | POLLERR)) {
                // Fill the socket until it would block, then report the progress once.
                ssize_t n = 0;
                while (writes->offset + static_cast<std::uint64_t>(n) < writes->size) {
                    const ssize_t more = ::send(fd, writes->data + writes->offset + n,
                                                writes->size - writes->offset - static_cast<std::uint64_t>(n),
                                                MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (more <= 0) {
                        if (n == 0) n = more;
                        break;
                    }
                    n += more;
                }
                writeFlowing = writes->offset + static_cast<std::uint64_t>(std::max<ssize_t>(n, 0)) == writes->size;
                if (n > 0) {
                    device_->noteTransferThread();
                    writes->offset += static_cast<std::uint64_t>(n);
                    if (writes->signal == Signal::Handover) {
                        if (writes->offset == writes->size) status = 0;
                    } else {
                        // Progress in steps of a write packet (each report is one delegate call);
                        // the end is reported at once.
                        if (writes->offset == writes->size || writes->offset - writes->reported >= kReportStep)
                            notifyParentOnTicket(writes, 0);
                    }
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    status = kDMStatusNotConnected;
                }
            }
            if (status == 1 && !writes->isIdle() && timedOut(*writes)) status = kDMStatusTimedOut;
            if (status != 1 && !writes->isIdle()) notifyParentOnTicket(writes, status);
            ended = ended || writes->isIdle();
        }
    }
}

// ---- DMSocketPairChannel ----

std::int32_t DMSocketPairChannel::createAndOpenProviderWithTimeout(double) {
    const auto record = serviceInfo();
    auto* core = dynamic_cast<IDMCoreServiceInfo*>(record.get());
    const auto device = core ? core->device() : nullptr;
    auto provider = ADMConnectionProvider::createWithParent<DMSocketPairProvider>(
        std::static_pointer_cast<ADMDuplexDataChannelBase>(shared_from_this()), record.get(), device.get());
    if (!provider) return -1;
    setProvider(provider);
    return provider->open();
}

// ---- DMSocketPairIOProvider ----

platform::ClassRef DMSocketPairIOProvider::implementorClassForProtocolWithName(std::string_view protocolName) {
    if (protocolName == kDMDeviceInterface) return platform::ClassRegistry::shared().classNamed("DMSocketPairDevice");
    if (protocolName == kDMDuplexDataChannelInterface)
        return platform::ClassRegistry::shared().classNamed("DMSocketPairChannel");
    return nullptr;
}

std::shared_ptr<ADMServiceInfo> DMSocketPairIOProvider::recordWithSpec(platform::Dictionary spec) {
    if (!spec.contains("URI")) spec.set("URI", "socketpair://test/");
    return ADMServiceInfo::serviceInfoWithSpec(spec, std::make_shared<DMSocketPairIOProvider>());
}

std::shared_ptr<DMSocketPairDevice> DMSocketPairIOProvider::deviceOf(const std::shared_ptr<ADMServiceInfo>& record) {
    auto* core = dynamic_cast<IDMCoreServiceInfo*>(record.get());
    return core ? std::dynamic_pointer_cast<DMSocketPairDevice>(core->device()) : nullptr;
}
