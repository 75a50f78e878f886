// The kit's test plug-in: a principal class whose events present the low-ink class, compiled
// once per test prefix, and a probe that shows which kit singletons this copy uses.
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/EventManagerBase.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

#if QZKIT_FULL
using Base = MessageEvent;
#else
using Base = QzAlertEvent;
#endif

class TestEvent final : public Base {
public:
    using Base::Base;
    static bool isEventOfClass(const std::string& classID) { return classID == QzDE_SupplyLowOnInk; }
    void decorateWithEventMessage() override {
        setTitle("Test low ink");
#if QZKIT_FULL
        setMessage("TestLowMessage");
        setLinkTextList({kBuyNowText});
        startObservingForEventStatus();
#endif
    }
};

}  // namespace

class QZKIT_CLASS(TestEventManager) final : public QZKIT_CLASS(EventManagerBase) {
protected:
    std::shared_ptr<QzAlertEvent> newEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) override {
        if (!TestEvent::isEventOfClass(event->classID())) return nullptr;
        return std::make_shared<TestEvent>(event);
    }
};
static const platform::ClassRegistration kPrincipal{platform::ClassDescription{
    QZKIT_CLASS_NAME(TestEventManager), "", {"QzEventManager"},
    [] { return std::static_pointer_cast<platform::Object>(std::make_shared<QZKIT_CLASS(TestEventManager)>()); }}};

// What this copy of the kit uses, for the side-by-side test.
struct QzKitTestProbe {
    const void* storeHelper;
    const void* centreFactory;
    int logDescriptor;
    std::size_t centres;
};
extern "C" __attribute__((visibility("default"))) QzKitTestProbe QzKitTestBundleProbe(const char* logPath, const char* serial) {
    if (serial) DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice(serial);
    return {&QzEventStoreHelper::sharedEventStoreHelper(), &DeviceNotificationCenterFactory::sharedNotificationCenter(),
            ActivityLogger::initLogFileAtPath(logPath ? logPath : ""),
            DeviceNotificationCenterFactory::sharedNotificationCenter().cachedCount()};
}
