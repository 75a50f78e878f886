// The refresher thread: discovery, trees, then the change feed in long polls.
#include "DMDeviceRefresher.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <set>

#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"

namespace {

// Keeps one background reader per device URL and publishes what it reads as immutable snapshots.
// The thread first reads discovery and the listed trees, then polls the change feed from the
// position it last reached, building each new snapshot as a copy that shares unchanged trees.
// Whatever the feed cannot bring up to date sends it back to a full read. Callers on other threads
// meet it only through lock_, which covers the snapshot pointer, the listeners and the request in
// flight. The registry holds weak pointers, so it never keeps a refresher alive.
std::mutex gRegistryLock;  // guards gRegistry
std::map<std::string, std::weak_ptr<DMDeviceRefresher>> gRegistry;

// Declared ahead because values and dictionaries count each other recursively.
std::size_t heldBytes(const platform::Dictionary& d);

// Counts the value itself plus its payload, so a five-character string is sizeof(Value) + 5.
// Allocator overhead is not included, which makes this a measure for the limit and not an exact
// memory figure.
std::size_t heldBytes(const platform::Value& v) {
    std::size_t n = sizeof(platform::Value);
    if (const std::string* s = v.string()) n += s->size();
    else if (const platform::Data* d = v.data()) n += d->size();
    else if (const platform::Array* a = v.array())
        for (const auto& item : *a) n += heldBytes(item);
    else if (const platform::Dictionary* d = v.dictionary())
        n += heldBytes(*d);
    return n;
}

std::size_t heldBytes(const platform::Dictionary& d) {
    std::size_t n = sizeof(platform::Dictionary);
    for (const auto& [key, value] : d) n += sizeof(std::string) + key.size() + heldBytes(value);
    return n;
}

std::size_t heldBytes(const DMDeviceSnapshot::Trees& trees) {
    std::size_t n = 0;
    for (const auto& [name, tree] : trees) n += DMHeldBytes(*tree);
    return n;
}

bool sameTree(const XDMTree& a, const XDMTree& b) {
    return a.revision == b.revision && a.name == b.name && a.resourceType == b.resourceType && a.content == b.content;
}

// Both maps are sorted by name, so once the sizes match they can be walked in step. Equal pointers
// settle a tree without comparing its content, which is the usual case for trees shared between
// snapshots.
bool sameTrees(const DMDeviceSnapshot& a, const DMDeviceSnapshot& b) {
    if (!sameTree(a.discovery, b.discovery) || a.trees.size() != b.trees.size()) return false;
    for (auto i = a.trees.begin(), j = b.trees.begin(); i != a.trees.end(); ++i, ++j)
        if (i->first != j->first || (i->second != j->second && !sameTree(*i->second, *j->second))) return false;
    return true;
}

// The tree as held: the one current already holds when equal, so unchanged trees are shared.
std::shared_ptr<const XDMTree> shared(XDMTree tree, const DMDeviceSnapshot::Trees& current) {
    auto it = current.find(tree.name);
    // Returning the held pointer for equal content lets callers detect a change by comparing
    // pointers alone.
    if (it != current.end() && sameTree(*it->second, tree)) return it->second;
    return std::make_shared<const XDMTree>(std::move(tree));
}

}  // namespace

std::size_t DMHeldBytes(const XDMTree& tree) {
    return sizeof(XDMTree) + tree.name.size() + tree.resourceType.size() + heldBytes(tree.content);
}

std::shared_ptr<DMDeviceRefresher> DMDeviceRefresher::refresherForBaseURL(const std::string& baseURL) {
    if (baseURL.empty()) return nullptr;
    // Held from lookup to registration, so two callers asking for the same URL at once cannot
    // start two threads.
    std::lock_guard guard(gRegistryLock);
    if (auto existing = gRegistry[baseURL].lock()) return existing;
    std::shared_ptr<DMDeviceRefresher> refresher(new DMDeviceRefresher(baseURL));
    // The thread gets a raw pointer on purpose: a shared one would keep the object alive for as
    // long as run() lasts, and the destructor that ends run() would never be reached. The
    // destructor joins before the members go away, which keeps the pointer valid.
    refresher->thread_ = std::thread([r = refresher.get()] { r->run(); });
    gRegistry[baseURL] = refresher;
    return refresher;
}

DMDeviceRefresher::~DMDeviceRefresher() {
    {
        // Setting the flag under lock_ closes two gaps: a waiter cannot miss the wake-up between
        // testing the flag and sleeping, and exchange() either sees the flag or has already stored
        // the request that is cancelled here.
        std::lock_guard guard(lock_);
        stopping_ = true;
        if (inflight_) inflight_->cancel();
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard guard(gRegistryLock);
    auto it = gRegistry.find(baseURL_);
    // The weak pointer expired before this destructor began, so another caller may have registered
    // a new refresher for the same URL during the join. Only a dead entry is erased.
    if (it != gRegistry.end() && it->second.expired()) gRegistry.erase(it);
}

void DMDeviceRefresher::release(std::shared_ptr<DMDeviceRefresher> ref) {
    // The destructor joins thread_, and a thread cannot join itself, so the reference is moved to
    // a helper thread and dropped there. On any other thread ref simply goes away when this
    // function returns.
    if (ref && ref->isRefresherThread()) std::thread([r = std::move(ref)]() mutable { r.reset(); }).detach();
}

// Never null: before the first publish it is an empty snapshot with generation 0, marked
// unreachable.
std::shared_ptr<const DMDeviceSnapshot> DMDeviceRefresher::snapshot() const {
    std::lock_guard guard(lock_);
    return snapshot_;
}

bool DMDeviceRefresher::waitForSnapshot(double seconds) const {
    std::unique_lock guard(lock_);
    // Stopping also ends the wait, so the trees are tested once more to tell that case from
    // success.
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                             [&] { return !snapshot_->trees.empty() || stopping_; }) &&
           !snapshot_->trees.empty();
}

// The present snapshot is not replayed to a new listener; it hears of later swaps only. Ids start
// at 1 and are not reused.
std::uint64_t DMDeviceRefresher::addListener(Listener listener) {
    std::lock_guard guard(lock_);
    const auto id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void DMDeviceRefresher::removeListener(std::uint64_t id) {
    std::lock_guard guard(lock_);
    listeners_.erase(id);
}

// The path may come with or without its leading slash: "xdm/command" and "/xdm/command" give the
// same URL.
std::string DMDeviceRefresher::urlForPath(std::string_view path) const {
    if (path.empty() || path.front() != '/') return baseURL_ + "/" + std::string(path);
    return baseURL_ + std::string(path);
}

bool DMDeviceRefresher::pause(double seconds) {
    std::unique_lock guard(lock_);
    // publish() notifies the same condition variable, so the predicate keeps a new snapshot from
    // cutting the pause short.
    changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return stopping_.load(); });
    return !stopping_;
}

long DMDeviceRefresher::exchange(const std::string& url, double timeout, std::string* body) {
    auto request = ADMHTTPRequest::requestWithURL(url);
    request->setTimeout(timeout);
    request->setConnections(connections_);
    {
        std::lock_guard guard(lock_);
        // Tested under the same lock that stores inflight_, so no request can start unseen after
        // the destructor has made its cancel call.
        if (stopping_) return 0;
        inflight_ = request;
    }
    const bool ok = request->perform();
    {
        std::lock_guard guard(lock_);
        inflight_.reset();
    }
    if (!ok) return 0;
    *body = request->responseBody();
    return request->statusCode();
}

bool DMDeviceRefresher::fetchTree(const std::string& url, XDMTree* tree) {
    std::string body;
    // The output tree is written only after a 200 answer that parses; on failure it stays as it
    // was.
    if (exchange(url, 30, &body) != 200) return false;
    auto parsed = xdm::parseTree(body);
    if (!parsed) return false;
    *tree = std::move(*parsed);
    return true;
}

DMDeviceRefresher::Fetch DMDeviceRefresher::fullFetch(DMDeviceSnapshot* next, std::uint64_t* after,
                                                       const DMDeviceSnapshot& current) {
    if (!fetchTree(urlForPath("/xdm/discovery"), &next->discovery)) return Fetch::Failed;
    const platform::Array* resources = xdm::at(next->discovery.content, "resources").array();
    if (!resources) return Fetch::Failed;
    if (resources->size() > kMaxTrees) {
        KPWLog(kKPWLogWarnings, "Device at %@ lists %@ trees, more than %@: refused", baseURL_,
               static_cast<long long>(resources->size()), static_cast<long long>(kMaxTrees));
        return Fetch::Refused;
    }
    // Where the feed stands, learnt before the trees are read: a change made while they are
    // read comes again through the feed instead of falling between the two.
    std::string body;
    const std::string feedPath = xdm::at(next->discovery.content, "changeFeed").stringOr("/xdm/feed/changes");
    // Without "&wait=" this only asks for the position. If it fails, after keeps its old value and
    // the trees are read all the same.
    if (exchange(urlForPath(feedPath) + "?after=" + std::to_string(*after), 30, &body) == 200) {
        if (auto feed = xdm::parseChangeFeed(body)) *after = feed->seq;
    }
    next->trees.clear();
    // Discovery counts towards the byte limit too, and the sum is tested after each tree, so
    // reading stops at the first one that goes past it.
    std::size_t held = DMHeldBytes(next->discovery);
    for (const auto& r : *resources) {
        const std::string* url = r["url"].string();
        if (!url || stopping_) continue;
        XDMTree tree;
        if (!fetchTree(urlForPath(*url), &tree)) return Fetch::Failed;
        held += DMHeldBytes(tree);
        if (held > kMaxHeldBytes) {
            KPWLog(kKPWLogWarnings, "Device at %@ has trees of more than %@ bytes: refused", baseURL_,
                   static_cast<long long>(kMaxHeldBytes));
            return Fetch::Refused;
        }
        // Copied first because the tree, name included, is moved away in the next statement.
        auto name = tree.name;
        next->trees[name] = shared(std::move(tree), current.trees);
    }
    return Fetch::Done;
}

void DMDeviceRefresher::publish(std::shared_ptr<const DMDeviceSnapshot> next) {
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(lock_);
        snapshot_ = next;
        // Listeners are copied and then called without lock_, so they may call snapshot(),
        // addListener() or removeListener() without deadlock. A listener removed in between can
        // still receive this one call.
        for (const auto& [id, l] : listeners_) listeners.push_back(l);
        changed_.notify_all();
    }
    for (const auto& l : listeners) l(next);
}

// The sets an answer lists for the tree name, written into the tree in hand, when they are all
// it needs: each carries its value, the ones the tree in hand does not have yet follow its
// revision one by one, and each path names a place in the tree. Otherwise trees stays as it
// was and the tree is fetched.
bool DMDeviceRefresher::applyCarriedValues(const XDMChangeFeed& feed, const std::string& name,
                                           DMDeviceSnapshot::Trees& trees, bool* changed) {
    auto held = trees.find(name);
    if (held == trees.end()) return false;
    std::optional<XDMTree> tree;  // copied on the first set that applies
    for (const auto& c : feed.changes) {
        if (c.tree != name) continue;
        // Tested before the revision, so a change without a value leads to a fetch even when its
        // revision is already held.
        if (!c.value) return false;
        const std::uint64_t revision = tree ? tree->revision : held->second->revision;
        if (c.revision <= revision) continue;  // read with the tree already
        // With the tree at revision 7, changes 7, 8 and 9 skip the first and apply the other two;
        // 9 straight after 7 is a gap and fails.
        if (c.revision != revision + 1) return false;
        // Published snapshots share the held tree, so the sets are written into a private copy.
        // The map slot is replaced only after every set has applied, which is what leaves trees
        // untouched on failure.
        if (!tree) tree = *held->second;
        if (!xdm::applySet(*tree, c.path, *c.value)) return false;
        tree->revision = c.revision;
    }
    if (tree) {
        held->second = std::make_shared<const XDMTree>(std::move(*tree));
        *changed = true;
    }
    return true;
}

void DMDeviceRefresher::run() {
    std::uint64_t after = 0;
    bool needFull = true;
    std::uint64_t generation = 0;
    double idle = 0;  // the back-off in force, seconds; 0 while answers bring news
    auto backOff = [&] {
        // Gives 0.25, 0.5, 1, 2, 4, 8, 16 and then 30 seconds, since 32 is cut to the maximum.
        idle = idle == 0 ? kFirstBackOff : std::min(idle * 2, kMaxBackOff);
        return pause(idle);
    };
    // What the feed is asked to carry: the values sets wrote (and the trees of other changes),
    // else whole changed trees, else nothing; a device that refuses one is asked the next.
    const char* const kIncludes[] = {"&include=values", "&include=trees", ""};
    // Only moves forward, so a form the device refused is not tried again during this run.
    std::size_t include = 0;
    while (!stopping_) {
        auto current = snapshot();
        if (needFull) {
            auto next = std::make_shared<DMDeviceSnapshot>();
            const Fetch fetched = fullFetch(next.get(), &after, *current);
            // Nothing is published here, so readers keep the last good snapshot while the device
            // is asked again at growing intervals.
            if (fetched == Fetch::Refused) {
                if (!backOff()) return;
                continue;
            }
            if (fetched == Fetch::Failed) {
                // Listeners hear of the loss once: the copy published here is marked unreachable,
                // so further failures only pause. It still shares the last trees read.
                if (current->reachable) {
                    auto down = std::make_shared<DMDeviceSnapshot>(*current);
                    down->reachable = false;
                    down->generation = ++generation;
                    publish(down);
                }
                if (!pause(1.0)) return;
                continue;
            }
            needFull = false;
            // The reachable test matters after an outage: equal trees must still be published
            // then, or the snapshot would stay marked unreachable. It also lets the very first
            // read through.
            if (current->reachable && sameTrees(*current, *next)) {
                if (!backOff()) return;  // read again for nothing
                continue;
            }
            idle = 0;
            next->reachable = true;
            next->generation = ++generation;
            publish(next);
            continue;
        }
        const std::string feedPath = xdm::at(current->discovery.content, "changeFeed").stringOr("/xdm/feed/changes");
        std::string body;
        const auto asked = std::chrono::steady_clock::now();
        // The request may take 35 seconds against a wait of 20, so a device that uses the whole
        // wait still has 15 seconds to answer.
        const long status = exchange(urlForPath(feedPath) + "?after=" + std::to_string(after) + "&wait=" +
                                         std::to_string(kLongPollSeconds) + kIncludes[include],
                                     kLongPollSeconds + 15, &body);
        // A cancelled poll would otherwise look like a failed one and start a full read.
        if (stopping_) return;
        // An answer well before the wait ran out must bring news, or the next poll waits.
        const bool early = std::chrono::steady_clock::now() - asked < std::chrono::seconds(kLongPollSeconds / 2);
        // When the plainest form is refused as well, the 400 falls through to the failure path
        // below.
        if (status == 400 && include + 1 < std::size(kIncludes)) {
            ++include;  // a device that does not know what was asked for
            continue;
        }
        auto feed = status == 200 ? xdm::parseChangeFeed(body) : std::nullopt;
        if (!feed) {
            needFull = true;  // after any failure the trees may have moved on: read them again
            // No answer at all waits at least 1 second, a bad status or unreadable body at least
            // 0.5, and a longer back-off in force wins over both: with idle at 4 the pause is 4
            // seconds.
            if (!pause(std::max(status == 0 ? 1.0 : 0.5, idle))) return;
            continue;
        }
        if (feed->reset) {
            after = feed->seq;
            needFull = true;
            continue;
        }
        after = feed->seq;
        std::set<std::string> changedTrees;
        // Several changes to one tree collapse into one name, so each tree is brought up to date
        // once per answer.
        for (const auto& c : feed->changes) changedTrees.insert(c.tree);
        auto next = std::make_shared<DMDeviceSnapshot>(*current);  // shares every tree
        bool ok = true, changed = false;
        for (const auto& name : changedTrees) {
            // Only resources the discovery lists are held; a change elsewhere means the
            // discovery itself may have moved on.
            const auto url = xdm::treeURLForResourceType(next->discovery, "xdm:qzXdm" + name);
            if (!url) {
                ok = false;
                break;
            }
            if (auto carried = feed->trees.find(name); carried != feed->trees.end()) {
                auto tree = shared(std::move(carried->second), next->trees);
                // Taken only after shared() has run: operator[] inserts a null pointer for a new
                // name, and shared() would dereference it. A new tree then counts as changed,
                // because null differs from its pointer.
                auto& slot = next->trees[name];
                changed = changed || slot != tree;
                slot = std::move(tree);
                continue;
            }
            // Cheapest source first: a whole tree in the answer, then carried values, and a
            // separate fetch only when neither serves.
            if (applyCarriedValues(*feed, name, next->trees, &changed)) continue;
            XDMTree tree;
            if (!fetchTree(urlForPath(*url), &tree)) {
                ok = false;
                break;
            }
            auto held = shared(std::move(tree), next->trees);
            auto& slot = next->trees[name];
            changed = changed || slot != held;
            slot = std::move(held);
        }
        // The half-built snapshot is dropped. Since after has already moved past these changes,
        // only a full read can recover them.
        if (!ok) {
            needFull = true;
            continue;
        }
        // Counts the whole new snapshot, shared trees included, because many small changes can add
        // up to more than the limit.
        if (changed && heldBytes(next->trees) + DMHeldBytes(next->discovery) > kMaxHeldBytes) {
            KPWLog(kKPWLogWarnings, "Device at %@ would make its trees hold more than %@ bytes: refused", baseURL_,
                   static_cast<long long>(kMaxHeldBytes));
            needFull = true;
            if (!backOff()) return;
            continue;
        }
        if (!changed) {
            // Early means under half the wait, 10 seconds. An empty answer after that is a normal
            // quiet poll and is followed by the next one at once.
            if (early && !backOff()) return;
            continue;
        }
        idle = 0;
        next->reachable = true;
        next->generation = ++generation;
        publish(next);
    }
}

std::string DMBaseURLForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return {};
    const auto params = record->connectionParams();
    if (!params) return {};
    const std::string address = xdm::at(*params, kIPAddressParam).stringOr();
    // These characters would end or shift the host part of the URL, so an address holding one
    // gives an empty result.
    if (address.empty() || address.find_first_of("/?#@ ") != std::string::npos) return {};
    std::string port = xdm::at(*params, "HTTPPort").stringOr();
    if (port.empty() && xdm::at(*params, "HTTPPort").isInteger()) port = std::to_string(xdm::at(*params, "HTTPPort").toInt());
    // An empty port passes and is left out of the URL. A negative integer is caught here by its
    // minus sign.
    for (char c : port)
        if (c < '0' || c > '9') return {};
    std::string host = address;
    // A colon marks an IPv6 address, which needs brackets so that its colons are not taken for the
    // port separator.
    if (address.find(':') != std::string::npos) {
        // A scoped IPv6 address ("fe80::1%eth0"): in a URL the zone's "%" is itself encoded.
        const auto percent = address.find('%');
        host = "[" + address.substr(0, percent);
        if (percent != std::string::npos) {
            const std::string zone = address.substr(percent + 1);
            if (zone.empty()) return {};
            host += "%25";
            static constexpr char kHex[] = "0123456789ABCDEF";
            for (unsigned char c : zone) {
                // Characters that URLs allow unescaped are kept; others become two hex digits, so
                // "+" (0x2B) is written "%2B".
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    host.push_back(static_cast<char>(c));
                } else {
                    host += {'%', kHex[c >> 4], kHex[c & 15]};
                }
            }
        }
        host += "]";
    }
    return "http://" + host + (port.empty() ? "" : ":" + port);
}
