// QzFileUpdatedChannel: how the store's accessors tell each other that the file changed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// One received "File Updated" notice.
struct QzFileUpdatedNotice {
    std::string object;              // the posting program's identifier
    platform::Dictionary userInfo;   // "Error code" (a number) when given, "User Name"
    std::optional<uid_t> senderUID;  // from the bus; nullopt when unknown (another user)
};

// Contract:
// - post() sends "File Updated" to every login session (the system bus) at once; it may be
//   called on any thread and returns once the notice is on its way.
// - startReceiving() delivers every received "File Updated" notice, including those of
//   other processes of the same program, on the main run loop in the default and common
//   modes, until stopReceiving(). The sender's uid comes from the bus, never the payload.
// - The accessor calls startReceiving once and stopReceiving before it goes away.
// - The production channel sits on the distributed notification centre (system bus, all
//   sessions, delivered at once); tests drive the accessor through a recording channel.
class QzFileUpdatedChannel {
public:
    using Receiver = std::function<void(const QzFileUpdatedNotice&)>;
    virtual ~QzFileUpdatedChannel() = default;
    virtual void post(const std::string& object, const platform::Dictionary& userInfo) = 0;
    virtual void startReceiving(Receiver receiver) = 0;
    virtual void stopReceiving() = 0;
};
