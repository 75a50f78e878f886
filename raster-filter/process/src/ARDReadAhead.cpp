// ARDReadAhead: a reader thread, a ring of bytes and an eventfd that says "readable".
#include "raster-filter/process/ARDReadAhead.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

// Null on any failure lets the caller fall back to direct reads. Each early return destroys the
// half-built object, whose destructor closes just the descriptors that were opened. The thread
// starts last, once the fields it uses are set.
std::unique_ptr<ARDReadAhead> ARDReadAhead::start(int fd, std::size_t capacity) {
    if (fd < 0 || capacity == 0) return nullptr;
    std::unique_ptr<ARDReadAhead> self(new ARDReadAhead());
    // A duplicate gives the thread its own descriptor, which stays valid even if the caller closes
    // the original.
    self->fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    self->readyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    self->stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (self->fd_ < 0 || self->readyFd_ < 0 || self->stopFd_ < 0) return nullptr;
    struct stat st {};
    self->isPipe_ = fstat(self->fd_, &st) == 0 && S_ISFIFO(st.st_mode);
    self->ring_.reset(new (std::nothrow) std::uint8_t[capacity]);
    if (!self->ring_) return nullptr;
    self->capacity_ = capacity;
    try {
        self->thread_ = std::thread([raw = self.get()] { raw->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return self;
}

// The thread may be asleep in either of two places, so both are woken: the condition variable when
// the ring is full, the stop eventfd when it is in poll. Descriptors are closed only after the
// join, since the thread uses them until then.
ARDReadAhead::~ARDReadAhead() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        roomCondition_.notify_all();
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {fd_, readyFd_, stopFd_})
        if (fd >= 0) ::close(fd);
}

// Needs mutex_ held. Writing 1 makes the eventfd readable and reading it returns the counter to 0;
// skipping repeated states keeps the counter at 0 or 1, so one read is enough to clear it.
void ARDReadAhead::setReadyLocked(bool ready) {
    if (ready == ready_) return;
    ready_ = ready;
    std::uint64_t value = 1;
    if (ready)
        (void)!::write(readyFd_, &value, sizeof value);
    else
        (void)!::read(readyFd_, &value, sizeof value);
}

// Waits for room, polls, reads into the ring without the lock, then publishes the new size under
// it. The loop ends on stop, end of data or a read error.
void ARDReadAhead::run() {
    const std::size_t capacity = capacity_;
    for (;;) {
        std::size_t at = 0, room = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            roomCondition_.wait(lock, [&] { return stopping_ || size_ < capacity; });
            if (stopping_) return;
            // Finds the free stretch that runs on without wrapping. With capacity 10, head 2 and
            // size 5, writing starts at 7 with room for min(5, 3) = 3 bytes; the space at the
            // front is used next round.
            at = (head_ + size_) % capacity;
            room = std::min(capacity - size_, capacity - at);
        }
        struct pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
        }
        if (watched[1].revents) return;
        if (isPipe_) {
            // Read no more than the pipe holds, so the read cannot block if another
            // reader (the chain draining at termination) took the data meanwhile.
            int held = 0;
            if (ioctl(fd_, FIONREAD, &held) == 0) {
                // An empty pipe without a hangup means the data has gone, so poll again. With a
                // hangup the read goes ahead, to report the end.
                if (held == 0 && !(watched[0].revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
                if (held > 0) room = std::min(room, static_cast<std::size_t>(held));
            }
        }
        // Only this thread writes [at, at + room): the reader never looks past size_.
        const ssize_t n = ::read(fd_, ring_.get() + at, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const int err = n < 0 ? errno : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > 0) {
            size_ += static_cast<std::size_t>(n);
        } else if (n == 0) {
            ended_ = true;
        } else {
            error_ = err;
        }
        // End and error also raise readiness, or a waiting run loop would not learn of them.
        setReadyLocked(true);
        dataCondition_.notify_one();
        if (n <= 0) return;
    }
}

// Blocks until there are bytes, an end or an error, and may return less than asked. Buffered bytes
// are handed out before the end or error is reported. Copying happens outside the lock, which
// relies on there being one reader.
ssize_t ARDReadAhead::read(void* buffer, std::size_t length) {
    if (length == 0) return 0;
    const std::size_t capacity = capacity_;
    std::size_t head = 0, available = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        dataCondition_.wait(lock, [&] { return size_ > 0 || ended_ || error_ != 0; });
        if (size_ == 0) {
            if (error_ == 0) return 0;
            errno = error_;
            return -1;
        }
        head = head_;
        available = size_;
    }
    // The bytes up to `available` stay put until head_ moves past them.
    const std::size_t total = std::min(length, available);
    // The data may wrap. With capacity 10, head 8 and 5 bytes to copy, 2 come from the end of the
    // ring and 3 from its start.
    const std::size_t first = std::min(total, capacity - head);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memcpy(out, ring_.get() + head, first);
    if (total > first) std::memcpy(out + first, ring_.get(), total - first);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        head_ = (head_ + total) % capacity;
        size_ -= total;
        // After an end or error the eventfd stays readable, so later waits fire at once.
        if (size_ == 0 && !ended_ && error_ == 0) setReadyLocked(false);
    }
    roomCondition_.notify_one();
    return static_cast<ssize_t>(total);
}
