// A front-panel handler plug-in for the observer tests: each handled event is posted on the
// host's notification centre as "TestPanelPlugin handled" with the event's class identifier.
#include "agent/monitor/DMEventManager.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

class TestPanelPlugin : public DMEventHandler {
public:
    bool initWithDevice(const std::shared_ptr<QzDevice>& device, const std::string& eventID, const platform::Dictionary&,
                        const platform::Dictionary&) override {
        eventID_ = eventID;
        return device != nullptr;
    }
    void handleEvent() override {
        platform::NotificationCenter::defaultCenter().post("TestPanelPlugin handled", nullptr,
                                                           platform::Dictionary{{"Event Class ID", eventID_}});
    }

private:
    std::string eventID_;
};

[[maybe_unused]] const auto kRegistered = platform::ClassRegistry::shared().registerClass(platform::ClassDescription{
    "TestPanelPlugin", "", {std::string(kDMEventHandlerInterface)},
    [] { return std::shared_ptr<platform::Object>(new TestPanelPlugin); }});

}  // namespace
