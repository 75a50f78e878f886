// ARDReadAhead: drains a descriptor on its own thread into a bounded buffer.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The rasterizer writes into a pipe of at most a megabyte; read in step with the
// pipeline, each band would wait for the writer to be woken and refill it. Reading
// ahead on a second thread keeps the writer going and turns the filter's reads into
// memory copies.
//
// Contract:
// - start() works on its own duplicate of the descriptor: closing the caller's copy
//   while the buffer lives is safe, and the pipe stays open until the buffer ends.
// - readinessDescriptor() is readable exactly while read() would not block: data,
//   the end or a read error is waiting. It can be watched on a run loop.
// - read() blocks until at least one byte, the end (0) or the descriptor's error
//   (-1 with errno). After the end or an error every read answers the same.
// - At most `capacity` bytes are held; the thread waits for room before it reads.
// - The destructor stops the thread and drops what was not read.
// - One reader thread at a time; the buffer may be destroyed from it.
class ARDReadAhead {
public:
    static constexpr std::size_t kDefaultCapacity = 4u << 20;  // bytes

    // Null when the descriptor cannot be duplicated or no thread can be started.
    [[nodiscard]] static std::unique_ptr<ARDReadAhead> start(int fd, std::size_t capacity = kDefaultCapacity);
    ~ARDReadAhead();
    ARDReadAhead(const ARDReadAhead&) = delete;
    ARDReadAhead& operator=(const ARDReadAhead&) = delete;

    int readinessDescriptor() const { return readyFd_; }
    ssize_t read(void* buffer, std::size_t length);

private:
    ARDReadAhead() = default;
    void run();
    void setReadyLocked(bool ready);

    int fd_ = -1;       // our duplicate
    int readyFd_ = -1;  // eventfd: non-zero while a read would not block
    int stopFd_ = -1;   // eventfd: wakes the thread to stop
    std::unique_ptr<std::uint8_t[]> ring_;  // left uninitialised: pages are touched as used
    std::size_t capacity_ = 0;
    bool isPipe_ = false;  // an empty pipe reported readable was drained by someone else
    std::mutex mutex_;
    std::condition_variable dataCondition_;
    std::condition_variable roomCondition_;
    std::size_t head_ = 0;  // first unread byte
    std::size_t size_ = 0;  // unread bytes
    bool ended_ = false;
    int error_ = 0;
    bool ready_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
