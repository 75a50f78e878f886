// Shared pieces of the channel tests: a socket-pair record and channel, a recording
// delegate and a run-loop pump.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channels/ADMDuplexDataChannelBase.h"
#include "platform/foundation/RunLoop.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace channeltest {

// Runs the calling thread's run loop until done() or seconds have passed; done()'s answer.
inline bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    // Timed on the steady clock, so a change of the system time neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto loop = platform::RunLoop::current();
    // done() is asked before the deadline is looked at, so a condition that already holds gives
    // true even with seconds at 0. Each pass runs the loop for at most 0.01 s, which keeps the
    // check frequent.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.01);
    }
    return true;
}

// Writes all of bytes to fd.
inline void sendAll(int fd, const platform::Data& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so the next call starts at the first byte not
        // yet taken. MSG_NOSIGNAL turns a write to a closed peer into an error result, where a
        // SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Byte i is seed + 7 * i modulo 256: with seed 1 the data starts 1, 8, 15, 22, and index 37 wraps
// from 260 to 4. As 7 is odd, 256 positions pass before the pattern repeats, so a lost or swapped
// piece shows in a comparison unless the shift is a multiple of 256.
inline platform::Data bytes(std::size_t count, std::uint8_t seed = 1) {
    platform::Data data(count);
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

// Records every delegate call; respondsTo is what the test gives.
class RecordingDelegate : public ADMDuplexDataChannelDelegate {
public:
    explicit RecordingDelegate(unsigned responds = kRespondsToAll) : responds_(responds) {}
    unsigned respondsTo() const override { return responds_; }

    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        std::lock_guard guard(lock);
        events.push_back("block");
        blocks.push_back(*block);
    }
    void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t n) override {
        std::lock_guard guard(lock);
        events.push_back("wrote");
        written += n;
    }
    void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>& channel) override {
        {
            // The inner scope releases the lock before onFinishRead runs. The callback may then
            // use count() or eventList(), which take the same non-recursive mutex and would
            // otherwise deadlock.
            std::lock_guard guard(lock);
            events.push_back("finishRead");
        }
        if (onFinishRead) onFinishRead(channel);
    }
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override {
        std::lock_guard guard(lock);
        events.push_back("finishWrite");
    }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const platform::Dictionary& error) override {
        std::lock_guard guard(lock);
        events.push_back("fail");
        errors.push_back(error);
        // Pushed under the same lock as the error, so failThreads[i] is the thread that delivered
        // errors[i].
        failThreads.push_back(std::this_thread::get_id());
    }

    std::size_t count(const std::string& event) {
        std::lock_guard guard(lock);
        std::size_t n = 0;
        for (const auto& e : events) n += e == event;
        return n;
    }
    // Returns a copy, so the caller can compare it without the lock while further events arrive.
    std::vector<std::string> eventList() {
        std::lock_guard guard(lock);
        return events;
    }

    std::mutex lock;  // guards the records below
    std::vector<std::string> events;
    std::vector<platform::Data> blocks;
    std::vector<platform::Dictionary> errors;
    std::vector<std::thread::id> failThreads;
    std::uint64_t written = 0;
    // Read without the lock, so set it before the channel can make its first call.
    std::function<void(const std::shared_ptr<ADMDuplexDataChannel>&)> onFinishRead;

private:
    unsigned responds_;
};

// A socket-pair record and its channel, scheduled in the test thread's run loop.
struct SocketPairChannel {
    explicit SocketPairChannel(platform::Dictionary spec = {}, std::string name = "Print") {
        // The record comes first, since both the channel and the device are obtained from it. The
        // channel is scheduled here but left unopened, which lets a test set its delegate before
        // calling open().
        record = DMSocketPairIOProvider::recordWithSpec(std::move(spec));
        channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, name);
        device = DMSocketPairIOProvider::deviceOf(record);
        if (channel) channel->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    }
    // Runs on an early return from a failed ASSERT too, and after a test's own close().
    ~SocketPairChannel() {
        if (channel) channel->close();
    }
    int peer() const { return device->peerFd(); }

    std::shared_ptr<ADMServiceInfo> record;
    std::shared_ptr<DMSocketPairChannel> channel;
    std::shared_ptr<DMSocketPairDevice> device;
};

// A record's entry as a number, -99 when missing.
inline std::int64_t entry(const platform::Dictionary& error, std::string_view key) {
    const auto* value = error.find(key);
    // -99 keeps a missing entry apart from a real 0.
    return value ? value->toInt(-99) : -99;
}
inline std::int64_t code(const platform::Dictionary& error) { return entry(error, kDMErrorCode); }
inline std::int64_t state(const platform::Dictionary& error) { return entry(error, kDMDataChannelState); }
inline std::int64_t processed(const platform::Dictionary& error) {
    return entry(error, kDMDataChannelProcessedDataLength);
}

}  // namespace channeltest
