/*
 * Drives a window for watching and steering one cloud alert request: it logs progress, then
 * decides whether the real document, a test variant or an emulated answer is used. Two events must
 * meet before the request goes on, the request handing over its document with a settings handler
 * and the user picking an option; they may come in either order, and processDebugSettings joins
 * them. The emulation panel supplies a status code and optional XML for the third option. The
 * controller holds itself through self_ until its window closes, while the hooks it gives the
 * request hold it weakly. Closing or stopping reports back through the completion, whose flag says
 * whether the request must end.
 */
#include "routing/WZTRouteRequestDebugWindowController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/SheetHost.h"

namespace {

// The debug window: tells its controller when it closes.
class DebugWindow final : public QWidget {
public:
    std::function<void()> closing;

protected:
    // The callback is taken out before it runs, so a second close event finds nothing to call.
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (auto c = std::exchange(closing, nullptr)) c();
    }
};

// Gives a string as it is and an integer in decimal, so 65557 becomes "65557". Other kinds of
// value give an empty string, which simply leaves a gap in the window title.
std::string text(const platform::Value& v) {
    if (const std::string* s = v.string()) return *s;
    if (v.isInteger()) return std::to_string(v.toInt());
    return {};
}

}  // namespace

// ---- WZTEmulateRouteResponsePanel ----

std::string& WZTEmulateRouteResponsePanel::replenishmentURL() {
    // Returned by reference to one static string, so a caller that assigns to it changes the
    // canned browse response built afterwards.
    static std::string url = "https://shop.orvane.com/supplies/replenish?SourceSystem=Vesquin";
    return url;
}

// Builds the XML for one combo box entry. The tags 0, 1 and 2 are the item data set in the panel's
// constructor and have to stay in step with it; another tag gives an empty string, which
// generateResponseXML takes as nothing to show.
std::string WZTEmulateRouteResponsePanel::cannedResponse(int tag) {
    auto action = [](const std::string& type, const std::string& parameters) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROUTE_RESPONSE>\n\t<ACTION>\n\t\t<ACTION_TYPE>" + type +
               "</ACTION_TYPE>\n" + parameters + "\t</ACTION>\n</ROUTE_RESPONSE>";
    };
    // With ownLine the value sits on a line of its own between tabs and newlines, so a reader of
    // the response has to trim it; without it the value directly touches its tags.
    auto parameter = [](const std::string& name, const std::string& value, bool ownLine) {
        std::string v = ownLine ? "\t\t\t\t\t<ACTION_PARAMETER_VALUE>\n\t\t\t\t\t\t" + value + "\n\t\t\t\t\t</ACTION_PARAMETER_VALUE>\n"
                                : "\t\t\t\t\t<ACTION_PARAMETER_VALUE>" + value + "</ACTION_PARAMETER_VALUE>\n";
        return "\t\t\t<ACTION_PARAMETER name=\"" + name + "\">\n\t\t\t\t<ACTION_PARAMETER_VALUES>\n" + v +
               "\t\t\t\t</ACTION_PARAMETER_VALUES>\n\t\t\t</ACTION_PARAMETER>\n";
    };
    switch (tag) {
    case 0: return action("NoAction", "");
    case 1: return action("ShowNoAlert", "");
    case 2:
        // The URL goes through WZTRouteEscape because it is placed inside XML text, where a query
        // with an ampersand would otherwise break the document.
        return action("BrowseToReplenishmentWebsite",
                      "\t\t<ACTION_PARAMETERS>\n" + parameter("verb", "POST", true) +
                          parameter("targetURL", WZTRouteEscape(replenishmentURL()), true) +
                          parameter("PayloadData", "xdm:qzXdmShopForSupplies", false) + "\t\t</ACTION_PARAMETERS>\n");
    default: return {};
    }
}

WZTEmulateRouteResponsePanel* WZTEmulateRouteResponsePanel::emulateRouteResponsePanel(QWidget* parent) {
    return new WZTEmulateRouteResponsePanel(parent);
}

WZTEmulateRouteResponsePanel::WZTEmulateRouteResponsePanel(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Emulate Route Response"));
    auto* form = new QFormLayout;
    serverResponseCodeTextField = new QLineEdit(QStringLiteral("200"));
    // Limits typing to digits from 0 to 999. The field can still be left empty, in which case
    // serverResponseCode gives 0.
    serverResponseCodeTextField->setValidator(new QIntValidator(0, 999, serverResponseCodeTextField));
    form->addRow(QStringLiteral("Server response code:"), serverResponseCodeTextField);
    sendServerResponseData = new QCheckBox(QStringLiteral("Send server response data"));
    sendServerResponseData->setChecked(true);
    form->addRow(QString(), sendServerResponseData);
    serverResponseActionSelectionLabel = new QLabel(QStringLiteral("Response action:"));
    serverResponseActionSelectionButton = new QComboBox;
    serverResponseActionSelectionButton->addItem(QStringLiteral("NoAction"), 0);
    serverResponseActionSelectionButton->addItem(QStringLiteral("ShowNoAlert"), 1);
    serverResponseActionSelectionButton->addItem(QStringLiteral("BrowseToReplenishmentWebsite"), 2);
    form->addRow(serverResponseActionSelectionLabel, serverResponseActionSelectionButton);
    serverResponseXMLLabel = new QLabel(QStringLiteral("Response XML:"));
    serverResponseXMLTextView = new QPlainTextEdit;
    form->addRow(serverResponseXMLLabel, serverResponseXMLTextView);
    auto* buttons = new QDialogButtonBox;
    QPushButton* emulate = buttons->addButton(QStringLiteral("Emulate"), QDialogButtonBox::AcceptRole);
    emulate->setObjectName(QStringLiteral("emulate"));
    buttons->addButton(QDialogButtonBox::Cancel);
    // The sheet handler in emulateServerResponse acts on 1 alone, so these two result codes and
    // that test belong together.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(0); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Connected after the items are added, because adding the first one already changes the
    // current index. The two explicit calls below then set the initial state once.
    connect(serverResponseActionSelectionButton, &QComboBox::currentIndexChanged, this, [this] { generateResponseXML(); });
    connect(sendServerResponseData, &QCheckBox::toggled, this, [this] { validateControls(); });
    validateControls();
    generateResponseXML();
    resize(560, 420);
}

unsigned WZTEmulateRouteResponsePanel::serverResponseCode() const {
    return serverResponseCodeTextField->text().toUInt();
}

// No value means that the server sends no data at all, which differs from an empty text sent as
// data. The request ends with the normal alert for the former and hands the latter to its parser.
std::optional<std::string> WZTEmulateRouteResponsePanel::serverResponseXML() const {
    if (!sendServerResponseData->isChecked()) return std::nullopt;
    return serverResponseXMLTextView->toPlainText().toStdString();
}

// Greys out what has no effect while no data is sent. The text itself is kept, so ticking the box
// again brings back any edits.
void WZTEmulateRouteResponsePanel::validateControls() {
    const bool on = sendServerResponseData->isChecked();
    serverResponseActionSelectionLabel->setEnabled(on);
    serverResponseXMLLabel->setEnabled(on);
    serverResponseActionSelectionButton->setEnabled(on);
    serverResponseXMLTextView->setEnabled(on);
}

// Choosing another action replaces the whole text, including manual edits.
void WZTEmulateRouteResponsePanel::generateResponseXML() {
    const std::string canned = cannedResponse(serverResponseActionSelectionButton->currentData().toInt());
    if (!canned.empty()) serverResponseXMLTextView->setPlainText(QString::fromStdString(canned));
}

// ---- WZTRouteRequestDebugWindowController ----

bool WZTRouteRequestDebugWindowController::isEnabled() {
    // Read from the defaults afresh on each call, so a changed setting applies to the next
    // request. With the key unset the window stays off.
    platform::UserDefaults defaults(WZTRoutingWebServiceRequest::settings().defaultsDomain);
    return defaults.boolForKey(kWZTShowCloudAlertDebugWindow, false);
}

// Names what the user will see rather than the action: NoAction means that routing changes
// nothing, so the normal alert appears, while Browse leads to the virtual alert.
std::string WZTRouteRequestDebugWindowController::actionDescription(unsigned action) {
    switch (action) {
    case kWZTRouteActionShowNoAlert: return "ShowNothing";
    case kWZTRouteActionNoAction: return "ShowNormalAlert";
    case kWZTRouteActionBrowse: return "ShowVirtualAlert";
    default: return "";
    }
}

// Returns null when the debug window is switched off, and the request then runs without hooks.
// Otherwise the window is already visible, with its first log line, when the caller gets the
// controller.
std::shared_ptr<WZTRouteRequestDebugWindowController> WZTRouteRequestDebugWindowController::debugControllerWithEvent(
    const QzEvent& event, Completion completion) {
    if (!isEnabled()) return nullptr;
    std::shared_ptr<WZTRouteRequestDebugWindowController> c(new WZTRouteRequestDebugWindowController(std::move(completion)));
    // A deliberate cycle: it keeps the controller and its window alive after the request has
    // dropped its own reference, so the log can still be read. windowWillClose breaks it.
    c->self_ = c;
    const platform::Dictionary device = event.deviceProperties();
    auto get = [&](std::string_view key) {
        const platform::Value* v = device.find(key);
        return v ? text(*v) : std::string();
    };
    c->window_->setWindowTitle(QString::fromStdString("Cloud Alert Request: " + text(event.alertID()) + " (" +
                                                      text(event.alertType()) + "). Device: " + get(kWZTDeviceModelNameKey) +
                                                      " (" + get(kWZTDeviceSerialNumberKey) + ")"));
    c->window_->show();
    c->addLogMessage("Starting request for " + event.description(), nullptr, true);
    return c;
}

WZTRouteRequestDebugWindowController::WZTRouteRequestDebugWindowController(Completion completion)
    : completionHandler_(std::move(completion)) {
    auto* window = new DebugWindow;
    window_ = window;
    window->resize(640, 420);
    logsTextView = new QTextEdit;
    logsTextView->setReadOnly(true);
    stopRequestButton = new QPushButton(QStringLiteral("Stop and Show Normal Alert"));
    postProductionRequestButton = new QPushButton(QStringLiteral("Post Production Request"));
    postTestRequestButton = new QPushButton(QStringLiteral("Post Test Request"));
    emulateServerResponseButton = new QPushButton(QStringLiteral("Emulate Server Response…"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(postProductionRequestButton);
    buttons->addWidget(postTestRequestButton);
    buttons->addWidget(emulateServerResponseButton);
    buttons->addStretch();
    buttons->addWidget(stopRequestButton);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(logsTextView);
    layout->addLayout(buttons);
    // Ties each button to a method. The local copy of self_ keeps the controller alive until the
    // method returns, since stopping closes the window and that releases self_. The window is the
    // connection's context, so the connections end with it.
    auto bind = [this](QPushButton* b, void (WZTRouteRequestDebugWindowController::*action)()) {
        QObject::connect(b, &QPushButton::clicked, window_, [this, action] {
            auto keep = self_;
            (this->*action)();
        });
    };
    bind(postProductionRequestButton, &WZTRouteRequestDebugWindowController::postProductionRequest);
    bind(postTestRequestButton, &WZTRouteRequestDebugWindowController::postTestRequest);
    bind(emulateServerResponseButton, &WZTRouteRequestDebugWindowController::emulateServerResponse);
    bind(stopRequestButton, &WZTRouteRequestDebugWindowController::stopRequestAndShowNormalAlert);
    window->closing = [this] { windowWillClose(); };
}

// The callback captures a bare this, so it is cleared before the window is deleted; otherwise a
// late close event would call into a controller being destroyed.
WZTRouteRequestDebugWindowController::~WZTRouteRequestDebugWindowController() {
    if (auto* w = dynamic_cast<DebugWindow*>(window_.data())) w->closing = nullptr;
    delete window_.data();
}

void WZTRouteRequestDebugWindowController::addLogMessage(const std::string& message, const char* colour, bool bold) {
    // The log view belongs to the window, so there may be none left when a late report arrives.
    if (!logsTextView) return;
    QTextCharFormat format;
    // Without a colour the palette's text colour is used, which keeps plain lines readable in a
    // dark theme as well.
    format.setForeground(colour ? QColor(QString::fromLatin1(colour)) : logsTextView->palette().text().color());
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    // A cursor of its own appends at the end without moving the user's cursor or selection in the
    // view.
    QTextCursor cursor(logsTextView->document());
    cursor.movePosition(QTextCursor::End);
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    cursor.insertText(QStringLiteral("[%1]: %2\n").arg(stamp, QString::fromStdString(message)), format);
}

void WZTRouteRequestDebugWindowController::reportProgressWithSeverity(int severity, const std::string& text) {
    // Severity 1 is what the request sends for errors and turns the line red; other values are
    // shown plainly.
    addLogMessage(text, severity == 1 ? "red" : nullptr, false);
}

// Called by the request once its document is ready. If the user has already chosen an option, the
// handler runs before this returns; otherwise it is kept until a button is pressed.
void WZTRouteRequestDebugWindowController::retrieveDebuggingSettingsWithRouteRequest(const std::string& document,
                                                                                     SettingsHandler handler) {
    productionRequest_ = document;
    setupDebugCompletionHandler_ = std::move(handler);
    processDebugSettings();
}

void WZTRouteRequestDebugWindowController::postProductionRequest() {
    // The choice may come before the request has its document. It is then remembered and used when
    // retrieveDebuggingSettingsWithRouteRequest arrives.
    selectedDebugOption_ = 0;
    processDebugSettings();
}

void WZTRouteRequestDebugWindowController::postTestRequest() {
    selectedDebugOption_ = 1;
    processDebugSettings();
}

void WZTRouteRequestDebugWindowController::emulateServerResponse() {
    if (!window_) return;
    // The panel is made once with the window as its parent, so what was entered is still there
    // when the sheet is opened again after a cancel.
    if (!panel_) panel_ = WZTEmulateRouteResponsePanel::emulateRouteResponsePanel(window_);
    // The sheet may outlast the controller, so its handler holds a weak reference and does nothing
    // once the controller is gone.
    std::weak_ptr<WZTRouteRequestDebugWindowController> weak = weak_from_this();
    auto* host = platform::gui::SheetHost::forWindow(window_);
    (void)host->beginSheet(panel_, [weak](int code) {
        auto me = weak.lock();
        if (!me || code != 1 || !me->panel_) return;
        me->selectedDebugOption_ = 2;
        platform::Dictionary settings{{std::string(kWZTDebugSettingsServerResponse),
                                       platform::Value(static_cast<long long>(me->panel_->serverResponseCode()))}};
        // The key is left out when no data is to be sent; the request checks for its presence, not
        // for an empty text.
        if (auto xml = me->panel_->serverResponseXML()) settings.set(std::string(kWZTDebugSettingsServerResponseData), *xml);
        me->enteredDebugSettings_ = settings;
        me->processDebugSettings();
    });
}

// Runs on both events, the user's choice and the request's demand for settings, and goes on to the
// handler only when both have happened. With a choice alone it stops after disabling the buttons;
// with a demand alone it asks for a choice.
void WZTRouteRequestDebugWindowController::processDebugSettings() {
    if (!selectedDebugOption_) {
        addLogMessage("Please specify behaviour...", "orange", false);
        return;
    }
    // One choice per request: the three options are disabled as soon as one is taken, even if the
    // request isn't waiting yet. The stop button stays usable.
    for (QPushButton* b : {postProductionRequestButton, postTestRequestButton, emulateServerResponseButton})
        if (b) b->setEnabled(false);
    if (!setupDebugCompletionHandler_) return;
    addLogMessage("Settings received. Proceeding request...", nullptr, false);
    std::optional<platform::Dictionary> settings;
    if (*selectedDebugOption_ == 0 && productionRequest_) {
        settings = platform::Dictionary{{std::string(kWZTDebugSettingsRequestXML), *productionRequest_}};
    } else if (*selectedDebugOption_ == 1 && productionRequest_) {
        auto test = testRequestWithProductionRequest(*productionRequest_);
        if (!test)
            addLogMessage("Unexpected format of production request! Failed to generate test request. Will send production one.",
                          "red", false);
        // If no test document can be made, the production document is sent instead, after the red
        // message above.
        settings = platform::Dictionary{{std::string(kWZTDebugSettingsRequestXML), test.value_or(*productionRequest_)}};
    } else if (*selectedDebugOption_ == 2) {
        settings = enteredDebugSettings_;
    }
    // Emptied before the call, because windowWillClose reads a remaining handler as a request
    // still waiting for settings. It also makes sure that the handler runs once.
    auto handler = std::exchange(setupDebugCompletionHandler_, nullptr);
    handler(settings);
}

// Adds a "Test" property to a copy of the document. An existing property list is extended,
// otherwise a new list is put at the end of the basic event; with neither closing tag present
// there is no result.
std::optional<std::string> WZTRouteRequestDebugWindowController::testRequestWithProductionRequest(const std::string& document) {
    // Inserted one character before the closing tag, i.e. before the last tab of its line;
    // each text ends with the tabs that line had.
    const std::string property =
        "<EVENT_PROPERTY name=\"Test\">\n\t\t\t\t\t<EVENT_PROPERTY_VALUE>Tarnwick</EVENT_PROPERTY_VALUE>\n\t\t\t\t</EVENT_PROPERTY>\n";
    std::string out = document;
    if (std::size_t at = out.find("</EVENT_PROPERTIES>"); at != std::string::npos && at > 0) {
        // With three tabs before the closing tag, two stay in front of the insertion and gain two,
        // so the property starts at four. The two tabs at its end join the remaining one, and the
        // closing tag is back at three.
        out.insert(at - 1, "\t\t" + property + "\t\t");
        return out;
    }
    if (std::size_t at = out.find("</BASIC_EVENT>"); at != std::string::npos && at > 0) {
        // Here the closing tag has two tabs: one plus the two inserted puts the new list at three,
        // its property at four, and the final tab restores two for the closing tag.
        out.insert(at - 1, "\t\t<EVENT_PROPERTIES>\n\t\t\t\t" + property + "\t\t\t</EVENT_PROPERTIES>\n\t");
        return out;
    }
    return std::nullopt;
}

// Called at the end of the request. The window stays open with its log, but the completion is
// dropped, so closing it later no longer reports to the finished request.
void WZTRouteRequestDebugWindowController::notifyRequestFinishedExecutionWithAction(
    unsigned action, const std::optional<WZTRoutingWebServiceRequest::VirtualRequest>& request) {
    std::string message = "Finished with action: " + actionDescription(action) + ".";
    if (request)
        message += "\nCloud alert URL: " + request->url + "\nDevice data:\n" + (request->body.empty() ? "-" : request->body);
    addLogMessage(message, nullptr, true);
    if (stopRequestButton) stopRequestButton->setEnabled(false);
    completionHandler_ = nullptr;
}

// Tells the request that its debugger is gone. The flag is true while a settings handler is
// pending, since nobody could answer it any more and the request would wait forever; otherwise it
// is false and the request carries on alone. Releasing self_ comes last, with keep holding the
// controller until the end.
void WZTRouteRequestDebugWindowController::windowWillClose() {
    auto keep = self_;
    if (auto completion = std::exchange(completionHandler_, nullptr)) completion(setupDebugCompletionHandler_ != nullptr);
    setupDebugCompletionHandler_ = nullptr;
    self_.reset();
}

void WZTRouteRequestDebugWindowController::stopRequestAndShowNormalAlert() {
    auto keep = self_;
    // The button stops the request whatever it is doing: taken before the close, whose own
    // report would let a request that no longer waits for settings go on.
    auto completion = std::exchange(completionHandler_, nullptr);
    // Closing runs windowWillClose, which finds no completion left, so the request hears just the
    // true below.
    if (window_) window_->close();
    if (completion) completion(true);
}

// The request gets callbacks with weak references, so its hooks neither keep the controller alive
// nor reach it after its destruction.
WZTRoutingWebServiceRequest::DebugHooks WZTRouteRequestDebugWindowController::hooks() {
    std::weak_ptr<WZTRouteRequestDebugWindowController> weak = weak_from_this();
    WZTRoutingWebServiceRequest::DebugHooks h;
    h.report = [weak](int severity, const std::string& t) {
        if (auto me = weak.lock()) me->reportProgressWithSeverity(severity, t);
    };
    h.settings = [weak](const std::string& document, SettingsHandler handler) {
        if (auto me = weak.lock()) me->retrieveDebuggingSettingsWithRouteRequest(document, std::move(handler));
    };
    h.finished = [weak](unsigned action, const std::optional<WZTRoutingWebServiceRequest::VirtualRequest>& r) {
        if (auto me = weak.lock()) me->notifyRequestFinishedExecutionWithAction(action, r);
    };
    return h;
}
