/*
 * Carries the store's file-updated notice over the distributed notification centre, outward
 * through post() and inward to a receiver run on the main loop. Posting keeps no state. Receiving
 * keeps one observation behind a lock: starting again swaps in a new one, stopping takes it out,
 * and destruction stops it too.
 */
#include "event-store/QzBusFileUpdatedChannel.h"

#include <cstdio>
#include <utility>

#include "event-store/QzEventStoreConstants.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::DistributedNotificationCenter;

struct QzBusFileUpdatedChannel::Observation {
    DistributedNotificationCenter::Observer token;
};

QzBusFileUpdatedChannel::QzBusFileUpdatedChannel(DistributedNotificationCenter* centre)
    : centre_(centre ? centre : &DistributedNotificationCenter::defaultCenter()) {}

QzBusFileUpdatedChannel::~QzBusFileUpdatedChannel() { stopReceiving(); }

void QzBusFileUpdatedChannel::post(const std::string& object, const platform::Dictionary& userInfo) {
    platform::Error error;
    // A notice that cannot be sent is logged and dropped; the caller is not told.
    if (!centre_->post(kFileUpdated, object, userInfo,
                       DistributedNotificationCenter::kPostToAllSessions | DistributedNotificationCenter::kDeliverImmediately,
                       &error)) {
        std::fprintf(stderr, "event store: \"%s\" not sent: %s\n", std::string(kFileUpdated).c_str(),
                     error.localizedDescription().c_str());
    }
}

void QzBusFileUpdatedChannel::startReceiving(Receiver receiver) {
    auto observation = std::make_unique<Observation>();
    // An empty receiver still replaces the earlier observation, by one without a token, so nothing
    // is delivered from then on.
    if (receiver) {
        observation->token = centre_->addObserver(
            std::string(kFileUpdated), std::nullopt,
            [receiver = std::move(receiver)](const platform::DistributedNotification& n) {
                receiver(QzFileUpdatedNotice{n.object, n.userInfo, n.senderUID});
            },
            DistributedNotificationCenter::Delivery::mainLoop(),
            DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    }
    // Declared outside the locked block, so the earlier observation is destroyed after the lock is
    // released. The new observer is registered before the swap, which leaves no gap between the
    // two.
    std::unique_ptr<Observation> old;
    {
        std::lock_guard hold(lock_);
        old = std::exchange(observation_, std::move(observation));
    }
}

void QzBusFileUpdatedChannel::stopReceiving() {
    std::unique_ptr<Observation> old;
    {
        std::lock_guard hold(lock_);
        old = std::move(observation_);
    }
    // The token's reset waits out a running delivery; done outside the lock so a receiver
    // that stops its own channel does not deadlock.
    if (old) old->token.reset();
}
