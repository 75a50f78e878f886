// DiscoveryRecorder: the finds ("find") and removals ("remove") a plug-in's discovery session
// reports, in their order, for the device plug-ins' tests. Waits are bounded (20 s).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/discovery/IDMServiceDiscovery.h"
#include "core/services/ADMServiceInfo.h"

class DiscoveryRecorder : public IDMServiceDiscoveryDelegate {
public:
    using Event = std::pair<std::string, std::shared_ptr<ADMServiceInfo>>;

    void serviceDiscoveryDidFindService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& r) override {
        add("find", r);
    }
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& r) override {
        add("remove", r);
    }
    // Waits until n events of the kind arrived.
    bool waitFor(const std::string& what, std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return count(what, nullptr) >= n; });
    }
    // Waits until n events of the kind arrived for the URI.
    bool waitFor(const std::string& what, const std::string& uri, std::size_t n = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return count(what, &uri) >= n; });
    }
    std::size_t countOf(const std::string& what) {
        std::lock_guard lock(mutex_);
        return count(what, nullptr);
    }
    std::size_t countOf(const std::string& what, const std::string& uri) {
        std::lock_guard lock(mutex_);
        return count(what, &uri);
    }
    // The URIs found so far.
    std::set<std::string> found() {
        std::lock_guard lock(mutex_);
        std::set<std::string> out;
        for (const auto& e : events_)
            if (e.first == "find") out.insert(e.second->uri().value_or(""));
        return out;
    }
    // The record of the first event for the URI, or empty.
    std::shared_ptr<ADMServiceInfo> first(const std::string& uri) {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
            if (e.second->uri() == uri) return e.second;
        return nullptr;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    static constexpr auto kBound = std::chrono::seconds(20);

    // Events of the kind, only those for *uri when given.
    std::size_t count(const std::string& what, const std::string* uri) const {
        std::size_t n = 0;
        for (const auto& e : events_) n += e.first == what && (!uri || e.second->uri() == *uri);
        return n;
    }
    void add(std::string what, const std::shared_ptr<ADMServiceInfo>& r) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::move(what), r);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};
