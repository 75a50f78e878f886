// DMDeviceRefresher: one thread per device that keeps an immutable snapshot of its trees
// fresh by reading the device's change feed.
//
// Contract:
// - One refresher per device endpoint in the process (refresherForBaseURL shares it while
//   anyone holds it). Its thread fetches discovery and every tree, then long-polls the change
//   feed, asking it to carry the values sets wrote (or, from a device that does not know
//   that, the changed trees); a changed tree the answer does not bring up to date (a piece or
//   value failing its checks, a gap in the tree's revisions) is fetched again, as is every
//   tree after a reset.
// - What a device may make it hold is bounded: trees and carried values are taken only for
//   resources the discovery lists, at most kMaxTrees of them, and at most kMaxHeldBytes in
//   all. A document past either is refused with a log line; the last good snapshot stays
//   and the device is asked again after a back-off.
// - Answers that bring nothing new (a refetch that changes nothing, a feed that answers
//   before its wait with nothing new) back off, from kFirstBackOff doubling up to
//   kMaxBackOff; any real change ends the back-off. Only real changes are published.
// - snapshot() never blocks on the device: it copies a pointer under a short lock. A
//   snapshot never changes once published; trees a change leaves alone are shared with
//   the snapshot before.
// - Listeners run on the refresher thread after each swap; keep them short (post work).
// - The destructor stops the thread; an exchange in flight is cancelled within about a second.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device-model/ADMHTTPRequest.h"
#include "device-model/XDMDocument.h"


struct DM_EXPORT DMDeviceSnapshot {
    using Trees = std::map<std::string, std::shared_ptr<const XDMTree>, std::less<>>;
    Trees trees;  // by tree name; never null
    XDMTree discovery;
    bool reachable = false;       // the last exchange with the device succeeded
    std::uint64_t generation = 0;  // grows with every swap

    const platform::Dictionary* content(std::string_view tree) const {
        auto it = trees.find(tree);
        return it == trees.end() ? nullptr : &it->second->content;
    }
};

// Bytes a tree holds in memory, as the refresher counts them against kMaxHeldBytes.
DM_EXPORT std::size_t DMHeldBytes(const XDMTree& tree);

class DM_EXPORT DMDeviceRefresher {
public:
    using Listener = std::function<void(const std::shared_ptr<const DMDeviceSnapshot>&)>;
    static constexpr int kLongPollSeconds = 20;
    static constexpr std::size_t kMaxTrees = 64;                  // resources of one device
    static constexpr std::size_t kMaxHeldBytes = 16u << 20;       // all trees of one device
    static constexpr double kFirstBackOff = 0.25;                 // seconds
    static constexpr double kMaxBackOff = 30.0;                   // seconds

    // The shared refresher of the device at baseURL ("http://127.0.0.1:8080"), started on first use.
    [[nodiscard]] static std::shared_ptr<DMDeviceRefresher> refresherForBaseURL(const std::string& baseURL);
    ~DMDeviceRefresher();
    DMDeviceRefresher(const DMDeviceRefresher&) = delete;
    DMDeviceRefresher& operator=(const DMDeviceRefresher&) = delete;

    std::shared_ptr<const DMDeviceSnapshot> snapshot() const;
    // Waits until a snapshot with the device's trees exists; false at the time-out.
    bool waitForSnapshot(double seconds) const;
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t id);

    const std::string& baseURL() const { return baseURL_; }
    // True on the refresher's own thread (inside a listener).
    bool isRefresherThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Drops ref; when that is the last reference and the caller is the refresher's own thread
    // (a listener's owner going away), the release happens on a thread of its own.
    static void release(std::shared_ptr<DMDeviceRefresher> ref);
    // A device path ("/xdm/command") as a URL of this device.
    std::string urlForPath(std::string_view path) const;

private:
    explicit DMDeviceRefresher(std::string baseURL) : baseURL_(std::move(baseURL)) {}
    void run();
    long exchange(const std::string& url, double timeout, std::string* body);  // status, or 0
    bool fetchTree(const std::string& url, XDMTree* tree);
    static bool applyCarriedValues(const XDMChangeFeed& feed, const std::string& name, DMDeviceSnapshot::Trees& trees,
                                   bool* changed);
    enum class Fetch { Done, Failed, Refused };
    // after: the feed's position, learnt first; trees equal to current's are shared with it.
    Fetch fullFetch(DMDeviceSnapshot* next, std::uint64_t* after, const DMDeviceSnapshot& current);
    void publish(std::shared_ptr<const DMDeviceSnapshot> next);
    bool pause(double seconds);  // false once stopping

    const std::string baseURL_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex lock_;  // guards snapshot_, listeners_, nextListener_, inflight_ (and orders stopping_)
    mutable std::condition_variable changed_;
    std::shared_ptr<const DMDeviceSnapshot> snapshot_ = std::make_shared<DMDeviceSnapshot>();
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextListener_ = 1;
    std::shared_ptr<ADMHTTPRequest> inflight_;  // cancelled on stop
    // One kept-alive connection for the polls and fetches, on the refresher's thread only.
    const std::shared_ptr<ADMHTTPConnections> connections_ = ADMHTTPConnections::create();
};

// The HTTP base URL of a record's device ("http://" address [":" HTTPPort]); empty when the
// record names no network address.
class ADMServiceInfo;
DM_EXPORT std::string DMBaseURLForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
