// A delegate that writes total bytes by chaining scheduled writes of one chunk: each finished
// write schedules the next from the delegate, on the scheduling thread's run loop.
#pragma once

#include <cstddef>
#include <memory>

#include "core/channels/ADMDuplexDataChannel.h"

class ChainingDelegate : public ADMDuplexDataChannelDelegate {
public:
    ChainingDelegate(std::shared_ptr<const platform::Data> chunk, std::size_t total)
        : chunk_(std::move(chunk)), total_(total) {}
    // Each chunk costs one turn of the run loop and one wake-up of the I/O thread.
    unsigned respondsTo() const override { return kRespondsToDidFinishWriteData | kRespondsToDidFailWithError; }
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>& channel) override {
        sent += chunk_->size();
        if (sent < total_ && !channel->scheduleWriteData(chunk_, 60.0)) failed = true;
    }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const platform::Dictionary&) override {
        failed = true;
    }
    std::size_t sent = 0;
    bool failed = false;

private:
    std::shared_ptr<const platform::Data> chunk_;
    std::size_t total_;
};
