// Test devices, an IO provider and a recording delegate for the service tests. The device
// is scripted by top-level spec entries:
//   "TestAppearAt"  (seconds since 2001, number): no device object before that moment
//   "TestVendor"    (string; "" means the device reports no vendor; absent: "ORVANE")
//   "TestBlock"     (true): attempts wait until DeviceLog::openGate()
//   "TestAttemptMs" (number): each attempt takes that long
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/services/ADMDeviceBase.h"
#include "core/services/ADMIOProvider.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace servicetest {

// What the scripted devices saw, for the test to read.
struct DeviceLog {
    std::mutex lock;
    std::vector<platform::TimePoint> attempts;  // resolver attempts (made with a handler)
    std::optional<double> timeLeft;             // the handler's answer in the last retrieval
    platform::TimePoint timeLeftAskedAt{};
    std::string currentName = "QX90 test";      // what name() answers
    platform::Dictionary attemptParams;         // "params" of the last attempt's device
    bool gateOpen = true;
    std::condition_variable gate;

    static DeviceLog& shared() {
        static DeviceLog log;
        return log;
    }
    void reset() {
        std::lock_guard g(lock);
        attempts.clear();
        timeLeft.reset();
        attemptParams = {};
        currentName = "QX90 test";
        gateOpen = true;
    }
    void closeGate() {
        std::lock_guard g(lock);
        gateOpen = false;
    }
    void openGate() {
        {
            std::lock_guard g(lock);
            gateOpen = true;
        }
        gate.notify_all();
    }
    std::vector<platform::TimePoint> attemptTimes() {
        std::lock_guard g(lock);
        return attempts;
    }
    void setName(std::string name) {
        std::lock_guard g(lock);
        currentName = std::move(name);
    }
};

inline double nowSeconds() { return platform::Date::now().seconds; }

class ScriptedDevice : public ADMDeviceBase {
public:
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override {
        auto& log = DeviceLog::shared();
        if (handler) {
            std::unique_lock g(log.lock);
            log.attempts.push_back(platform::Clock::now());
            const auto* params = info.find("params");
            log.attemptParams = params && params->dictionary() ? *params->dictionary() : platform::Dictionary{};
            if (const auto* block = info.find("TestBlock"); block && block->toBool())
                log.gate.wait(g, [&] { return log.gateOpen; });
        }
        if (const auto* slow = info.find("TestAttemptMs"); slow && handler)
            std::this_thread::sleep_for(std::chrono::milliseconds(slow->toInt()));
        if (const auto* appear = info.find("TestAppearAt"); appear && nowSeconds() < appear->toDouble()) return false;
        if (!ADMDeviceBase::initFromInfo(info, handler)) return false;
        const auto* vendor = info.find("TestVendor");
        reportedVendor_ = vendor ? vendor->stringOr() : std::string("ORVANE");
        return true;
    }
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys&, IDMDeviceHandler* handler) override {
        if (handler && handler->respondsToTimeLeft()) {
            double left = 0;
            handler->isCanceledForDevice(*this, &left);
            auto& log = DeviceLog::shared();
            std::lock_guard g(log.lock);
            log.timeLeft = left;
            log.timeLeftAskedAt = platform::Clock::now();
        }
        platform::Dictionary answer{{"modelName", "QX90"}, {"deviceName", "QX90 resolved"},
                                    {"params", platform::Dictionary{{"SerialNumber", "SN1"}}}};
        if (!reportedVendor_.empty()) answer.set("vendorName", reportedVendor_);
        return answer;
    }
    std::optional<std::string> name() override {
        auto& log = DeviceLog::shared();
        std::lock_guard g(log.lock);
        return log.currentName;
    }

private:
    std::string reportedVendor_;
};

// Serves ScriptedDevice for "IDMDevice" and nothing else.
class ScriptedIOProvider : public ADMIOProvider {
public:
    platform::ClassRef implementorClassForProtocolWithName(std::string_view name) override {
        return name == "IDMDevice" ? platform::ClassRegistry::shared().classNamed("ScriptedDevice") : nullptr;
    }
};

// Counts the delegate calls; any thread.
class RecordingDelegate : public ADMServiceInfoDelegate {
public:
    explicit RecordingDelegate(unsigned responds = kRespondsToWillResolve | kRespondsToDidResolve |
                                                   kRespondsToDidNotResolve)
        : responds_(responds) {}
    unsigned respondsTo() const override { return responds_; }
    void serviceInfoWillResolve(const std::shared_ptr<ADMServiceInfo>&) override { ++will; }
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>&) override {
        ++did;
        finishedAt = platform::Clock::now();
    }
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>&, const std::optional<platform::Dictionary>& e) override {
        {
            std::lock_guard g(lock);
            error = e;
        }
        finishedAt = platform::Clock::now();
        ++didNot;
    }
    int completions() const { return did + didNot; }
    std::optional<platform::Dictionary> lastError() {
        std::lock_guard g(lock);
        return error;
    }

    std::atomic<int> will{0}, did{0}, didNot{0};
    std::atomic<platform::TimePoint> finishedAt{};

private:
    unsigned responds_;
    std::mutex lock;
    std::optional<platform::Dictionary> error;
};

// Runs the calling thread's loop in the default mode until done() or the bound passes.
inline bool runUntil(const std::function<bool()>& done, double boundSeconds = 10.0) {
    auto loop = platform::RunLoop::current();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(boundSeconds);
    while (!done()) {
        if (platform::Clock::now() >= deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
    }
    return true;
}

// Runs the loop for a fixed time (used only to show that nothing more arrives).
inline void runFor(double seconds) {
    auto loop = platform::RunLoop::current();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (platform::Clock::now() < deadline) loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
}

}  // namespace servicetest
