// MCACfEventManager, MCACfEvent and MCACfViewController: the bundle's principal class, the
// decorated counterfeit event and the shared view controller over the cartridge-verification
// views.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ACfRootViewController.h"
#include "event-plugins/kit/EventManagerBase.h"
#include "event-plugins/kit/QzAlertEvent.h"

// Contract: as the kit's message event (main thread). decorateWithEventMessage applies the
// class's row (MCACfEventDecorationForClass), translates the title from
// "QzCartridgeVerification" and starts observing the device.
class MCACfEvent final : public MessageEvent {
public:
    static bool isEventOfClass(std::string_view classID);
    explicit MCACfEvent(std::shared_ptr<QzEvent> event);  // initWithEvent

    void decorateWithEventMessage() override;
    // The shared MCACfViewController showing this event; marks the event read when unread.
    std::shared_ptr<WZTDeviceAlertViewController> eventViewController() override;

private:
    std::string m_eventTitle;
};

// The plug-in's principal class.
// Made, it points the acknowledgements' service-record lookup at the kit's device centres.
class MCACfEventManager final : public MCACfEventPlugin_EventManagerBase {
public:
    MCACfEventManager();
    static std::shared_ptr<QzAlertEvent> newACfEventHandlerForEvent(const std::shared_ptr<QzEvent>& event);

protected:
    std::shared_ptr<QzAlertEvent> newEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) override {
        return newACfEventHandlerForEvent(event);
    }
};

// Contract: one instance per process (sharedACfViewController), never freed; main thread.
// setRepresentedObject takes a decorated event (remembered, its QzEvent handed to the root) or
// a QzEvent (given to the remembered decorated event first); representedObject answers the
// decorated event. launchBrevoSupplyURL asks the host delegate for the order page;
// closeACfEventWithID goes to the root's host and then to the host delegate.
class MCACfViewController final : public ACfRootViewController, public WZTDeviceAlertViewController {
public:
    static std::shared_ptr<MCACfViewController> sharedACfViewController();

    RespondsTo respondsTo() const override;
    QWidget* view() override { return ACfRootViewController::view(); }
    std::shared_ptr<platform::Object> representedObject() const override;
    void setRepresentedObject(std::shared_ptr<platform::Object> object) override;
    void setRepresentedObject(std::shared_ptr<QzEvent> event) override;
    WZTDeviceAlertViewControllerDelegate* delegate() const override { return delegate_; }
    void setDelegate(WZTDeviceAlertViewControllerDelegate* delegate) override { delegate_ = delegate; }
    QSizeF minFrameSize() const override { return QSizeF(ACfRootViewController::minFrameSize()); }
    void setMinFrameSize(QSizeF size) override;
    QSizeF maxFrameSize() const override { return QSizeF(ACfRootViewController::maxFrameSize()); }
    bool launchBrevoSupplyURL() override;
    // Passed on to the root's host and to the contract's delegate.
    void closeACfEventWithID(const std::string& eventID) override;

private:
    explicit MCACfViewController(std::shared_ptr<platform::Bundle> bundle);

    std::weak_ptr<QzAlertEvent> repEvent_;
    WZTDeviceAlertViewControllerDelegate* delegate_ = nullptr;
};
