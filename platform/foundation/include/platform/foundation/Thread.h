// platform::Thread: a named std::thread with its own run loop on demand.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class RunLoop;

// Contract:
// - start() begins the body on a new thread named `name` (the kernel keeps the first
//   15 bytes, which is what ps and debuggers show).
// - runLoop() gives the thread's loop from any thread, made on first need; the body
//   gets the same loop from RunLoop::current(). Nothing runs the loop unless the body does.
// - The owner calls join() (or detach()) before dropping the last reference;
//   destroying a joinable Thread detaches it, so the body must own what it uses.
class Thread : public std::enable_shared_from_this<Thread> {
public:
    using Body = std::function<void()>;

    // Null when the thread cannot be started.
    [[nodiscard]] static std::shared_ptr<Thread> start(std::string name, Body body);
    // A thread whose body runs its loop in the default mode until stopRunLoop() (or the
    // mode is empty; the thread keeps a parked timer so it is never empty by itself).
    // start returns once the loop exists.
    [[nodiscard]] static std::shared_ptr<Thread> startRunLoopThread(std::string name);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    const std::string& name() const { return name_; }
    std::shared_ptr<RunLoop> runLoop();
    bool isCurrent() const;
    // For a run-loop thread: ends its loop's run; the body then returns.
    void stopRunLoop();
    // Waits for the body to return. Must not be called on the thread itself.
    void join();
    void detach();
    bool joinable() const;

    // The calling thread's Thread, or null for threads not started here (main included).
    static std::shared_ptr<Thread> current();
    // Names the calling thread.
    static void setCurrentName(std::string_view name);
    static std::string currentName();

private:
    friend class RunLoop;
    explicit Thread(std::string name) : name_(std::move(name)) {}

    const std::string name_;
    std::thread thread_;
    std::thread::id id_;
    std::mutex lock_;                   // guards loop_ and stopRequested_
    std::shared_ptr<RunLoop> loop_;
    bool stopRequested_ = false;
};

}  // namespace platform
