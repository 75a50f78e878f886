// labels: dbus
// Message events against the simulated printer on loopback, the agent's answers played by the
// test on private buses: observation that solves on the main thread, and acknowledgements.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "BusTesting.h"
#include "SimPrinterRig.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/DMConstants.h"
#include "event-plugins/kit/QzAlertEvent.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzMCDeviceSupplyType.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreCoordinator.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Each search resumes one character past the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The action log grows through the whole suite, so the tests compare a count
// taken before a step with one taken after it.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using plugin_test::SimPrinter;

// All tests share one simulated printer, one store and one stub agent. Each test therefore uses
// its own serial numbers, and puts back to empty whatever supply state it set on the printer, or
// the next test would start with a supply still waiting.
class KitDevice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so it needs this writable buffer. The blank
        // in the name makes every path below the root contain one.
        std::string tmpl = (fs::temp_directory_path() / "kit device XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        root_ = tmpl;
        fs::create_directories(root_ + "/root/var/lib/orvane/Shared");
        ::setenv("ORVANE_ROOT", (root_ + "/root").c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.programIdentifier = "com.orvane.events.orvanealerts";
        QzDatabaseAccessor::setSharedConfiguration(c);
        ASSERT_TRUE(QzDatabaseAccessor::sharedDBAccessor());
        sim_ = new SimPrinter(root_);
        ASSERT_FALSE(sim_->uri().empty());
        // The agent's answer to a centre's probe: the simulator's URI for our serial numbers.
        stub_ = new platform::DistributedNotificationCenter::Observer(platform::DistributedNotificationCenter::defaultCenter().addObserver(
            std::string(kMsg_ProbeDevice), std::nullopt, [](const platform::DistributedNotification& n) {
                const Value* id = n.userInfo.find(kDeviceUniqueIDKey);
                const std::string serial = id ? id->stringOr() : std::string();
                // A serial without the "SIM-" prefix is still answered, but with an empty list, so
                // a probe for "OTHER-0" learns that there is no URI. The reply goes out under a
                // name built from the serial, which keeps the answers for different devices apart.
                Array list;
                if (serial.rfind("SIM-", 0) == 0) list.push_back(Value(sim_->uri()));
                QzDeviceMonitorNotificationCenter::postDistributedNotificationName(
                    QzDeviceIDListNotificationName(serial), "agent", Dictionary{{std::string(kDeviceIDList), list}});
            }));
    }
    static void TearDownTestSuite() {
        // The stub goes first because its callback reads sim_; a probe arriving after the
        // simulator was deleted would use a dead pointer.
        delete stub_;
        delete sim_;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Builds an event, adds it to the store and returns a new object read back by identifier, so
    // the tests work on what was really saved. Colours are stored as an array even when there is
    // one. Without a type the supply-type key stays unset, which the test that reads the type from
    // the device depends on.
    static std::shared_ptr<QzEvent> stored(const char* classID, const std::string& serial, std::vector<std::string> colours,
                                           const char* type = nullptr) {
        auto event = eventWithEventClassID(classID);
        EXPECT_TRUE(event);
        auto source = std::make_shared<QzEventSource>();
        source->setIdentifier(serial);
        source->setName("QX90");
        event->setSource(source);
        event->setTriggerTime(platform::Date::now());
        Array a;
        for (const auto& c : colours) a.push_back(Value(c));
        event->setValue(Value(a), QzDeviceMonitoringSupplyColorNameKey);
        if (type) event->setValue(Value(type), QzDeviceMonitoringSupplyTypeKey);
        EXPECT_TRUE(QzStoreCoordinator::sharedInstance().addEvent(*event));
        return std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()));
    }

    static inline std::string root_;
    static inline SimPrinter* sim_ = nullptr;
    static inline platform::DistributedNotificationCenter::Observer* stub_ = nullptr;
};

// A message event that counts its acknowledgement calls and their answers.
class Counted final : public MessageEvent {
public:
    using MessageEvent::MessageEvent;
    int calls = 0;
    std::vector<bool> answers;
protected:
    // Forwards to the real acknowledgement and records its answer, so a test can tell an attempt
    // that failed from one that was not made: calls stays put only in the second case.
    bool acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& state) override {
        ++calls;
        answers.push_back(MessageEvent::acknowledgeSupplyEvent(event, state));
        return answers.back();
    }
};

TEST_F(KitDevice, TheDevicesRecordComesFromTheAgentsURIList) {
    // "SIM-0" gets the simulator's URI from the stub agent and yields a record; "OTHER-0" gets an
    // empty list and yields none.
    auto record = QzMCDeviceSupplyType::serviceInfoForDeviceWithID("SIM-0", std::string("QX90"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->uri(), sim_->uri());
    EXPECT_FALSE(QzMCDeviceSupplyType::serviceInfoForDeviceWithID("OTHER-0", std::nullopt));
}

TEST_F(KitDevice, AGenuineAcknowledgementGoesOutOnceAsNewGenuine) {
    ASSERT_TRUE(sim_->set("Supplies/K/acknowledgement", std::string(kDMSupplyStateNewGenuineQzAcknowledge)));
    auto event = std::make_shared<Counted>(stored(QzDE_SupplyLowOnInk, "SIM-1", {"Black"}));
    // The event carries the genuine state while the printer waits with the new-genuine one. The
    // log check further down shows that the new-genuine state is what gets sent.
    event->setAcknowlegementState(std::string(kDMSupplyStateGenuineQzAcknowledge));
    const std::size_t before = count(sim_->actions(), "SupplyAction");
    event->setReadStatus(true);
    ASSERT_EQ(event->answers, std::vector<bool>{true});
    const std::string log = sim_->actions();
    EXPECT_EQ(count(log, "SupplyAction"), before + 1) << log;
    EXPECT_NE(log.find(std::string(kDMSupplyStateNewGenuineQzAcknowledge)), std::string::npos) << log;
    // Reads the event again by identifier, so the acknowledged flag and the read status are
    // checked in the store and not just in the object in memory.
    auto back = std::shared_ptr<QzEvent>(eventWithEventID(event->representedEvent()->identifier()));
    EXPECT_EQ(back->valueForKey(kEventIsAcknowledged), Value(true));
    EXPECT_TRUE(back->isRead());
    // Never again, whatever the flag.
    event->setReadStatus(false);
    event->setReadStatus(true);
    // The call count itself stays at 1, so the repeat is stopped before acknowledgeSupplyEvent is
    // reached, not inside it.
    EXPECT_EQ(event->calls, 1);
    EXPECT_EQ(count(sim_->actions(), "SupplyAction"), before + 1);
    ASSERT_TRUE(sim_->set("Supplies/K/acknowledgement", ""));
}

// The event names only black, yet every waiting supply is told. With cyan and yellow waiting, two
// actions go out and the answer is false; once black waits as well, three go out and the answer is
// true.
TEST_F(KitDevice, UsedCartridgeFanOutWhereOnlyBlackDecides) {
    const std::string used(kDMSupplyStateUsedAcknowledge);
    ASSERT_TRUE(sim_->set("Supplies/C/acknowledgement", used));
    ASSERT_TRUE(sim_->set("Supplies/Y/acknowledgement", used));
    auto event = std::make_shared<Counted>(stored(QzDE_PreviouslyUsedCartridgeInstalled, "SIM-2", {"Black"}));
    event->setAcknowlegementState(used);
    std::size_t before = count(sim_->actions(), "SupplyAction");
    event->setReadStatus(true);  // black waits for nothing: NO, yet cyan and yellow are told
    EXPECT_EQ(event->answers, std::vector<bool>{false});
    EXPECT_EQ(count(sim_->actions(), "SupplyAction"), before + 2) << sim_->actions();
    ASSERT_TRUE(sim_->set("Supplies/K/acknowledgement", used));
    before = count(sim_->actions(), "SupplyAction");
    // The read status is already true here, so the retry does not depend on the flag changing; the
    // earlier false answer is what leaves it open.
    event->setReadStatus(true);  // tried again until it succeeds once
    EXPECT_EQ(event->answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(count(sim_->actions(), "SupplyAction"), before + 3) << sim_->actions();
    for (const char* s : {"C", "Y", "K"}) ASSERT_TRUE(sim_->set(std::string("Supplies/") + s + "/acknowledgement", ""));
}

TEST_F(KitDevice, ATwoSupplySupportMessageIsNotSent) {
    ASSERT_TRUE(sim_->set("Supplies/K/supportMessage", "msg1"));
    auto event = stored(QzDE_SupplyLowOnInk, "SIM-3", {"Black", "Cyan"});
    ASSERT_TRUE(event);
    // The event is stored as low ink and becomes a support message only in memory, which is enough
    // because the call below takes this object.
    event->setClassID(QzDE_SupplySupportMessage);
    event->setValue(Value(Array{Value("msg1")}), QzDeviceMonitoringSupplySupportMessageTypeKey);
    const std::size_t before = count(sim_->actions(), "SupportMessageAction");
    EXPECT_FALSE(QzMCDeviceSupplyType::acknowledgeSupplyEvent(*event, std::nullopt));
    EXPECT_EQ(count(sim_->actions(), "SupportMessageAction"), before);
    // One supply: sent.
    auto one = stored(QzDE_SupplyLowOnInk, "SIM-3", {"Black"});
    ASSERT_TRUE(one);
    one->setClassID(QzDE_SupplySupportMessage);
    one->setValue(Value(Array{Value("msg1")}), QzDeviceMonitoringSupplySupportMessageTypeKey);
    EXPECT_TRUE(QzMCDeviceSupplyType::acknowledgeSupplyEvent(*one, std::nullopt));
    EXPECT_EQ(count(sim_->actions(), "SupportMessageAction"), before + 1) << sim_->actions();
    ASSERT_TRUE(sim_->set("Supplies/K/supportMessage", ""));
}

TEST_F(KitDevice, TheSupplyTypeIsReadFromTheDevice) {
    auto black = stored(QzDE_SupplyLowOnInk, "SIM-4", {"Black"});
    EXPECT_EQ(QzMCDeviceSupplyType::supplyTypeWithEvent(*black), std::optional<std::string>("ink"));
    EXPECT_EQ(QzMCDeviceSupplyType::supplyTypeFromSupplyEvent(*black), std::optional<std::string>("ink"));
    // Reading the event back shows that the type found on the device was also saved with the
    // event, which was stored without one.
    EXPECT_EQ(std::shared_ptr<QzEvent>(eventWithEventID(black->identifier()))->valueForKey(QzDeviceMonitoringSupplyTypeKey),
              Value("ink"));
    // No supply of the printer matches this colour, so the lookup ends without a type instead of
    // falling back to "ink".
    auto unknown = stored(QzDE_SupplyLowOnInk, "SIM-4", {"Violet"});
    EXPECT_EQ(QzMCDeviceSupplyType::supplyTypeWithEvent(*unknown), std::nullopt);
}

// One row of the table below. The stored event is always for black; a row varies its supply type,
// the colours named in the change and whether the condition persists.
struct ClearCase {
    const char* what;
    const char* type;                   // the event's stored supply type
    std::vector<std::string> colours;   // the change's colours (empty: none given)
    bool present;                       // the condition is still there
    bool solves;
};

// Each row posts a status change as the agent would and checks whether the event moves to its last
// stage. A cleared ink condition must share a colour with the event or name none, while a
// printhead solves whatever the colour.
TEST_F(KitDevice, AClearedConditionSolvesAndSavesOnTheMainThread) {
    const ClearCase cases[] = {
        {"cleared, same colour", "ink", {"Black"}, false, true},
        {"cleared, no colours", "ink", {}, false, true},
        {"cleared, other colour, ink", "ink", {"Cyan"}, false, false},
        {"cleared, other colour, printhead", "printhead", {"Cyan"}, false, true},
        {"still present", "ink", {"Black"}, true, false},
    };
    int serial = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is raised before use, giving SIM-11 to SIM-15. A serial per row keeps one
        // row's change from reaching another row's event, and none of them collides with the
        // serials of the tests above.
        const std::string sn = "SIM-" + std::to_string(++serial);
        auto event = std::make_shared<MessageEvent>(stored(QzDE_SupplyLowOnInk, sn, {"Black"}, c.type));
        // With zero stages an unsolved event would already have its location equal to its length,
        // and the solved check below would prove nothing.
        ASSERT_GT(event->totalStages(), 0);
        bool changedOnMain = false, changed = false;
        event->addChangeObserver([&](std::string_view key) {
            if (key != "currentStage") return;
            changed = true;
            changedOnMain = platform::RunLoop::current() == platform::RunLoop::main();
        });
        // Observation has to be running before the change is posted, since a notification is not
        // kept for observers that come later.
        event->startObservingForEventStatus();
        ASSERT_TRUE(event->isObserving());
        Dictionary change{{std::string(kEventClassIDKey), std::string(QzDE_SupplyLowOnInk)},
                          {std::string(QzDeviceMonitoringValueNewKey), c.present}};
        // For a row without colours the details key is left out altogether, rather than sent with
        // an empty array.
        if (!c.colours.empty()) {
            Array a;
            for (const auto& col : c.colours) a.push_back(Value(col));
            change.set(std::string(QzDeviceMonitoringAdditionalEventDetailsKey),
                       Dictionary{{std::string(QzDeviceMonitoringSupplyColorNameKey), a}});
        }
        QzDeviceMonitorNotificationCenter::postDistributedNotificationName(QzEventStatusUpdatedNotificationName(sn), "agent", change);
        if (c.solves) {
            // The stage is set from the main queue, so this thread has to run its loop for the
            // change to arrive at all.
            ASSERT_TRUE(runMainLoopUntil([&] { return changed; }, 20));
            EXPECT_TRUE(changedOnMain);
            EXPECT_FALSE(event->isObserving());
            EXPECT_EQ(event->solutionStatus(), QzSolutionStatusSolved);
            auto back = std::shared_ptr<QzEvent>(eventWithEventID(event->representedEvent()->identifier()));
            // A solved status is stored as location equal to length, so this shows the last stage
            // was saved and not just announced.
            EXPECT_EQ(back->status().location, back->status().length);
        } else {
            // Proving that nothing happens takes three steps: run the loop while the notification
            // arrives, wait for the worker's dispatches to finish, then run the loop again for
            // anything they queued on the main thread. Checking earlier could pass merely because
            // the change was still on its way.
            runMainLoopUntil([] { return false; }, 1.0);
            ASSERT_TRUE(QzDeviceMonitorNotificationCenter::waitForDispatches(10));
            runMainLoopUntil([] { return false; }, 0.2);
            EXPECT_FALSE(changed);
            EXPECT_TRUE(event->isObserving());
            event->stopObservingForEventStatus();
        }
    }
}

}  // namespace
