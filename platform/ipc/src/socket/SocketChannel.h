// Private: one connected stream socket with a reader thread, shared by service peers and client connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Timer.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc {

// Contract:
// - create() takes the descriptor; begin() starts a reader thread that decodes frames
//   and hands each message to the message handler, one at a time, in arrival order.
// - send() may be called from any thread; frames never interleave.
// - The stream ends when the peer closes, a frame is bad, the message handler
//   returns false, or close() is called. The end handler then runs once, last, on
//   the reader thread, and the descriptor is closed.
// - close() from another thread waits until the end handler has returned; from
//   the reader thread it returns at once and the stream ends after the handler.
// - With callerReads, a thread waiting for an answer may read the socket itself instead
//   of waiting for the reader thread to wake and pass the answer on: claimReading()
//   asks the reader thread to step aside, readAsCaller() then reads and hands every
//   message to the message handler as the reader thread would (same order, one at a
//   time, isCurrent() true meanwhile) and gives the socket back. The end handler still
//   runs on the reader thread.
class SocketChannel : public std::enable_shared_from_this<SocketChannel> {
public:
    enum class End {
        PeerClosed,  // end of stream or a reset from the peer
        BadFrame,    // the peer broke the frame format or the protocol
        Closed,      // close() was called here
    };
    using MessageHandler = std::function<bool(SocketMessage&&)>;
    using EndHandler = std::function<void(End, const Error&)>;

    [[nodiscard]] static std::shared_ptr<SocketChannel> create(int fd, MessageHandler onMessage, EndHandler onEnd,
                                                               bool callerReads = false);
    // Counts the bytes this channel's frame in progress holds into total, shared with other
    // channels; past limit the stream ends as a bad frame. Before begin() only.
    void limitBuffered(std::shared_ptr<std::atomic<std::size_t>> total, std::size_t limit);
    // Starts the reader thread; once only.
    void begin(std::string threadName);
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;
    ~SocketChannel();

    bool send(SocketMessageKind kind, std::uint64_t serial, std::string_view member, const Array& arguments,
              Error* error = nullptr, const SocketAttachment* attachment = nullptr);
    void close();
    // True on the reader thread, and on a caller while it reads in its place.
    bool isCurrent() const;

    // True when this thread may read next: the reader thread leaves the socket as soon as it
    // can. False (read nothing) without callerReads, on the reader's own thread, while
    // another caller reads or waits to, and once the stream has ended.
    bool claimReading();
    // After a true claimReading(): waits for the socket, then reads until done() holds, the
    // deadline passes or the stream ends, and hands the socket back to the reader thread.
    void readAsCaller(const std::function<bool()>& done, TimePoint until);
    // After a true claimReading() when nothing is to be read after all.
    void dropClaim();

private:
    SocketChannel(int fd, MessageHandler onMessage, EndHandler onEnd, int kickFd)
        : fd_(fd), kickFd_(kickFd), onMessage_(std::move(onMessage)), onEnd_(std::move(onEnd)) {}
    void readLoop(std::string threadName);
    void sharedReadLoop(End& end, Error& error);
    // One receive and the messages it completes, handed over in order. False once the stream
    // has to end (end and error set). Only the thread holding the socket calls it.
    bool readOnce(int flags, End& end, Error& error);

    const int fd_;
    const int kickFd_;          // an eventfd that wakes the reader thread for a caller; -1 without callerReads
    MessageHandler onMessage_;  // whoever holds the socket
    EndHandler onEnd_;          // reader thread only
    std::mutex sendLock_;       // guards writes to fd_ and fdClosed_
    bool fdClosed_ = false;
    std::atomic<bool> closing_{false};
    std::mutex threadLock_;     // guards thread_
    std::thread thread_;
    std::atomic<std::thread::id> readerId_{};

    // Who holds the socket's read side. Only its holder touches the decoder below.
    std::mutex roleLock_;  // guards the flags and the caller's end
    std::condition_variable roleChanged_;
    bool threadReading_ = false;   // the reader thread is in poll or reading
    bool callerWaiting_ = false;   // a caller has claimed the socket
    bool callerReads_ = false;     // a caller holds it
    bool ended_ = false;           // no more reading: a caller saw the end, or the reader finished
    bool readerSleeps_ = false;    // the reader thread waits for a wake-up without a time-out
    bool quietReturn_ = false;     // a caller gave the socket back without waking the reader thread
    End callerEnd_ = End::PeerClosed;
    Error callerEndError_;
    std::atomic<std::thread::id> leaderId_{};

    bool accountBuffered(End& end, Error& error);

    SocketFrameDecoder decoder_;
    std::shared_ptr<std::atomic<std::size_t>> bufferedTotal_;  // shared with the service's other peers
    std::size_t bufferedLimit_ = 0;
    std::size_t buffered_ = 0;  // this channel's part of bufferedTotal_
    std::vector<SocketMessage> messages_;
    // A passed descriptor arrives with the first bytes of its frame; a read never spans two
    // frames, so it belongs to the frame in progress.
    std::shared_ptr<const SocketDescriptor> passed_;
    bool badDescriptor_ = false;
};

}  // namespace platform::ipc
