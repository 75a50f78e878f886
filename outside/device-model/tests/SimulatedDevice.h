// SimulatedDevice: the simulated QX90 inside the test process (its state and web server on a
// free loopback port), changed directly by the test, and a service record that names it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "DeviceState.h"
#include "HttpRouter.h"
#include "HttpServer.h"
#include "Scenario.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace devicetest {

class SimulatedDevice {
public:
    explicit SimulatedDevice(const std::string& scenarioPath = ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist",
                             const std::string& listenAddress = "127.0.0.1") {
        std::string tmpl = (std::filesystem::temp_directory_path() / "device model XXXXXX").string();
        folder_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
        platform::Error error;
        auto scenario = simprinter::readScenarioFile(scenarioPath, &error);
        if (!scenario) {
            ADD_FAILURE() << error.localizedDescription();
            return;
        }
        state_ = std::make_unique<simprinter::DeviceState>(std::move(*scenario), folder_ + "/actions.log");
        router_ = std::make_unique<simprinter::HttpRouter>(*state_);
        server_ = std::make_unique<simprinter::HttpServer>(*router_);
        if (!server_->start(listenAddress, 0, &error)) ADD_FAILURE() << error.localizedDescription();
    }
    ~SimulatedDevice() {
        if (state_) state_->shutdown();
        if (server_) server_->stop();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Runs a control command ("set Supplies/K/level 40"); fails the test when it does not apply.
    void apply(const std::vector<std::string>& words) {
        platform::Error error;
        auto command = simprinter::parseCommand(words, &error);
        ASSERT_TRUE(command) << error.localizedDescription();
        std::string output;
        ASSERT_TRUE(state_->apply(*command, "test", &output, &error)) << error.localizedDescription();
    }
    simprinter::DeviceState& state() { return *state_; }
    std::uint16_t httpPort() const { return server_->port(); }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(httpPort()); }

    // ipAddress is what the record names, which may differ in form from the listening address.
    std::shared_ptr<ADMServiceInfo> record(const std::string& ipAddress = "127.0.0.1") const {
        platform::Dictionary params{{"IPAddress", ipAddress}, {"HTTPPort", std::to_string(httpPort())},
                                    {"SerialNumber", "SIMQX90000001"}};
        std::string encoded;  // the URI's own parameters win over params
        for (unsigned char c : ipAddress) {
            if (std::isalnum(c) || c == '.' || c == ':') {
                encoded.push_back(static_cast<char>(c));
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                encoded += {'%', kHex[c >> 4], kHex[c & 15]};
            }
        }
        platform::Dictionary spec{{"URI", "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=" + encoded +
                                              "&HTTPPort=" + std::to_string(httpPort())},
                                  {"connectionType", "IP"},
                                  {"modelName", "QX90"},
                                  {"params", params}};
        return ADMServiceInfo::serviceInfoWithSpec(spec);
    }

private:
    std::string folder_;
    std::unique_ptr<simprinter::DeviceState> state_;
    std::unique_ptr<simprinter::HttpRouter> router_;
    std::unique_ptr<simprinter::HttpServer> server_;
};

// Runs loop's default mode until done() holds or the bound passes.
template <class Done>
bool runLoopUntil(const std::shared_ptr<platform::RunLoop>& loop, Done done, double bound = 30.0) {
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(bound);
    while (!done()) {
        if (platform::Clock::now() > deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    }
    return true;
}

}  // namespace devicetest
