// An AvahiPoll whose watches and time-outs are descriptor sources and timers of one
// platform::RunLoop, so Avahi's client runs on that loop's thread with no thread of its own.
#pragma once

#include <avahi-common/watch.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/RunLoop.h"

class DMAvahiPoll {
public:
    // Sources and timers go into loop in mode. Create, use and destroy on the loop's thread
    // (Avahi calls the adapter from its own callbacks, which run there).
    explicit DMAvahiPoll(std::shared_ptr<platform::RunLoop> loop,
                         std::string_view mode = platform::kDefaultRunLoopMode);
    // Every watch and time-out still open is removed; free the Avahi objects first.
    ~DMAvahiPoll();
    DMAvahiPoll(const DMAvahiPoll&) = delete;
    DMAvahiPoll& operator=(const DMAvahiPoll&) = delete;

    const AvahiPoll* poll() const { return &api_; }

private:
    friend struct AvahiWatch;
    friend struct AvahiTimeout;
    static DMAvahiPoll* of(const AvahiPoll* api);

    AvahiPoll api_{};
    std::shared_ptr<platform::RunLoop> loop_;
    std::string mode_;
    struct Open;
    std::unique_ptr<Open> open_;  // watches and time-outs not yet freed
};
