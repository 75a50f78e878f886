// WZTReachabilityVerifier: whether a device still answers at its URI.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/RunLoop.h"

class WZTReachabilityVerifier;

class WZTReachabilityVerifierDelegate {
public:
    virtual ~WZTReachabilityVerifierDelegate() = default;
    virtual void reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&, const std::string& uri) = 0;
    virtual void reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&, const std::string& uri) = 0;
};

// Contract:
// - startVerifyDeviceReachability() checks off the calling thread, on the global dispatch
//   queue: Core makes a service record of the URI; a network record's service must accept a
//   TCP connection within kConnectTimeout (its "IPPort", else its "HTTPPort", else the
//   connection type's port); a USB or Bluetooth record's device must be present.
// - The answer reaches the delegate (held weakly) on the run loop and mode the verifier is
//   scheduled in (scheduleInRunLoop), never on the checking thread. A verifier scheduled
//   nowhere answers nothing.
// - After stop(), removeFromRunLoop() or a newer start, the answers of earlier checks are
//   dropped. Destroying the verifier stops it.
// - Methods may be called from any thread; the delegate is called only on the loop, so the
//   verifier is destroyed on that loop's thread (or while it is scheduled nowhere).
class WZTReachabilityVerifier {
public:
    static constexpr double kConnectTimeout = 3.0;  // seconds

    WZTReachabilityVerifier();
    ~WZTReachabilityVerifier();
    WZTReachabilityVerifier(const WZTReachabilityVerifier&) = delete;
    WZTReachabilityVerifier& operator=(const WZTReachabilityVerifier&) = delete;

    void setDelegate(std::weak_ptr<WZTReachabilityVerifierDelegate> delegate);
    // The model the device should be; kept for the caller's own checks.
    void setModelName(std::string modelName);
    std::string modelName() const;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string mode);
    void removeFromRunLoop();

    void startVerifyDeviceReachability(const std::string& uri);
    void stop();

    // The check itself, blocking; public for the tests.
    static bool isDeviceReachable(const std::string& uri);

private:
    struct State;
    std::shared_ptr<State> state_;
};
