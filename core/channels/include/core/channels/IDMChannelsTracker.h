// IDMChannelsTracker: counts one process's open connections of one channel type, can
// block new openings of that type, and lets a program wait until they have all closed.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <string>

class IDMChannelsTracker {
public:
    virtual ~IDMChannelsTracker() = default;
    // Blocks the calling thread until no connection of the type is open; always true.
    // Must not run on a thread the connections need in order to close.
    virtual bool waitForAllChannelsClosed() = 0;
    // Removes the tracker from the process registry; holders may keep using it.
    virtual void invalidate() = 0;
    virtual bool shouldBlockChannelsOpening() const = 0;
    virtual void setShouldBlockChannelsOpening(bool block) = 0;
    virtual std::string channelType() const = 0;
    virtual std::uint64_t numberOfOpenedChannels() const = 0;
};

DM_EXPORT_END
