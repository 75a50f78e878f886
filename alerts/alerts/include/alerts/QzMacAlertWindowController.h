// QzMacAlertWindowController: one alert window, framing a per-event controller's view with the
// severity image, the device's image, the device's name as title, an alert icon and the action
// button whose menu opens the message centre.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QIcon>
#include <QPointer>
#include <QSize>

#include "alerts/QzAlertController.h"
#include "platform/ipc/DistributedNotificationCenter.h"

class QLabel;
class QMenu;
class QWidget;
#include "alerts/QzActionButton.h"

// Contract:
// - Main thread only. The window loads on first use (window(), showWindow()); the
//   controller's view is embedded then and given back (unparented) when this goes.
// - Geometry: the "frame" of the design is the window's geometry (the title bar belongs to
//   the window manager). The window as laid out holds a message view of 300 x 133 at
//   (81, 11) in a 391 x 155 window; with the alert icon or the action button in place the
//   message view is always the window less 91 across and 22 down, with both removed it is
//   the whole window.
// - minFrameSize changes reach zoomWindow through the controller's change observer.
// - Under eventRequiresUserIntervention the window has no close, minimise or zoom hints
//   and refuses every close event; closeWindow still hides it.
// - A close by the user is reported to the delegate once (windowWillCloseForEvent), after
//   which closedWindow is YES; closeWindow never reports. The theme controller clears the
//   mark when it shows a snoozed window again.
// - "WZTSetupAssistantDidLaunchNotification" disables every item of the action menu,
//   "WZTSetupAssistantDidTerminateNotification" enables them (distributed notifications,
//   delivered immediately on the main loop).
// - The menu's actions ask QzMessageCenterBridge, whose look-ups run the run loop for up to
//   5 s; the window controller keeps itself alive across them.
class QzMacAlertWindowController final : public QzAlertWindowController,
                                         public std::enable_shared_from_this<QzMacAlertWindowController> {
public:
    struct Options {
        bool observeNotifications = true;  // the set-up assistant's notices (needs a session bus)
    };

    // The window's layout as loaded (see the contract).
    static constexpr QSize kWindowSize{391, 155};
    static constexpr QSize kMessageViewSize{300, 133};
    static constexpr int kMessageViewX = 81, kMessageViewY = 11;
    static constexpr int kHorizontalMargin = 91, kVerticalMargin = 22;
    static constexpr int kMinimumZoomHeight = 155;

    [[nodiscard]] static std::shared_ptr<QzMacAlertWindowController> initWithEventManagementController(
        const QzEventControllerRef& controller, Options options);
    [[nodiscard]] static std::shared_ptr<QzMacAlertWindowController> initWithEventManagementController(
        const QzEventControllerRef& controller) {
        return initWithEventManagementController(controller, Options{});
    }
    ~QzMacAlertWindowController() override;
    QzMacAlertWindowController(const QzMacAlertWindowController&) = delete;
    QzMacAlertWindowController& operator=(const QzMacAlertWindowController&) = delete;

    // QzAlertWindowController
    const QzEventControllerRef& eventManagementController() const override { return _eventMangementController; }
    void setDelegate(QzAlertWindowControllerDelegate* delegate) override { _windowCntrlDelegate = delegate; }
    void cascade() override;
    void showWindow() override;
    void closeWindow() override;
    void setClosedByProgram(bool closed) override { _closedWindow = closed; }
    QWidget* alertIconView() override;
    QWidget* actionButton() override;

    QzAlertWindowControllerDelegate* delegate() const { return _windowCntrlDelegate; }
    bool closedWindow() const { return _closedWindow; }
    // The window, loaded on first call (windowDidLoad runs then).
    QWidget* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    // The window's parts (loading it); null once removed.
    QzActionButton* actionMenuButton() { return window() ? actionButton_.data() : nullptr; }
    QLabel* sourceImageView() { return window() ? _sourceImageView.data() : nullptr; }
    QLabel* severityImageView() { return window() ? _severityImageView.data() : nullptr; }
    QWidget* eventMessageView() { return window() ? _eventMessageView.data() : nullptr; }

    // Window delegate steps; the window calls them, public for the tests.
    bool windowShouldClose();
    void windowWillClose();
    // Frame (w + 91, max(155, h + 22)), x and top edge kept.
    void zoomWindow(QWidget* window, QSize size);
    // Observation of the controller's minFrameSize.
    void addObserversForMessageViewContentModification();
    void removeObserversForMessageViewContentModification();
    void localizeWindowContent();
    void utilityModeDidChange(std::string_view notificationName);

    // The menu's actions.
    void launchMessageCenter();
    void showMessageCenterPreferencePane();

    // Image names by severity 0 to 4; other severities take the nearest (below 0: 0, above 4: 4).
    static const std::array<std::string_view, 5>& eventSeverityImages();
    static std::string_view imageNameForSeverity(std::int64_t severity);
    static QIcon imageForSeverity(std::int64_t severity);

    // The menu's item titles, before translation.
    static constexpr std::string_view kShowInMessageCenterTitle = "Show in Message Center";
    static constexpr std::string_view kMessageCenterPreferencesTitle = "Message Center Preferences";

private:
    QzMacAlertWindowController(QzEventControllerRef controller, Options options);
    void windowDidLoad();
    void layoutContent();
    QMenu* makeActionMenu();

    QzAlertWindowControllerDelegate* _windowCntrlDelegate = nullptr;  // not owned
    bool _closedWindow = false;
    QzEventControllerRef _eventMangementController;
    QPointer<QWidget> alertIconView_;
    QPointer<QzActionButton> actionButton_;
    QPointer<QLabel> _sourceImageView;
    QPointer<QLabel> _severityImageView;
    QPointer<QWidget> _eventMessageView;
    QPointer<QWidget> window_;
    QPointer<QWidget> view_;  // the controller's, given back on release
    bool loading_ = false;
    Options options_;
    platform::DistributedNotificationCenter::Observer launchObserver_, terminateObserver_;

    friend class QzAlertWindowWidget;
};

// The window factory of the theme controller: one QzMacAlertWindowController per controller.
QzMacAlertWindowFactory QzMacAlertWindowControllerFactory(QzMacAlertWindowController::Options options = {});
