// labels: concurrency
// A pane uninstalled or destroyed while its reconnect thread runs: the thread is told to stop,
// ends by itself, and its result reaches nobody; no sheet, call or thread is left behind.
#include <gtest/gtest.h>

#include <optional>

#include "MonitorTestSupport.h"
#include "common-lib/WZTConnectWindowController.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/DelayedPerform.h"

using monitortest::alertButton;
using monitortest::control;
using monitortest::libraryText;
namespace t = platform::gui::testing;

namespace {

// Each case brings a host to the point where its reconnect thread runs, takes the host away, and
// then looks for leftovers: the host itself, its sheet, its delayed calls, the thread and the
// connection.
TEST(MonitorHostUninstall, MidReconnectRunsClean) {
    monitortest::Installation installation;
    viewstest::ResourceBundle resources;
    platform::TestClock::ScopedScale fast(0.05);
    monitortest::Listener device;
    // The closed port keeps its number but refuses, so the connection's own reconnect stays busy
    // instead of succeeding.
    device.close();

    enum class Reconnect { Fake, Connections };
    enum class End { Uninstall, Release };
    const struct {
        const char* name;
        Reconnect reconnect;
        End end;
    } cases[] = {
        {"fake reconnect, uninstalled", Reconnect::Fake, End::Uninstall},
        {"fake reconnect, released", Reconnect::Fake, End::Release},
        {"the connection's own reconnect, uninstalled", Reconnect::Connections, End::Uninstall},
        {"the connection's own reconnect, released", Reconnect::Connections, End::Release},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so its counters start at 0; left empty, the connection's own
        // reconnect runs. Declared before the window and the host, it is destroyed after them.
        std::optional<monitortest::FakeReconnect> fake;
        if (c.reconnect == Reconnect::Fake) fake.emplace();
        auto window = std::make_unique<monitortest::Window>();
        window->connection = monitortest::connectionTo(device.uri());
        window->widget.show();
        auto host = WZTMonitorController::create(window->connection);
        ASSERT_TRUE(host && control(host));
        host->view()->setParent(&window->widget);
        host->didInstall();
        host->startStatusMonitor();

        control(host)->reportUnreachable();
        ASSERT_TRUE(t::waitUntil([&] { return host->connectionLostAlert() != nullptr; }));
        alertButton(host->connectionLostAlert(), libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"))->click();
        ASSERT_TRUE(t::waitUntil([&] {
            return fake ? fake->calls() == 1 : window->connection->isReconnecting();
        }));
        ASSERT_EQ(WZTMonitorController::runningReconnectThreads(), 1);

        // Used after the host's death just as a key for counting delayed calls, and not
        // dereferenced.
        const WZTMonitorController* gone = host.get();
        std::weak_ptr<WZTMonitorController> watch = host;
        if (c.end == End::Uninstall) host->willUninstall();
        // In the release cases nothing was called before this, so the destructor alone has to stop
        // the thread and close the sheet.
        host.reset();
        // Expiry while the thread may still be running shows that neither it nor a queued call
        // owns the host.
        EXPECT_TRUE(watch.expired());
        if (fake) {
            // Exactly one stop, also where both willUninstall and the destructor have run.
            EXPECT_EQ(fake->stops(), 1);
        }
        EXPECT_FALSE(platform::gui::SheetHost::forWindow(&window->widget)->hasAttachedSheet());
        EXPECT_EQ(platform::gui::DelayedPerform::pendingCount(gone), 0u);

        // The thread ends within one check and its result perform finds nobody.
        ASSERT_TRUE(t::waitUntil([] { return WZTMonitorController::runningReconnectThreads() == 0; }, 10.0));
        // A result may still be queued when the thread count reaches 0; these passes let it be
        // delivered before the checks.
        t::spinFor(0.1);
        EXPECT_FALSE(window->connection->isReconnecting());
        EXPECT_TRUE(window->startSelecting.empty());
        EXPECT_TRUE(window->selected.empty());
        // The connection outlived the pane only as long as the thread held it.
        std::weak_ptr<WZTTransport> connection = window->connection;
        // With the window gone nothing in the test owns the connection, so a surviving one would
        // be held by something left behind.
        window.reset();
        EXPECT_TRUE(connection.expired());
    }
}

}  // namespace
