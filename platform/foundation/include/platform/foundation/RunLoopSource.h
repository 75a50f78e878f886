// platform::RunLoopSource and its kinds: signalled custom sources, descriptor
// sources, in-process ports and signal sources.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class RunLoop;

// Contract shared by every kind:
// - A source is added to one or more run loops, each in one or more modes
//   (RunLoop::addSource). Its callback runs on the thread of a loop that holds it,
//   only while that loop runs in one of the source's modes, and never under a lock
//   of the loop or of the source.
// - Loops hold a reference to the source until it is removed or invalidated.
//   invalidate() (any thread) removes it from every loop and mode at once and drops
//   the callback (and what it captured). Called on a loop's thread, no later callback
//   runs there; from another thread, a callback that was starting may still run once.
//   The owner calls invalidate() before it drops its own reference.
// - A callback that the loop served counts as a handled source for runMode's
//   returnAfterSourceHandled.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;
    virtual ~RunLoopSource();

    // Any thread; idempotent.
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }

    // Tells every loop holding the source that the source expects to be signalled again
    // within `within` (a transfer in flight): such a loop polls for the signal before it
    // sleeps (RunLoop::expectSignalBy). Any thread.
    void expectSignalWithin(std::chrono::steady_clock::duration within);

protected:
    RunLoopSource() = default;

    // For signalled kinds: marks the source signalled and wakes every loop that holds it.
    // Each signalled source is performed once per loop pass, in the order the sources
    // were signalled; a source signalled again while it is performed runs in the next pass.
    void signalAndWake();

    // Signalled kinds: the work of one pass.
    virtual void perform() {}
    // Descriptor kinds: the descriptors to watch (fixed at creation) and their handler.
    struct Watch {
        int fd;               // not owned by the loop
        std::uint32_t events; // FdSource::Event bits
    };
    virtual std::vector<Watch> watches() const { return {}; }
    virtual void handleEvents(int /*fd*/, std::uint32_t /*events*/) {}
    // Runs once, on the thread that invalidated, after the source left every loop.
    virtual void didInvalidate() {}

private:
    friend class RunLoop;
    void addLoop(const std::shared_ptr<RunLoop>& loop);
    void removeLoop(const RunLoop* loop);

    std::atomic<bool> valid_{true};
    std::atomic<bool> signalled_{false};
    std::mutex loopsLock_;                       // guards loops_
    std::vector<std::weak_ptr<RunLoop>> loops_;  // loops holding the source (one entry per loop)
};

// A source that runs its function once per pass after signal(). signal() may be
// called from any thread, also from inside perform; it wakes every loop holding it.
class CustomSource final : public RunLoopSource {
public:
    using Function = std::function<void()>;
    [[nodiscard]] static std::shared_ptr<CustomSource> create(Function perform);

    void signal() { signalAndWake(); }

private:
    explicit CustomSource(Function perform) : perform_(std::make_shared<Function>(std::move(perform))) {}
    void perform() override;
    void didInvalidate() override;

    std::mutex lock_;                    // guards perform_ swaps on invalidate
    std::shared_ptr<Function> perform_;
};

// A descriptor watched for readiness (level-triggered): the handler runs in every
// pass while the descriptor is ready. The descriptor is not owned: the owner
// invalidates the source before closing it. Descriptors that epoll refuses (a
// regular file, /dev/null) are accepted and reported ready in every pass.
class FdSource final : public RunLoopSource {
public:
    enum Event : std::uint32_t {
        kReadable = 1,  // data to read, or end of file
        kWritable = 2,  // room to write
        kError = 4,     // reported only, never requested
        kHangUp = 8,    // reported only, never requested
    };
    using Handler = std::function<void(int fd, std::uint32_t events)>;
    // events: kReadable and/or kWritable. Returns null for a negative descriptor or no events.
    [[nodiscard]] static std::shared_ptr<FdSource> create(int fd, std::uint32_t events, Handler handler);

    int fd() const { return fd_; }

private:
    FdSource(int fd, std::uint32_t events, Handler handler)
        : fd_(fd), events_(events), handler_(std::make_shared<Handler>(std::move(handler))) {}
    std::vector<Watch> watches() const override { return {{fd_, events_}}; }
    void handleEvents(int fd, std::uint32_t events) override;
    void didInvalidate() override;

    const int fd_;
    const std::uint32_t events_;
    std::mutex lock_;                   // guards handler_ swaps on invalidate
    std::shared_ptr<Handler> handler_;
};

// One message through a Port.
struct PortMessage {
    std::uint32_t msgid = 0;             // caller's tag
    std::vector<std::uint8_t> data;      // bytes, copied into the port
    std::shared_ptr<void> object;        // an in-process object handed over with the message
};

// An in-process message port: send() from any thread, the handler receives every
// message once, in the order sent, on a loop that holds the port. Messages sent
// while no loop serves the port wait in it. All messages waiting at the start of a
// pass are delivered in that pass, and so are most that arrive meanwhile (a bounded
// number of rounds); it counts as one handled source.
class Port final : public RunLoopSource {
public:
    using Handler = std::function<void(PortMessage&&)>;
    [[nodiscard]] static std::shared_ptr<Port> create(Handler handler = {});

    // Any thread. Replacing the handler with an empty one drops later messages unread.
    void setHandler(Handler handler);
    // Any thread. False when the port has been invalidated (the message is dropped).
    bool send(PortMessage message);
    bool send(std::uint32_t msgid = 0, std::shared_ptr<void> object = {});
    std::size_t pendingCount() const;

private:
    Port() = default;
    void perform() override;
    void didInvalidate() override;

    mutable std::mutex lock_;            // guards queue_ and handler_
    std::deque<PortMessage> queue_;
    std::shared_ptr<Handler> handler_;
};

// A POSIX signal delivered as a source (signalfd). create() blocks the signal in
// the calling thread (call it on the main thread before other threads start, so
// they inherit the block) and installs a forwarding handler for threads that did
// not block it, so the signal never takes its default action while a source for it
// exists. Do not set the signal's disposition yourself afterwards. The handler runs
// once per pass in which one or more of the signals arrived; the count is passed.
class SignalSource final : public RunLoopSource {
public:
    using Handler = std::function<void(int signo, int count)>;
    // Null when the signal number is invalid or the descriptors cannot be made.
    [[nodiscard]] static std::shared_ptr<SignalSource> create(int signo, Handler handler);
    ~SignalSource() override;

    int signalNumber() const { return signo_; }

private:
    SignalSource(int signo, Handler handler);
    std::vector<Watch> watches() const override;
    void handleEvents(int fd, std::uint32_t events) override;
    void didInvalidate() override;
    void release();

    const int signo_;
    int signalFd_ = -1;      // signalfd for the signal, owned
    int forwardFd_ = -1;     // eventfd the forwarding handler writes, owned
    int slot_ = -1;          // index in the process-wide forwarding table
    std::mutex lock_;        // guards handler_ swaps on invalidate
    std::shared_ptr<Handler> handler_;
};

}  // namespace platform
