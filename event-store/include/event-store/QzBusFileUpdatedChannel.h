// QzBusFileUpdatedChannel: "File Updated" between the store's accessors over the distributed
// notification centre.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "event-store/QzFileUpdatedChannel.h"

namespace platform {
class DistributedNotificationCenter;
}

// Contract (on top of QzFileUpdatedChannel's):
// - post() sends "File Updated" to all sessions (the system bus), delivered immediately,
//   with the posting program's identifier as object. A notice that cannot be sent is
//   logged on stderr: the other processes then reopen on their next save (file check).
// - Receiving observes "File Updated" from any object on the main run loop (default and
//   common modes), through every suspension; the sender uid is the bus's.
// - stopReceiving() returns only when no call of the receiver runs or will start.
class QzBusFileUpdatedChannel : public QzFileUpdatedChannel {
public:
    // centre: null is the process's default centre.
    explicit QzBusFileUpdatedChannel(platform::DistributedNotificationCenter* centre = nullptr);
    ~QzBusFileUpdatedChannel() override;

    void post(const std::string& object, const platform::Dictionary& userInfo) override;
    void startReceiving(Receiver receiver) override;
    void stopReceiving() override;

private:
    struct Observation;
    platform::DistributedNotificationCenter* centre_;
    std::mutex lock_;
    std::unique_ptr<Observation> observation_;
};
