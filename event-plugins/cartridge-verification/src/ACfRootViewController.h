// ACfRootViewController: the event's title and supply description above the view that its
// ACf status chooses, rebuilt when the store announces a change of the event.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <QPointer>
#include <QSize>

#include "ACfViewController.h"
#include "platform/foundation/NotificationCenter.h"

class QLabel;
class QTextEdit;
class QVBoxLayout;

// Contract:
// - Main thread only. Keeps one acknowledgement per event it has shown, for its own life.
// - Observes QzEventStoreChangedNotification and QzEventStoreChangedExternallyNotification;
//   only a change with bit 2 (additional information) of the shown event rebuilds the view.
// - closeACfEventWithID and launchBrevoSupplyURL of its views are passed on to the host
//   delegate when one is set (the host drops the event's entry).
class ACfRootViewController : public ACfViewControllerDelegate, public std::enable_shared_from_this<ACfRootViewController> {
public:
    [[nodiscard]] static std::shared_ptr<ACfRootViewController> create(std::shared_ptr<platform::Bundle> bundle);
    ~ACfRootViewController() override;
    ACfRootViewController(const ACfRootViewController&) = delete;
    ACfRootViewController& operator=(const ACfRootViewController&) = delete;

    QWidget* view();
    // Builds the view for the event (none: nothing).
    virtual void setRepresentedObject(std::shared_ptr<QzEvent> event);
    const std::shared_ptr<QzEvent>& representedObject() const { return event_; }
    void eventStoreEdited(const platform::Notification& notification);
    std::string supplyInfo() const;
    const std::shared_ptr<ACfViewController>& currentACfViewController() const { return current_; }
    QSize minFrameSize() const { return minFrameSize_; }
    void setMinFrameSize(QSize size) { minFrameSize_ = size; }
    QSize maxFrameSize() const { return maxFrameSize_; }
    void setMaxFrameSize(QSize size) { maxFrameSize_ = size; }
    QString viewTitle() const;
    QString supplyColorText() const;
    std::shared_ptr<QzACfStateAcknowledgement> acknowledgementForEventID(const std::string& id) const;

    void setHostDelegate(std::weak_ptr<ACfViewControllerDelegate> host) { host_ = std::move(host); }
    void closeACfEventWithID(const std::string& eventID) override;
    bool launchBrevoSupplyURL() override;

protected:
    explicit ACfRootViewController(std::shared_ptr<platform::Bundle> bundle);
    const std::shared_ptr<platform::Bundle>& bundle() const { return bundle_; }

private:
    void registerWithCorvidForEventsGettingEdited();
    void makeView();
    std::string localized(std::string_view key) const;

    std::shared_ptr<platform::Bundle> bundle_;
    std::shared_ptr<QzEvent> event_;
    QPointer<QWidget> view_;
    QLabel* viewTitle_ = nullptr;
    QTextEdit* supplyColor_ = nullptr;
    QWidget* acfContainerView_ = nullptr;
    QVBoxLayout* containerLayout_ = nullptr;
    std::shared_ptr<ACfViewController> current_;
    QSize minFrameSize_{0, 0}, maxFrameSize_{0, 0};
    std::map<std::string, std::shared_ptr<QzACfStateAcknowledgement>> acfStatusAcknowlegementCache_;
    std::weak_ptr<ACfViewControllerDelegate> host_;
    platform::NotificationCenter::Observer changed_, changedExternally_;
};
