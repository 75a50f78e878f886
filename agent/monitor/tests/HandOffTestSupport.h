// A real event store in a temporary root for the hand-off, and an arbitrator whose launch
// requests are recorded instead of sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "MonitorTestSupport.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventStoreHelper.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzStoreCoordinator.h"

namespace monitortest {

// Launch URLs the arbitrator was asked to send, parsed: action and parameters.
class ArbitratorRecord {
public:
    struct Request {
        std::string action;
        std::map<std::string, std::string> params;
    };
    ArbitratorRecord() {
        // The maker and the launcher inside it both capture this object by address, so it has to
        // outlive every arbitrator that may still send. A null record is replaced by one that
        // reaches no device.
        DMSetEventArbitratorMaker([this](const std::shared_ptr<ADMServiceInfo>& record) {
            return ADMEventArbitrator::arbitratorWithServiceInfo(
                record ? record : monitortest::recordWithoutDevice(),
                ORVANE_SOURCE_DIR "/data/device-model/actions.plist",
                [this](const std::string&, const std::string& url, platform::Error*) {
                    // Runs on the sending thread, so the list is changed under the lock that
                    // waitFor and take also use.
                    std::lock_guard hold(lock_);
                    requests_.push_back(parse(url));
                    return true;
                });
        });
    }
    ~ArbitratorRecord() {
        // Requests still queued would reach this record after it is gone.
        DMEventStoreHelper::waitForAlertRequests(20.0);
        // Cleared after the wait, so that queued requests can still be recorded while the object
        // is whole.
        DMSetEventArbitratorMaker(nullptr);
    }
    // Arbitrators send on threads of their own: wait for n requests.
    std::vector<Request> waitFor(std::size_t n, double seconds = 20.0) {
        // The qualified name is needed because this member hides the free function. On timeout the
        // caller gets whatever has arrived, so it should check the size; more than n are also
        // possible.
        monitortest::waitFor([&] {
            std::lock_guard hold(lock_);
            return requests_.size() >= n;
        }, seconds);
        std::lock_guard hold(lock_);
        return requests_;
    }
    std::vector<Request> take() {
        std::lock_guard hold(lock_);
        // Empties the list in the same locked step, so a request arriving meanwhile lands in the
        // next batch and none is returned twice.
        return std::exchange(requests_, {});
    }

private:
    static std::string decode(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // A percent sign with fewer than two characters after it is kept as it is. For example
            // %2F becomes a slash, while a plus sign stays a plus sign.
            if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    static Request parse(const std::string& url) {
        Request r;
        const std::string prefix = "vyevent://localhost/";
        std::string rest = url.substr(prefix.size());
        const auto q = rest.find('?');
        r.action = decode(rest.substr(0, q));
        if (q == std::string::npos) return r;
        std::string query = rest.substr(q + 1);
        std::size_t at = 0;
        // Splits before decoding, so an encoded separator inside a value does not break the pair:
        // a=1%262&b gives a as 1&2 and b as empty. Empty pairs are passed over and a repeated key
        // keeps its last value.
        while (at <= query.size()) {
            auto amp = query.find('&', at);
            std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            auto eq = pair.find('=');
            if (!pair.empty()) r.params[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
            if (amp == std::string::npos) break;
            at = amp + 1;
        }
        return r;
    }
    std::mutex lock_;
    std::vector<Request> requests_;
};

// The process's store, in a temporary root (set up once per process).
struct TestStore {
    std::string root;
    std::string usersShared;
    QzEventStore* store = nullptr;
    std::string storeFolder() const { return usersShared + "/Orvane/Orvane Event Store"; }
};

inline TestStore& testStore(bool useSharedFront = false) {
    // The static makes the first call decide everything: a later call returns the same store
    // whatever it passes for useSharedFront.
    static TestStore s = [useSharedFront] {
        TestStore t;
        t.root = makeTempFolder("hand-off root");
        t.usersShared = t.root + "/Shared";
        std::filesystem::create_directories(t.usersShared);
        ::setenv("ORVANE_ROOT", t.root.c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.usersShared = t.usersShared;
        c.programIdentifier = "com.orvane.devicemonitor";
        QzDatabaseAccessor::setSharedConfiguration(c);
        if (useSharedFront) {
            t.store = &QzEventStore::sharedQzEventStore();
        } else {
            QzEventStoreConfiguration sc;
            sc.coordinator = &QzStoreCoordinator::sharedInstance();
            sc.userName = "tester";
            sc.postNow = [](const platform::Dictionary&) {};
            // The store is left alive until the process ends, since the helper is given this bare
            // pointer.
            t.store = new QzEventStore(sc);
        }
        DMEventStoreHelper::sharedEventStoreHelper().setEventStore(useSharedFront ? nullptr : t.store);
        return t;
    }();
    return s;
}

}  // namespace monitortest
