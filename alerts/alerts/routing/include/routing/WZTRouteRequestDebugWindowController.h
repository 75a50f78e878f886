// WZTRouteRequestDebugWindowController and WZTEmulateRouteResponsePanel: a window that logs a
// route request's progress and lets a tester choose what is sent (the generated document, a
// test variant of it, or an emulated server answer).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "platform/foundation/Value.h"
#include "routing/WZTRoutingWebServiceRequest.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QWidget;

inline constexpr std::string_view kWZTShowCloudAlertDebugWindow = "WZTShowCloudAlertDebugWindow";
inline constexpr std::string_view kWZTDebugSettingsRequestXML = "WZTDebugSettingsRequestXML";
inline constexpr std::string_view kWZTDebugSettingsServerResponse = "WZTDebugSettingsServerResponse";
inline constexpr std::string_view kWZTDebugSettingsServerResponseData = "WZTDebugSettingsServerResponseData";

// The sheet composing an emulated answer: a status code, whether a body is sent, and a canned
// response chosen by tag (0 NoAction, 1 ShowNoAlert, 2 BrowseToReplenishmentWebsite).
class WZTEmulateRouteResponsePanel final : public QDialog {
public:
    static WZTEmulateRouteResponsePanel* emulateRouteResponsePanel(QWidget* parent = nullptr);
    unsigned serverResponseCode() const;
    // The text when sending is on, else none.
    std::optional<std::string> serverResponseXML() const;
    static std::string cannedResponse(int tag);
    // The canned page's address (a setting, like the route host).
    static std::string& replenishmentURL();
    void validateControls();
    void generateResponseXML();

    QLineEdit* serverResponseCodeTextField = nullptr;
    QCheckBox* sendServerResponseData = nullptr;
    QLabel* serverResponseActionSelectionLabel = nullptr;
    QComboBox* serverResponseActionSelectionButton = nullptr;
    QLabel* serverResponseXMLLabel = nullptr;
    QPlainTextEdit* serverResponseXMLTextView = nullptr;

private:
    explicit WZTEmulateRouteResponsePanel(QWidget* parent);
};

// Contract:
// - Main thread. Made only when the alerts program's default "WZTShowCloudAlertDebugWindow"
//   is YES; then its window shows at once and the controller keeps itself alive until the
//   window closes.
// - The completion ("stop") reaches the route request once at most: on close (stop = YES when
//   the request waits for settings) or on the stop button; it is dropped when the request
//   finishes.
class WZTRouteRequestDebugWindowController : public std::enable_shared_from_this<WZTRouteRequestDebugWindowController> {
public:
    using Completion = std::function<void(bool stop)>;
    using SettingsHandler = std::function<void(std::optional<platform::Dictionary>)>;

    [[nodiscard]] static std::shared_ptr<WZTRouteRequestDebugWindowController> debugControllerWithEvent(
        const QzEvent& event, Completion completion);
    ~WZTRouteRequestDebugWindowController();
    static std::string actionDescription(unsigned action);
    static bool isEnabled();

    // The route request's hooks.
    void reportProgressWithSeverity(int severity, const std::string& text);
    void retrieveDebuggingSettingsWithRouteRequest(const std::string& document, SettingsHandler handler);
    void notifyRequestFinishedExecutionWithAction(unsigned action,
                                                  const std::optional<WZTRoutingWebServiceRequest::VirtualRequest>& request);
    // The hooks for a request (the window's part of it).
    WZTRoutingWebServiceRequest::DebugHooks hooks();

    // Actions.
    void postProductionRequest();
    void postTestRequest();
    void emulateServerResponse();
    void stopRequestAndShowNormalAlert();
    void windowWillClose();

    void processDebugSettings();
    // The document with the test property; none (the log says why) when its shape is unknown.
    static std::optional<std::string> testRequestWithProductionRequest(const std::string& document);

    QWidget* window() const { return window_; }
    QTextEdit* logsTextView = nullptr;
    QPushButton* stopRequestButton = nullptr;
    QPushButton* postProductionRequestButton = nullptr;
    QPushButton* postTestRequestButton = nullptr;
    QPushButton* emulateServerResponseButton = nullptr;
    WZTEmulateRouteResponsePanel* panel() const { return panel_; }

private:
    WZTRouteRequestDebugWindowController(Completion completion);
    void addLogMessage(const std::string& message, const char* colour, bool bold);

    SettingsHandler setupDebugCompletionHandler_;
    Completion completionHandler_;
    std::optional<std::string> productionRequest_;
    std::optional<int> selectedDebugOption_;
    platform::Dictionary enteredDebugSettings_;
    QPointer<QWidget> window_;
    QPointer<WZTEmulateRouteResponsePanel> panel_;
    std::shared_ptr<WZTRouteRequestDebugWindowController> self_;  // until the window closes
};
