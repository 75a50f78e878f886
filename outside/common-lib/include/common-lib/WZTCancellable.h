// Cancellable work of the library: a block operation, and com_orvane_ch_cancel over it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

// Work that can be asked to stop.
class WZTCancellable {
public:
    virtual ~WZTCancellable() = default;
    // Asks the work to stop; safe from any thread, more than once.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// A block run once, on the thread that calls start(). The block receives the operation, so a
// long block can ask isCancelled() and return early. A cancel before start() keeps the block
// from running at all.
class WZTBlockOperation final : public WZTCancellable, public std::enable_shared_from_this<WZTBlockOperation> {
public:
    using Block = std::function<void(const WZTBlockOperation&)>;
    [[nodiscard]] static std::shared_ptr<WZTBlockOperation> create(Block block);

    WZTBlockOperation(const WZTBlockOperation&) = delete;
    WZTBlockOperation& operator=(const WZTBlockOperation&) = delete;

    // Runs the block unless cancelled or already started.
    void start();
    void cancel() override { cancelled_.store(true); }
    bool isCancelled() const override { return cancelled_.load(); }
    bool isFinished() const { return finished_.load(); }

private:
    explicit WZTBlockOperation(Block block) : block_(std::move(block)) {}

    Block block_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

// Cancels operation (nothing for none).
void com_orvane_ch_cancel(const std::shared_ptr<WZTCancellable>& operation);
