// ACfViewController and its three views (query, positive response, negative response): the
// answer buttons, the busy indicator, the messages with their links, and storing the ACf status.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>

#include "ACfIdentifiers.h"
#include "QzACfStateAcknowledgement.h"
#include "event-store/QzEvent.h"
#include "platform/foundation/Error.h"

class KVRTextViewWithLinks;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class MCACfEventPlugin_QzDeviceFeatureSettings;
namespace platform {
class Bundle;
namespace gui {
class Alert;
}
}  // namespace platform

// The utility's action that opens the cartridge-protection tab.
inline constexpr std::string_view kACfShowCartridgeProtectionAction = "ConsumableLevel.ShowCartridgeProtectionTab";

// What a view asks of the one that holds it (the root view controller).
class ACfViewControllerDelegate {
public:
    virtual ~ACfViewControllerDelegate() = default;
    virtual void closeACfEventWithID(const std::string& eventID) { (void)eventID; }
    virtual bool launchBrevoSupplyURL() { return false; }
};

// Contract:
// - Main thread only. A view controller is made by its create function for one event and one
//   ACf status; it builds its widget on first view() and owns it while the widget has no
//   Qt parent. Made, it is the acknowledgement's delegate (held weakly there).
// - The answering actions start the busy indicator and disable the buttons; the closing ones
//   ask the delegate to close the event 0.5 s later (main queue, the view held weakly).
// - Store errors: -995 and -999 show nothing; any other error shows an alert with the error's
//   recovery options and tries again, at most kStoreAlertRounds alerts in all.
class ACfViewController : public QzACfStateAcknowledgementDelegate, public std::enable_shared_from_this<ACfViewController> {
public:
    static constexpr int kStoreAlertRounds = 3;
    static constexpr double kCloseDelay = 0.5;  // seconds

    ~ACfViewController() override;
    ACfViewController(const ACfViewController&) = delete;
    ACfViewController& operator=(const ACfViewController&) = delete;

    QWidget* view();
    const std::string& title() const { return title_; }
    virtual QSize minFrameSize() const { return {0, 0}; }
    virtual QSize maxFrameSize() const;
    void setDelegate(std::weak_ptr<ACfViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<QzEvent>& representedObject() const { return event_; }
    QProgressBar* busyStatusIndicator() const { return busy_; }
    bool isAcfEventNotFoundInStore() const { return isAcfEventNotFoundInStore_; }
    // Buttons by role ("yes", "no", "continue", "cancel", "ok"); null when the view has none.
    QPushButton* button(const std::string& role) const;
    // The message text view of the response views (null for the query view).
    KVRTextViewWithLinks* messageView() const { return message_; }

    // The device's verdict; the negative view takes none (its answers are final).
    void deviceDidUpdateAcfStatus(int status) override { (void)status; }

    // Stores the ACf status on the represented event (Failure handling of the views).
    void updateACfStatusInEventStore(int status);

    // Tests: how an alert is run (default: modally) and how a status is saved (default:
    // setACfState); empty restores the default.
    static void setAlertRunnerForTesting(std::function<int(platform::gui::Alert&)> runner);
    static void setStatusSaverForTesting(std::function<bool(QzEvent&, int, platform::Error*)> saver);
    // Tests: the plug-in runs as the alerts program's handler.
    static void setAlertsProgramBuildForTesting(std::optional<bool> alertsProgram);

protected:
    ACfViewController(std::shared_ptr<QzEvent> event, std::shared_ptr<QzACfStateAcknowledgement> acknowledgement,
                      std::shared_ptr<platform::Bundle> bundle, std::string_view titleKey);
    // Makes the view the acknowledgement's delegate; called by the create functions.
    void attach();
    virtual void buildView(QWidget* view) = 0;
    std::string localized(std::string_view key) const;
    QPushButton* addButton(QWidget* parent, const std::string& role, std::string_view titleKey);
    void beginAnswer(const std::vector<std::string>& roles);
    void stopBusy();
    void close(bool afterDelay);
    bool isAlertsProgramBuild() const;
    // Shows the alert and hands the chosen button to the error's recovery attempter while
    // recovery fails, within the rounds left; true when recovered.
    bool displayCorvidAlert(platform::gui::Alert& alert, const platform::Error& error, int& roundsLeft, int& chosen);
    // The translated, linked message into the message view.
    void showMessage(const std::string& resource, const std::vector<std::string>& paragraphs,
                     const std::vector<std::pair<std::string, std::string>>& links);

    std::shared_ptr<QzEvent> event_;
    std::shared_ptr<QzACfStateAcknowledgement> acknowledgement_;
    std::weak_ptr<QzACfStateAcknowledgement> weakAcknowledgement_;  // the query view holds it only so
    std::shared_ptr<platform::Bundle> bundle_;
    std::weak_ptr<ACfViewControllerDelegate> delegate_;
    QPointer<QWidget> view_;
    QProgressBar* busy_ = nullptr;
    KVRTextViewWithLinks* message_ = nullptr;
    std::vector<std::pair<std::string, QPushButton*>> buttons_;
    std::string title_;
    bool isAcfEventNotFoundInStore_ = false;
};

// The query: did the user buy the cartridge new? YES and NO go to the printer.
class ACfQueryViewController final : public ACfViewController {
public:
    [[nodiscard]] static std::shared_ptr<ACfQueryViewController> create(std::shared_ptr<QzEvent> event,
                                                                        const std::shared_ptr<QzACfStateAcknowledgement>& acknowledgement,
                                                                        std::shared_ptr<platform::Bundle> bundle);
    QSize minFrameSize() const override { return {417, 116}; }
    void respondToQuery(bool yes);
    void deviceDidUpdateAcfStatus(int status) override;

private:
    using ACfViewController::ACfViewController;
    void buildView(QWidget* view) override;
};

class ACfPositiveResponseViewController final : public ACfViewController {
public:
    // featureSettings: the device's feature reader (empty: made for the event's device).
    [[nodiscard]] static std::shared_ptr<ACfPositiveResponseViewController> create(
        std::shared_ptr<QzEvent> event, std::shared_ptr<QzACfStateAcknowledgement> acknowledgement,
        std::shared_ptr<platform::Bundle> bundle, std::shared_ptr<MCACfEventPlugin_QzDeviceFeatureSettings> featureSettings = nullptr);
    ~ACfPositiveResponseViewController() override;
    QSize minFrameSize() const override { return minFrameSize_; }
    void continueButtonPressed();
    void cancelButtonPressed();
    void deviceDidUpdateAcfStatus(int status) override;
    // The utility URL the last Cancel opened (tests).
    const std::optional<std::string>& openedUtilityURL() const { return openedUtilityURL_; }
    // Tests: where the device's URIs come from (default: the monitor agent).
    static void setDeviceURIsForTesting(std::function<std::optional<std::vector<std::string>>(const std::string&)> uris);

private:
    using ACfViewController::ACfViewController;
    void buildView(QWidget* view) override;

    bool isCartridgeProtectionEnabled_ = false;
    std::shared_ptr<MCACfEventPlugin_QzDeviceFeatureSettings> deviceFeatureSettings_;
    bool isInkSubscriptionFeatureEnabled_ = false;
    QSize minFrameSize_{0, 0};
    std::optional<std::string> openedUtilityURL_;
};

class ACfNegativeResponseViewController final : public ACfViewController {
public:
    [[nodiscard]] static std::shared_ptr<ACfNegativeResponseViewController> create(
        std::shared_ptr<QzEvent> event, std::shared_ptr<QzACfStateAcknowledgement> acknowledgement,
        std::shared_ptr<platform::Bundle> bundle);
    ~ACfNegativeResponseViewController() override;
    QSize minFrameSize() const override { return minSize_; }
    void OKButtonPressed();
    void cancelButtonPressed();
    void missedRewardsButtonPressed() {}
    // A click on link: "Buy Now" asks the delegate to open the supplies page and answers what
    // it says; any other link answers false and is left to the text view.
    bool textViewClickedOnLink(const QString& link);

private:
    using ACfViewController::ACfViewController;
    void buildView(QWidget* view) override;

    bool isInkSubscriptionFeatureEnabled_ = false;
    QSize minSize_{0, 0};
};

// A new view controller for the event's ACf status, or none (no event, or another status).
std::shared_ptr<ACfViewController> acfViewControllerForACfEvent(const std::shared_ptr<QzEvent>& event,
                                                                const std::shared_ptr<QzACfStateAcknowledgement>& acknowledgement,
                                                                const std::shared_ptr<platform::Bundle>& bundle);
