// Shared pieces of the universal monitor's tests: the simulated QX90, a connection to it,
// configurations written in the database's own XML, and waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTTransport.h"
#include "common-lib/WZTXMLConfigInfoProvider.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

namespace universaltest {

// A network connection to the device, as the utility makes it from its device list.
inline std::shared_ptr<WZTTransport> connectionTo(const devicetest::SimulatedDevice& device) {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey),
          "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.httpPort())},
         {std::string(kWZTDeviceInfoModelNameKey), "QX90"},
         {std::string(kWZTDeviceInfoSerialNumberKey), "SIMQX90000001"}}));
}

inline std::shared_ptr<WZTInfo> config(const std::string& body) {
    auto info = WZTXMLConfigInfoProvider::configForData("<Configuration>" + body + "</Configuration>");
    EXPECT_TRUE(info) << body;
    return info;
}

// Polls until check holds (the connection's status follows the device's change feed).
inline bool eventually(const std::function<bool()>& check, double seconds = 15) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the main run loop (main queue included) until check holds.
inline bool eventuallyOnMain(const std::function<bool()>& check, double seconds = 15) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(10), true);
    }
    return true;
}

// Runs the main run loop for a while.
inline void spinMain(double seconds) {
    eventuallyOnMain([] { return false; }, seconds);
}

inline std::shared_ptr<ADMSuppliesStatus> suppliesStatus(const std::shared_ptr<WZTTransport>& connection) {
    return std::dynamic_pointer_cast<ADMSuppliesStatus>(connection->statusInterfaceForProtocol("ADMSuppliesStatus"));
}

inline std::shared_ptr<ADMDeviceStatus> deviceStatus(const std::shared_ptr<WZTTransport>& connection) {
    return std::dynamic_pointer_cast<ADMDeviceStatus>(connection->statusInterfaceForProtocol("ADMDeviceStatus"));
}

}  // namespace universaltest
