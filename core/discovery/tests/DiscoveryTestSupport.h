// Shared pieces of the discovery tests: a delegate that records events, a run-loop pump that
// waits on a condition, and scripts for the discovery test bundle.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/ADMBaseDiscovery.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/plugins/testing/DMTestDiscovery.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"

namespace discoverytest {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Every event, in arrival order, with the thread it arrived on.
class Recorder : public ADMDiscoveryDelegate {
public:
    struct Event {
        std::string what;  // "willStart", "didStop", "find", "remove", "notDiscover", "filter"
        std::shared_ptr<ADMServiceInfo> record;
        std::string error;
        std::thread::id thread;
        const ADMDiscovery* discovery = nullptr;  // not held: reporters must be free to go
    };
    explicit Recorder(unsigned flags = kRespondsToAll) : flags_(flags) {}
    unsigned respondsTo() const override { return flags_; }

    void discoveryWillStart(const std::shared_ptr<ADMDiscovery>& d) override { add({"willStart", {}, {}, {}, d.get()}); }
    void discoveryDidStop(const std::shared_ptr<ADMDiscovery>& d) override { add({"didStop", {}, {}, {}, d.get()}); }
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>& d, const std::shared_ptr<ADMServiceInfo>& r) override {
        add({"find", r, {}, {}, d.get()});
    }
    void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>& d,
                                   const std::shared_ptr<ADMServiceInfo>& r) override {
        add({"remove", r, {}, {}, d.get()});
    }
    void discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>& d, const Dictionary& error) override {
        const Value* text = error.find(kDMErrorDescription);
        add({"notDiscover", {}, text ? text->stringOr() : std::string(), {}, d.get()});
    }
    void discoveryFilterDidChange(const std::shared_ptr<ADMDiscovery>& d) override { add({"filter", {}, {}, {}, d.get()}); }

    std::vector<Event> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    int count(const std::string& what) const {
        std::lock_guard guard(lock_);
        int n = 0;
        for (const auto& e : events_) n += e.what == what;
        return n;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.what);
        return out;
    }

protected:
    virtual void add(Event e) {
        e.thread = std::this_thread::get_id();
        std::lock_guard guard(lock_);
        events_.push_back(std::move(e));
    }

private:
    const unsigned flags_;
    mutable std::mutex lock_;  // guards events_
    std::vector<Event> events_;
};

// Serves this thread's loop in mode until done() holds or the bound passes; true when it held.
inline bool runUntil(const std::function<bool()>& done, double bound = 20.0,
                     std::string_view mode = platform::kDefaultRunLoopMode) {
    auto loop = platform::RunLoop::current();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(bound);
    while (!done()) {
        if (platform::Clock::now() >= deadline) return false;
        loop->runMode(mode, 0.01, true);
    }
    return true;
}

// Serves the loop for a while, to let anything that should not come show up.
inline void runFor(double seconds) {
    auto loop = platform::RunLoop::current();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (platform::Clock::now() < deadline) loop->runMode(platform::kDefaultRunLoopMode, deadline);
}

inline Value step(double after, std::string_view verb, const std::string& uri) {
    Dictionary d;
    d.set(std::string(kDMTestDiscoveryAfterKey), after);
    d.set(std::string(verb), uri);
    return Value(d);
}

// Adds the script of one connection type to session parameters.
inline void addScript(Dictionary& parameters, const std::string& type, const Dictionary& script) {
    Dictionary all;
    if (const Value* existing = parameters.find(kDMTestDiscoveryScriptKey); existing && existing->dictionary())
        all = *existing->dictionary();
    all.set(type, script);
    parameters.set(std::string(kDMTestDiscoveryScriptKey), all);
}

inline Dictionary eventsScript(std::vector<Value> steps) {
    Dictionary script;
    script.set(std::string(kDMTestDiscoveryEventsKey), Array(std::move(steps)));
    return script;
}

class DiscoveryTest : public ::testing::Test {
protected:
    // Drops the test's engine and waits until its start thread, which may still be making
    // sessions after a stop, has let go of it too: a test must not end while it runs.
    template <class T>
    static void release(std::shared_ptr<T>& owner) {
        std::weak_ptr<T> weak = owner;
        owner.reset();
        EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
    }

    void SetUp() override {
        platform::Bundle::allowCodeFolder(CORE_DISCOVERY_BUNDLES_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_DISCOVERY_BUNDLES_DIR);
    }
    std::shared_ptr<platform::RunLoop> loop_ = platform::RunLoop::current();
};

}  // namespace discoverytest
