// The refresher thread: discovery, trees, then the change feed in long polls.
#include "DMDeviceRefresher.h"

#include <cctype>
#include <set>

#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"

namespace {

std::mutex gRegistryLock;  // guards gRegistry
std::map<std::string, std::weak_ptr<DMDeviceRefresher>> gRegistry;

}  // namespace

std::shared_ptr<DMDeviceRefresher> DMDeviceRefresher::refresherForBaseURL(const std::string& baseURL) {
    if (baseURL.empty()) return nullptr;
    std::lock_guard guard(gRegistryLock);
    if (auto existing = gRegistry[baseURL].lock()) return existing;
    std::shared_ptr<DMDeviceRefresher> refresher(new DMDeviceRefresher(baseURL));
    refresher->thread_ = std::thread([r = refresher.get()] { r->run(); });
    gRegistry[baseURL] = refresher;
    return refresher;
}

DMDeviceRefresher::~DMDeviceRefresher() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        if (inflight_) inflight_->cancel();
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard guard(gRegistryLock);
    auto it = gRegistry.find(baseURL_);
    if (it != gRegistry.end() && it->second.expired()) gRegistry.erase(it);
}

void DMDeviceRefresher::release(std::shared_ptr<DMDeviceRefresher> ref) {
    if (ref && ref->isRefresherThread()) std::thread([r = std::move(ref)]() mutable { r.reset(); }).detach();
}

std::shared_ptr<const DMDeviceSnapshot> DMDeviceRefresher::snapshot() const {
    std::lock_guard guard(lock_);
    return snapshot_;
}

bool DMDeviceRefresher::waitForSnapshot(double seconds) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                             [&] { return !snapshot_->trees.empty() || stopping_; }) &&
           !snapshot_->trees.empty();
}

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

std::string DMDeviceRefresher::urlForPath(std::string_view path) const {
    if (path.empty() || path.front() != '/') return baseURL_ + "/" + std::string(path);
    return baseURL_ + std::string(path);
}

bool DMDeviceRefresher::pause(double seconds) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return stopping_.load(); });
    return !stopping_;
}

long DMDeviceRefresher::exchange(const std::string& url, double timeout, std::string* body) {
    auto request = ADMHTTPRequest::requestWithURL(url);
    request->setTimeout(timeout);
    request->setConnections(connections_);
    {
        std::lock_guard guard(lock_);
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
    if (exchange(url, 30, &body) != 200) return false;
    auto parsed = xdm::parseTree(body);
    if (!parsed) return false;
    *tree = std::move(*parsed);
    return true;
}

bool DMDeviceRefresher::fullFetch(DMDeviceSnapshot* next, std::uint64_t* after) {
    if (!fetchTree(urlForPath("/xdm/discovery"), &next->discovery)) return false;
    const platform::Array* resources = xdm::at(next->discovery.content, "resources").array();
    if (!resources) return false;
    // Where the feed stands, learnt before the trees are read: a change made while they are
    // read comes again through the feed instead of falling between the two.
    std::string body;
    const std::string feedPath = xdm::at(next->discovery.content, "changeFeed").stringOr("/xdm/feed/changes");
    if (exchange(urlForPath(feedPath) + "?after=" + std::to_string(*after), 30, &body) == 200) {
        if (auto feed = xdm::parseChangeFeed(body)) *after = feed->seq;
    }
    next->trees.clear();
    for (const auto& r : *resources) {
        const std::string* url = r["url"].string();
        if (!url || stopping_) continue;
        XDMTree tree;
        if (!fetchTree(urlForPath(*url), &tree)) return false;
        next->trees[tree.name] = std::move(tree);
    }
    return true;
}

void DMDeviceRefresher::publish(std::shared_ptr<const DMDeviceSnapshot> next) {
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(lock_);
        snapshot_ = next;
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
                                           std::map<std::string, XDMTree, std::less<>>& trees) {
    auto held = trees.find(name);
    if (held == trees.end()) return false;
    XDMTree tree = held->second;
    for (const auto& c : feed.changes) {
        if (c.tree != name) continue;
        if (!c.value) return false;
        if (c.revision <= tree.revision) continue;  // read with the tree already
        if (c.revision != tree.revision + 1 || !xdm::applySet(tree, c.path, *c.value)) return false;
        tree.revision = c.revision;
    }
    held->second = std::move(tree);
    return true;
}

void DMDeviceRefresher::run() {
    std::uint64_t after = 0;
    bool needFull = true;
    std::uint64_t generation = 0;
    // What the feed is asked to carry: the values sets wrote (and the trees of other changes),
    // else whole changed trees, else nothing; a device that refuses one is asked the next.
    const char* const kIncludes[] = {"&include=values", "&include=trees", ""};
    std::size_t include = 0;
    while (!stopping_) {
        auto current = snapshot();
        if (needFull) {
            auto next = std::make_shared<DMDeviceSnapshot>();
            if (!fullFetch(next.get(), &after)) {
                if (current->reachable) {
                    auto down = std::make_shared<DMDeviceSnapshot>(*current);
                    down->reachable = false;
                    down->generation = ++generation;
                    publish(down);
                }
                if (!pause(1.0)) return;
                continue;
            }
            next->reachable = true;
            next->generation = ++generation;
            publish(next);
            needFull = false;
            continue;
        }
        const std::string feedPath = xdm::at(current->discovery.content, "changeFeed").stringOr("/xdm/feed/changes");
        std::string body;
        const long status = exchange(urlForPath(feedPath) + "?after=" + std::to_string(after) + "&wait=" +
                                         std::to_string(kLongPollSeconds) + kIncludes[include],
                                     kLongPollSeconds + 15, &body);
        if (stopping_) return;
        if (status == 400 && include + 1 < std::size(kIncludes)) {
            ++include;  // a device that does not know what was asked for
            continue;
        }
        auto feed = status == 200 ? xdm::parseChangeFeed(body) : std::nullopt;
        if (!feed) {
            needFull = true;  // after any failure the trees may have moved on: read them again
            if (!pause(status == 0 ? 1.0 : 0.5)) return;
            continue;
        }
        if (feed->reset) {
            after = feed->seq;
            needFull = true;
            continue;
        }
        after = feed->seq;
        if (feed->changes.empty()) continue;
        std::set<std::string> changedTrees;
        for (const auto& c : feed->changes) changedTrees.insert(c.tree);
        auto next = std::make_shared<DMDeviceSnapshot>(*current);
        bool ok = true;
        for (const auto& name : changedTrees) {
            if (auto carried = feed->trees.find(name); carried != feed->trees.end()) {
                next->trees[name] = std::move(carried->second);
                continue;
            }
            if (applyCarriedValues(*feed, name, next->trees)) continue;
            const std::string type = "xdm:qzXdm" + name;
            const auto url = xdm::treeURLForResourceType(next->discovery, type);
            XDMTree tree;
            if (!url || !fetchTree(urlForPath(*url), &tree)) {
                ok = false;
                break;
            }
            next->trees[name] = std::move(tree);
        }
        if (!ok) {
            needFull = true;
            continue;
        }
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
    if (address.empty() || address.find_first_of("/?#@ ") != std::string::npos) return {};
    std::string port = xdm::at(*params, "HTTPPort").stringOr();
    if (port.empty() && xdm::at(*params, "HTTPPort").isInteger()) port = std::to_string(xdm::at(*params, "HTTPPort").toInt());
    for (char c : port)
        if (c < '0' || c > '9') return {};
    std::string host = address;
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
