// The device record's one resolution: held in "aMode" up to its deadline, a default-mode timer
// and SIGTERM's source kept waiting until after it; the Bonjour names from its parameters.
#include "email-alerts/QzEmailDeviceServiceInfo.h"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "alerts-common/QzAlertsProcess.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "monitoring-common/DeviceServiceDelegate.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace {

// A record whose resolution starts and never ends; it raises SIGTERM as it starts.
class NeverResolves final : public ADMServiceInfo {
public:
    // The type is the answer connectionType() gives, and it is what makes the code under test
    // choose between USB, network and other behaviour.
    explicit NeverResolves(std::string type) : type_(std::move(type)) {}
    std::optional<std::string> connectionType() const override { return type_; }
    std::optional<platform::Dictionary> connectionParams() const override { return parameters; }
    void setDelegate(std::weak_ptr<ADMServiceInfoDelegate> d) override { delegate_ = std::move(d); }
    // Only the mode name is stored and nothing is attached to the loop, so no event from this
    // record can end the wait early.
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view mode) override { modes.emplace_back(mode); }
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) override { ++removed; }
    void resolveWithTimeout(double timeout) override { start(timeout); }
    void resolveServiceWithParameters(const DMParameterKeys& keys, double timeout) override {
        // A missing key list is stored as an empty one, so the two look the same in asked.
        asked = keys.value_or(std::vector<std::string>{});
        start(timeout);
    }
    void stop() override { ++stopped; }

    std::optional<platform::Dictionary> parameters;
    std::vector<std::string> modes, asked;
    double timeout = 0;
    int removed = 0, stopped = 0;
    bool raiseTerm = false;

private:
    // The delegate hears that the resolution begins but never that it ended, which leaves the
    // deadline as the way out. The signal is raised after that notice, so it arrives while the
    // resolution is under way.
    void start(double t) {
        timeout = t;
        if (auto d = delegate_.lock()) d->serviceInfoWillResolve(nullptr);
        if (raiseTerm) ::raise(SIGTERM);
    }
    std::string type_;
    // Held weakly, so the record does not keep its delegate alive; start() skips the notice if the
    // delegate is gone.
    std::weak_ptr<ADMServiceInfoDelegate> delegate_;
};

}  // namespace

// The timer and the signal are both due long before the resolution ends. If the wait ran the loop
// in the default mode, fired or exits would already have changed when connectionParameters()
// returns.
TEST(QzEmailDeviceServiceInfo, AResolutionThatNeverEndsIsStoppedAtItsDeadlineAndHoldsTheDefaultMode) {
    auto loop = platform::RunLoop::main();
    std::vector<int> exits;
    // The callback collects the status in place of ending the process, so the test can see when
    // the signal is acted on.
    QzAlertsInstallTerminationSignals(nullptr, [&](int status) { exits.push_back(status); });
    int fired = 0;
    auto timer = platform::Timer::createWithDelay(platform::secondsToDuration(0.05), true, [&](platform::Timer&) { ++fired; });
    loop->addTimer(timer, platform::kDefaultRunLoopMode);

    auto record = std::make_shared<NeverResolves>("USB");
    record->parameters = platform::Dictionary{{"USBLocationID", 7}};
    record->raiseTerm = true;
    auto info = QzEmailDeviceServiceInfo::withService(record);
    const auto start = platform::Clock::now();
    const auto parameters = info->connectionParameters();
    const double took = std::chrono::duration<double>(platform::Clock::now() - start).count();
    // The lower bound allows 0.05 s for timing inaccuracy; the upper one leaves 2 s for a slow
    // machine but still fails if the wait does not end at its deadline.
    EXPECT_GE(took, QzEmailDeviceServiceInfo::kUSBResolveSeconds - 0.05);
    EXPECT_LT(took, QzEmailDeviceServiceInfo::kUSBResolveSeconds + 2);
    EXPECT_EQ(record->timeout, QzEmailDeviceServiceInfo::kUSBResolveSeconds);
    // Exactly one entry: the record was scheduled once, and in the private mode only. The counts
    // of 1 below show that it was stopped and taken off the loop once too.
    EXPECT_EQ(record->modes, std::vector<std::string>{std::string(kQzResolveRunLoopMode)});
    EXPECT_EQ(record->stopped, 1);
    EXPECT_EQ(record->removed, 1);
    ASSERT_TRUE(parameters);  // what the record has by then
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(exits.empty());  // SIGTERM came during the resolution and waits

    // Asked again: the kept parameters, no second resolution.
    record->parameters.reset();
    EXPECT_TRUE(info->connectionParameters());
    EXPECT_EQ(record->stopped, 1);

    // Back in the default mode the timer and the signal's source run.
    const auto until = platform::Clock::now() + platform::secondsToDuration(5);
    // Goes on until both the timer and the signal have been seen, as they may come in different
    // rounds; the 5 s limit keeps a failure from hanging the test.
    while ((fired == 0 || exits.empty()) && platform::Clock::now() < until)
        loop->runMode(platform::kDefaultRunLoopMode, platform::secondsToDuration(0.05), true);
    EXPECT_GT(fired, 0);
    // One entry with status 1: the signal was held back during the resolution, not lost, and was
    // handled once.
    EXPECT_EQ(exits, std::vector<int>{1});
    // The timer sits on the shared main loop and its callback refers to the local counter, so it
    // must be gone before this function returns.
    timer->invalidate();
}

TEST(QzEmailDeviceServiceInfo, ConnectivityAndBonjourNames) {
    struct Case {
        const char* type;
        int connectivity;
    };
    // Rendezvous and IP both count as network, 2. LPD stands for a type outside the known ones and
    // gives 0.
    for (const Case& c : {Case{"USB", 1}, Case{"Rendezvous", 2}, Case{"IP", 2}, Case{"Bluetooth", 3}, Case{"LPD", 0}}) {
        auto info = QzEmailDeviceServiceInfo::withResolvedService(std::make_shared<NeverResolves>(c.type), std::nullopt);
        EXPECT_EQ(info->connectivityType(), c.connectivity) << c.type;
    }
    EXPECT_FALSE(QzEmailDeviceServiceInfo::withService(nullptr));

    struct Names {
        const char* domainName;
        const char* serviceDomain;
        const char* host;
    };
    // The host name is the domain name without the dot and the service domain at its end:
    // "qx90-office.local." less ".local." leaves "qx90-office". The second row shows that the
    // match ignores case while the result keeps its own. Without a service domain the full name is
    // returned, final dot included.
    const Names names[] = {
        {"qx90-office.local.", "local.", "qx90-office"},
        {"QX90-Office.LOCAL.", "local.", "QX90-Office"},
        {"qx90.example.com.", "", "qx90.example.com."},
    };
    for (const auto& n : names) {
        platform::Dictionary p{{std::string(kBonjourDomainNameParam), n.domainName}};
        // An empty string in the table means the parameter is left out, not that it is set to an
        // empty value.
        if (*n.serviceDomain) p.set(std::string(kBonjourServiceDomainParam), n.serviceDomain);
        auto info = QzEmailDeviceServiceInfo::withResolvedService(std::make_shared<NeverResolves>("Rendezvous"), p);
        EXPECT_EQ(info->bonjourDomainName(), n.domainName);
        EXPECT_EQ(info->deviceHostName(), n.host) << n.domainName;
    }
    // A network record asks for the domain name only; a USB one has no names at all.
    auto record = std::make_shared<NeverResolves>("Rendezvous");
    auto info = QzEmailDeviceServiceInfo::withService(record);
    (void)info->connectionParameters();  // never resolves: 10 s
    // This also shows which call was made: resolveWithTimeout() does not touch asked, so the list
    // would be empty had that one been used.
    EXPECT_EQ(record->asked, std::vector<std::string>{std::string(kBonjourDomainNameParam)});
    EXPECT_EQ(record->timeout, QzEmailDeviceServiceInfo::kNetworkResolveSeconds);
    // The domain name is present in the parameters here, so the missing names come from the USB
    // type and not from missing data.
    auto usb = QzEmailDeviceServiceInfo::withResolvedService(
        std::make_shared<NeverResolves>("USB"), platform::Dictionary{{std::string(kBonjourDomainNameParam), "x.local."}});
    EXPECT_FALSE(usb->bonjourDomainName());
    EXPECT_FALSE(usb->deviceHostName());
}
