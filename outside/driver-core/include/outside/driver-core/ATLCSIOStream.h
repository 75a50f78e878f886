// ATLCSIOStream: the byte stream from the filter to the device, non-blocking,
// with one-shot space notices on a run loop and an optional dump tee.
#pragma once

#include <cstdint>

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

// A dump file stops growing here, so a diagnosis switch left on cannot fill the disk.
inline constexpr std::uint64_t kTLCSMaxDumpBytes = std::uint64_t{1} << 30;  // bytes

class ATLCSIOStream;

// Delegate of the stream; both methods optional.
class ITLCSIOStreamDelegate {
public:
    virtual ~ITLCSIOStreamDelegate() = default;
    // The device can take data (once per notifyWhenSpaceBecomesAvailable).
    virtual void streamHasSpaceAvailable(ATLCSIOStream& /*stream*/) {}
    // Bytes came back from the device (bidirectional streams).
    virtual void streamHasBytesAvailable(ATLCSIOStream& /*stream*/) {}
};

// Contract:
// - The device descriptor (kTLCSWriteToDeviceFileDescriptorKey) is not owned; open()
//   makes it non-blocking and close() restores its flags.
// - write() never blocks: it answers the count the device took (> 0), 0 when the
//   device could take nothing now (EAGAIN: try again after the next space notice),
//   or -1 on a real failure. Bytes taken are also written, in full, to the dump
//   descriptor (kTLCSDumpToFileFileDescriptorKey) when it is not -1.
// - notifyWhenSpaceBecomesAvailable() arms one notice: the delegate's
//   streamHasSpaceAvailable runs once, on a run loop the stream is scheduled in, in
//   one of its modes, when the descriptor is writable. Arming twice is one notice.
// - The delegate is held weakly. Main thread (the scheduling loop's thread) only.
class ATLCSIOStream : public std::enable_shared_from_this<ATLCSIOStream> {
public:
    [[nodiscard]] static std::shared_ptr<ATLCSIOStream> IOStreamWithParameters(const platform::Dictionary& parameters);
    ATLCSIOStream(const ATLCSIOStream&) = delete;
    ATLCSIOStream& operator=(const ATLCSIOStream&) = delete;
    ~ATLCSIOStream();

    // True when the device descriptor is usable.
    bool open();
    bool isOpened() const { return opened_; }
    void close();

    void setDelegate(std::weak_ptr<ITLCSIOStreamDelegate> delegate) { delegate_ = std::move(delegate); }
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    ssize_t write(const void* bytes, std::size_t length);
    // Nothing is held inside the stream; pushes the dump file to disk.
    void flush();
    void notifyWhenSpaceBecomesAvailable();
    void cancelNotifyWhenSpaceBecomesAvailable();
    bool notifiesAboutSpace() const { return static_cast<bool>(source_); }

    int deviceFileDescriptor() const { return fd_; }

private:
    ATLCSIOStream(int fd, int dumpFd, std::uint64_t dumpLimit) : fd_(fd), dumpFd_(dumpFd), dumpLimit_(dumpLimit) {}
    void spaceAvailable();

    const int fd_;
    const int dumpFd_;
    const std::uint64_t dumpLimit_;  // bytes the dump may reach
    std::uint64_t dumped_ = 0;       // bytes written to the dump so far
    int savedFlags_ = -1;
    bool opened_ = false;
    std::weak_ptr<ITLCSIOStreamDelegate> delegate_;
    std::vector<std::pair<std::weak_ptr<platform::RunLoop>, std::string>> schedules_;
    std::shared_ptr<platform::FdSource> source_;  // present while a notice is armed
};
