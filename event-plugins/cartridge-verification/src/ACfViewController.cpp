// The three cartridge-verification views.
#include "ACfViewController.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ACfViewControllerFactory.h"
#include "MCACfEventPlugin_QzDeviceFeatureSettings.h"
#include "MCACfLog.h"
#include "QzACfEvent.h"
#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLaunchURL.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/gui/Alert.h"
#include "platform/system/Workspace.h"

namespace {

// Shows a cartridge event's question or advice and records the user's answer. The factory at the
// end picks the controller by status, create attaches it to the acknowledgement as delegate, and
// view() builds the widgets on first use. A button press disables the answers, informs the
// acknowledgement and, depending on the button and the result, writes a status to the event store.
// That write can run alerts and retry. Closing is a request to the delegate, made at once or after
// a delay. Process-wide hooks can replace the alert, the store write, the build check and the
// device lookup.
std::function<int(platform::gui::Alert&)>& alertRunner() {
    static std::function<int(platform::gui::Alert&)> runner;
    return runner;
}
// An empty function means that the write goes through setACfState.
std::function<bool(QzEvent&, int, platform::Error*)>& statusSaver() {
    static std::function<bool(QzEvent&, int, platform::Error*)> saver;
    return saver;
}
// Three states: no value leaves the decision to the bundle identifier, while true or false
// overrides it.
std::optional<bool>& alertsProgramOverride() {
    static std::optional<bool> value;
    return value;
}
// An empty function selects the lookup in QzDeviceMonitorNotificationCenter. A set one may return
// no value, which is treated like an empty list.
std::function<std::optional<std::vector<std::string>>(const std::string&)>& deviceURIs() {
    static std::function<std::optional<std::vector<std::string>>(const std::string&)> uris;
    return uris;
}

// The maker's pages the messages link to.
constexpr std::string_view kMakerSite = "https://www.orvane.com";
constexpr std::string_view kPrivacyPolicyPath = "/privacy_policy.html";
// Written with its scheme: without one the address opens nothing useful.
constexpr std::string_view kCartwiseSupportPath = "/supplies/label-ink-cartridges/qx90.html";

// Comes to 395. The 417 is repeated in the minimum sizes of the positive and negative views, so
// change them together.
constexpr int kMessageWidth = 417 - 22;  // the views' least width less the layout's margins

// Paragraphs and link texts both pass through here, so a text with an ampersand still matches
// itself when showMessage searches the HTML.
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

bool inkSubscription(const QzEvent& event) {
    const platform::Value* v = event.additionalInfo().find(QzDeviceMonitoringInkSubscriptionFeatureKey);
    return v && v->toBool();
}

}  // namespace

// weakAcknowledgement_ copies the member because the parameter has already been moved from.
// Members initialise in declaration order, so acknowledgement_ has to be declared first. The title
// is set in the body, since localized reads bundle_.
ACfViewController::ACfViewController(std::shared_ptr<QzEvent> event, std::shared_ptr<QzACfStateAcknowledgement> acknowledgement,
                                     std::shared_ptr<platform::Bundle> bundle, std::string_view titleKey)
    : event_(std::move(event)),
      acknowledgement_(std::move(acknowledgement)),
      weakAcknowledgement_(acknowledgement_),
      bundle_(std::move(bundle)) {
    title_ = localized(titleKey);
}

// A view placed in a container belongs to its Qt parent. One without a parent is deleted here.
ACfViewController::~ACfViewController() {
    if (view_ && !view_->parent()) delete view_.data();
}

// Called from the create functions and not from the constructor, because shared_from_this throws
// until a shared_ptr owns the object. It goes through the weak pointer so that it also serves the
// query view, which owns no acknowledgement. With none, nothing is attached.
void ACfViewController::attach() {
    if (auto ack = weakAcknowledgement_.lock()) ack->setDelegate(std::weak_ptr<QzACfStateAcknowledgementDelegate>(shared_from_this()));
}

QSize ACfViewController::maxFrameSize() const { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }

QWidget* ACfViewController::view() {
    if (!view_) {
        view_ = new QWidget;
        buildView(view_);
    }
    return view_;
}

// Returns null for an unknown role or before the view is built; beginAnswer relies on that and
// skips such roles.
QPushButton* ACfViewController::button(const std::string& role) const {
    for (const auto& [r, b] : buttons_)
        if (r == role) return b;
    return nullptr;
}

// An empty key gives an empty text, and without a bundle the key itself is shown, so the keys
// double as the English wording.
std::string ACfViewController::localized(std::string_view key) const {
    if (key.empty()) return {};
    return bundle_ ? bundle_->localizedString(key, "QzCartridgeVerification") : std::string(key);
}

// The parent widget owns the button; buttons_ keeps a plain pointer for lookup by role. The role
// "yes" gives the object name "yesButton".
QPushButton* ACfViewController::addButton(QWidget* parent, const std::string& role, std::string_view titleKey) {
    auto* b = new QPushButton(QString::fromStdString(localized(titleKey)), parent);
    b->setObjectName(QString::fromStdString(role + "Button"));
    buttons_.emplace_back(role, b);
    return b;
}

// Disabling the buttons keeps a second click from sending another answer while the first is in
// progress. stopBusy hides the indicator but leaves them disabled.
void ACfViewController::beginAnswer(const std::vector<std::string>& roles) {
    if (busy_) busy_->show();
    for (const auto& role : roles)
        if (auto* b = button(role)) b->setEnabled(false);
}

void ACfViewController::stopBusy() {
    if (busy_) busy_->hide();
}

// The identifier and the weak delegate are copied into the closure, so sending needs nothing from
// this object, which the delegate may release during the call. An event that is null sends an
// empty identifier.
void ACfViewController::close(bool afterDelay) {
    const std::string id = event_ ? event_->identifier() : std::string();
    auto send = [weakDelegate = delegate_, id] {
        if (auto delegate = weakDelegate.lock()) delegate->closeACfEventWithID(id);
    };
    if (!afterDelay) return send();
    const std::weak_ptr<ACfViewController> weakSelf = weak_from_this();
    // The delayed request is dropped if this controller has been destroyed in the meantime, for
    // example because another view replaced it.
    platform::DispatchQueue::main()->afterSeconds(kCloseDelay, [weakSelf, send] {
        if (weakSelf.lock()) send();
    });
}

// The override wins; otherwise the bundle identifier decides, and without a bundle the answer is
// false.
bool ACfViewController::isAlertsProgramBuild() const {
    if (alertsProgramOverride()) return *alertsProgramOverride();
    return bundle_ && bundle_->bundleIdentifier() == kQzAlertsACfPluginIdentifer;
}

// An empty function brings back the real modal alert. The hook is shared by all controllers, so a
// test has to reset it.
void ACfViewController::setAlertRunnerForTesting(std::function<int(platform::gui::Alert&)> runner) {
    alertRunner() = std::move(runner);
}
void ACfViewController::setStatusSaverForTesting(std::function<bool(QzEvent&, int, platform::Error*)> saver) {
    statusSaver() = std::move(saver);
}
void ACfViewController::setAlertsProgramBuildForTesting(std::optional<bool> alertsProgram) {
    alertsProgramOverride() = alertsProgram;
}

// Runs the alert until recovery succeeds or the rounds are used up. roundsLeft is the caller's own
// counter, so alerts repeated here and saves repeated there draw on one limit: with two rounds
// left and two failed recoveries it returns false at 0, and the caller's loop ends too. It must be
// above 0 on entry, as it is lowered before the check. An error without a recovery attempter is
// shown once and gives false.
bool ACfViewController::displayCorvidAlert(platform::gui::Alert& alert, const platform::Error& error, int& roundsLeft,
                                           int& chosen) {
    for (;;) {
        --roundsLeft;
        chosen = alertRunner() ? alertRunner()(alert) : alert.runModal();
        const auto& attempter = error.recoveryAttempter();
        if (!attempter) return false;
        // Results from 1000 upwards are turned into an option index: 1000 is option 0 and 1001 is
        // option 1. Smaller results are passed on unchanged.
        const long long option = chosen >= 1000 ? chosen - 1000 : chosen;
        if (attempter->attemptRecovery(error, option)) return true;
        if (roundsLeft <= 0) return false;
    }
}

// Tries to store the status, showing an alert when that fails. After a successful recovery the
// loop saves again while rounds remain. Nothing is returned: callers learn of a missing entry
// through isAcfEventNotFoundInStore_, which they check afterwards to decide on closing.
void ACfViewController::updateACfStatusInEventStore(int status) {
    if (!event_) return;
    for (int roundsLeft = kStoreAlertRounds; roundsLeft > 0;) {
        platform::Error error;
        const bool saved = statusSaver() ? statusSaver()(*event_, status, &error) : setACfState(*event_, status, &error);
        if (saved) return;
        // Neither error is shown to the user. A missing entry sets the flag in the alerts program
        // alone, so elsewhere the view stays open.
        if (error.code() == QzESErrorEntryNotFound || error.code() == QzESErrorInvalidParameter) {
            MCACfLog("This should not happen. This error implies that I have done a bad request for the Store.");
            if (error.code() == QzESErrorEntryNotFound && isAlertsProgramBuild()) isAcfEventNotFoundInStore_ = true;
            return;
        }
        std::string message = error.localizedDescription();
        const std::string operation = localized("The message status could not be updated");
        // The placeholder is 11 characters long with its angle brackets. Its first occurrence is
        // replaced, and a message without it is shown as it is.
        if (const auto at = message.find("<OPERATION>"); at != std::string::npos) message.replace(at, 11, operation);
        std::unique_ptr<platform::gui::Alert> alert = std::make_unique<platform::gui::Alert>();
        alert->setMessageText(QString::fromStdString(message));
        alert->setInformativeText(QString::fromStdString(error.userInfo().find(platform::kErrorRecoverySuggestionKey)
                                                             ? error.userInfo().find(platform::kErrorRecoverySuggestionKey)->stringOr()
                                                             : std::string()));
        // The buttons must keep the order of the options, because the chosen button is handed to
        // the recovery attempter as an index into them.
        if (const platform::Value* options = error.userInfo().find(platform::kErrorRecoveryOptionsKey); options && options->array())
            for (const auto& o : *options->array()) alert->addButton(QString::fromStdString(o.stringOr()));
        // Guarantees a button to dismiss the alert with when the error brings no options.
        if (alert->buttons().empty()) alert->addButton(QString::fromStdString(localized("OK")));
        int chosen = 0;
        const bool recovered = displayCorvidAlert(*alert, error, roundsLeft, chosen);
        // Recovery through option 1 for a missing store ends in closing the event in the alerts
        // program, not in another save.
        if (recovered && chosen == 1001 && error.code() == QzESErrorStoreMissing && isAlertsProgramBuild()) {
            close(false);
            return;
        }
        if (!error.recoveryAttempter()) return;  // shown once
    }
}

// Joins the bundled HTML and the paragraphs, then turns the link texts into anchors. message_ must
// exist already. Without a bundle, or when the resource cannot be opened or has 1048576 bytes or
// more, the paragraphs stand alone. Callers read the height of message_ afterwards to set their
// least size.
void ACfViewController::showMessage(const std::string& resource, const std::vector<std::string>& paragraphs,
                                    const std::vector<std::pair<std::string, std::string>>& links) {
    QString html;
    if (bundle_) {
        QFile file(QString::fromStdString(bundle_->resourcePath(resource, "html")));
        if (file.size() < (1 << 20) && file.open(QIODevice::ReadOnly)) html = QString::fromUtf8(file.readAll());
    }
    // Carriage returns become line breaks after the escaping; done before it, the inserted tags
    // would show as text.
    for (const auto& p : paragraphs) html += "<p>" + escaped(p).replace("\r", "<br>") + "</p>";
    // Each link on the first occurrence of its text; a text that does not occur adds none.
    for (const auto& [text, target] : links) {
        const QString t = escaped(text);
        // The search covers the bundled HTML too, and anchors added for earlier links. A link text
        // should therefore not be contained in another link's text or target. In a translation,
        // the sentence has to contain the link text word for word.
        const int at = html.indexOf(t);
        if (at < 0) continue;
        html.replace(at, t.size(), "<a href=\"" + QString::fromStdString(target).toHtmlEscaped() + "\">" + t + "</a>");
    }
    message_->setHtml(html);
    QFont font = message_->font();
    font.setPointSize(11);
    message_->setFont(font);
    // Sized to fit at the width the view has at its least, not at a new widget's default.
    message_->resize(kMessageWidth, message_->height());
    message_->calculateTransparentButtons();
}

// --- query

std::shared_ptr<ACfQueryViewController> ACfQueryViewController::create(std::shared_ptr<QzEvent> event,
                                                                      const std::shared_ptr<QzACfStateAcknowledgement>& acknowledgement,
                                                                      std::shared_ptr<platform::Bundle> bundle) {
    // The base class receives no acknowledgement, so its weak pointer starts empty. It has to be
    // set before attach, which locks it to register the delegate.
    auto view = std::shared_ptr<ACfQueryViewController>(
        new ACfQueryViewController(std::move(event), nullptr, std::move(bundle), "Used or Counterfeit Cartridge Detected"));
    view->weakAcknowledgement_ = acknowledgement;  // referenced, not owned
    view->attach();
    return view;
}

void ACfQueryViewController::buildView(QWidget* view) {
    view->setObjectName("ACfQueryView");
    auto* layout = new QVBoxLayout(view);
    auto* question = new QLabel(QString::fromStdString(localized("Is this a genuine cartridge you bought new?")), view);
    question->setObjectName("cartridgeListField");
    question->setWordWrap(true);
    layout->addWidget(question);
    auto* row = new QHBoxLayout;
    busy_ = new QProgressBar(view);
    busy_->setRange(0, 0);  // indeterminate
    busy_->setObjectName("busyStatusIndicator");
    busy_->hide();
    row->addWidget(busy_);
    row->addStretch();
    row->addWidget(addButton(view, "no", "No"));
    row->addWidget(addButton(view, "yes", "Yes"));
    layout->addLayout(row);
    // Buttons are looked up by role, so they must have been added first. With the view as context
    // object, Qt drops the connections when the widget is destroyed.
    QObject::connect(button("yes"), &QPushButton::clicked, view, [this] { respondToQuery(true); });
    QObject::connect(button("no"), &QPushButton::clicked, view, [this] { respondToQuery(false); });
    view->setMinimumSize(minFrameSize());
}

// The acknowledgement gets the answer first. If it has gone or refuses, the status is stored
// directly: 1 for yes, 2 for no. If it accepts, nothing is stored here and the indicator keeps
// running until deviceDidUpdateAcfStatus delivers the status.
void ACfQueryViewController::respondToQuery(bool yes) {
    beginAnswer({"yes", "no"});
    auto ack = weakAcknowledgement_.lock();
    const bool sent = ack && (yes ? ack->setUserActionPressYES() : ack->setUserActionPressNO());
    if (!sent) updateACfStatusInEventStore(yes ? 1 : 2);
    if (isAcfEventNotFoundInStore_) close(false);
}

// Reached through the delegate link made by attach. The reported status is stored before the
// indicator stops, and the view closes at once if the alerts program no longer finds the entry.
void ACfQueryViewController::deviceDidUpdateAcfStatus(int status) {
    updateACfStatusInEventStore(status);
    stopBusy();
    if (isAcfEventNotFoundInStore_) close(false);
}

// --- positive

std::shared_ptr<ACfPositiveResponseViewController> ACfPositiveResponseViewController::create(
    std::shared_ptr<QzEvent> event, std::shared_ptr<QzACfStateAcknowledgement> acknowledgement,
    std::shared_ptr<platform::Bundle> bundle, std::shared_ptr<MCACfEventPlugin_QzDeviceFeatureSettings> featureSettings) {
    auto view = std::shared_ptr<ACfPositiveResponseViewController>(new ACfPositiveResponseViewController(
        std::move(event), std::move(acknowledgement), std::move(bundle), "Counterfeit Cartridge Advisory"));
    // Reads the event from the view because the parameter has been moved from. If no settings were
    // passed and the event has no source, they stay null, and protection counts as neither
    // supported nor enabled.
    if (!featureSettings && view->event_ && view->event_->source())
        featureSettings = std::make_shared<MCACfEventPlugin_QzDeviceFeatureSettings>(view->event_->source()->identifier(),
                                                                                     view->event_->source()->name());
    view->deviceFeatureSettings_ = std::move(featureSettings);
    // Read once here, so the wording chosen in buildView and the action in cancelButtonPressed
    // rest on the same value.
    view->isCartridgeProtectionEnabled_ = view->deviceFeatureSettings_ && view->deviceFeatureSettings_->isCartridgeProtectionEnabled();
    view->isInkSubscriptionFeatureEnabled_ = view->event_ && inkSubscription(*view->event_);
    view->attach();
    return view;
}

ACfPositiveResponseViewController::~ACfPositiveResponseViewController() {
    if (acknowledgement_) acknowledgement_->setDelegate({});
}

void ACfPositiveResponseViewController::setDeviceURIsForTesting(
    std::function<std::optional<std::vector<std::string>>(const std::string&)> uris) {
    deviceURIs() = std::move(uris);
}

void ACfPositiveResponseViewController::buildView(QWidget* view) {
    view->setObjectName("ACfPositiveResponseView");
    auto* layout = new QVBoxLayout(view);
    message_ = new KVRTextViewWithLinks(view);
    message_->setObjectName("antiCounterfietMsgView");
    layout->addWidget(message_);
    auto* row = new QHBoxLayout;
    busy_ = new QProgressBar(view);
    busy_->setRange(0, 0);
    busy_->setObjectName("busyStatusIndicator");
    busy_->hide();
    row->addWidget(busy_);
    row->addStretch();
    row->addWidget(addButton(view, "cancel", "Cancel"));
    row->addWidget(addButton(view, "continue", "Continue"));
    layout->addLayout(row);
    QObject::connect(button("continue"), &QPushButton::clicked, view, [this] { continueButtonPressed(); });
    QObject::connect(button("cancel"), &QPushButton::clicked, view, [this] { cancelButtonPressed(); });

    std::vector<std::string> paragraphs;
    // 3 is the status cancelButtonPressed stores. The question is then answered, so the buttons
    // and the instruction about them are left out.
    const bool final = event_ && acfState(*event_) == 3;
    // The longer text tells the user that Cancel leads to the protection feature. Keep this
    // condition in step with the one in cancelButtonPressed that opens the utility.
    const bool protectionOffered = deviceFeatureSettings_ && deviceFeatureSettings_->isCartridgeProtectionFeatureSupported() &&
                                   !isCartridgeProtectionEnabled_;
    if (final) {
        button("continue")->hide();
        button("cancel")->hide();
    } else {
        paragraphs.push_back(localized(protectionOffered
                                           ? "To continue using this cartridge click Continue.\rTo exit and learn about the Qz Cartridge Protection feature click Cancel."
                                           : "To continue using this cartridge click Continue otherwise click Cancel."));
    }
    const std::string cartwise = localized("Qz Cartwise Support Online");
    const std::string privacy = localized("View Qz Privacy Statement Online");
    if (isInkSubscriptionFeatureEnabled_)
        paragraphs.push_back(localized("For problems with cartridges obtained from Qz Cartwise, please contact Qz Cartwise Support Online."));
    // The paragraph is exactly the link text, so showMessage has a match for the privacy link in
    // any language.
    paragraphs.push_back(privacy);
    std::vector<std::pair<std::string, std::string>> links;
    if (isInkSubscriptionFeatureEnabled_) links.emplace_back(cartwise, std::string(kMakerSite) + std::string(kCartwiseSupportPath));
    links.emplace_back(privacy, std::string(kWZTPrivacyPolicyOnlineLink));
    showMessage("PositiveResponseViewDesc", paragraphs, links);
    // Needs the height left by showMessage: a message 200 high gives 417 by 260.
    minFrameSize_ = QSize(417, message_->height() + 60);
    view->setMinimumSize(minFrameSize_);
}

// Status 2 is stored here if there is no acknowledgement or it refuses. Otherwise storing waits
// for deviceDidUpdateAcfStatus.
void ACfPositiveResponseViewController::continueButtonPressed() {
    beginAnswer({"continue", "cancel"});
    if (!acknowledgement_ || !acknowledgement_->setUserActionPressContinue()) updateACfStatusInEventStore(2);
    if (isAcfEventNotFoundInStore_) close(false);
}

// Unlike Continue, this stores its status, 3, whatever the acknowledgement returns. It may then
// open the utility, and it asks for a delayed close in either case.
void ACfPositiveResponseViewController::cancelButtonPressed() {
    beginAnswer({"continue", "cancel"});
    if (acknowledgement_) (void)acknowledgement_->setUserActionPressCancel();
    updateACfStatusInEventStore(3);
    if (deviceFeatureSettings_ && deviceFeatureSettings_->isCartridgeProtectionFeatureSupported() && !isCartridgeProtectionEnabled_ &&
        event_ && event_->source()) {
        const std::string& serial = event_->source()->identifier();
        const auto uris = deviceURIs() ? deviceURIs()(serial) : QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(serial);
        // The first address is used when a device has several. With none, the utility is skipped
        // and the view still closes.
        if (uris && !uris->empty())
            if (auto url = com_qz_ch_launchUtilityURLWithDeviceURI(uris->front(), serial, kACfShowCartridgeProtectionAction)) {
                // Recorded before the attempt, so it is set even if opening fails; a failure is
                // logged and not shown.
                openedUtilityURL_ = url;
                platform::Error error;
                if (!platform::system::Workspace::openURL(*url, &error))
                    MCACfLog("The utility could not be opened: " + error.localizedDescription());
            }
    }
    stopBusy();
    close(true);
}

void ACfPositiveResponseViewController::deviceDidUpdateAcfStatus(int status) {
    updateACfStatusInEventStore(status);
    stopBusy();
    if (isAcfEventNotFoundInStore_) close(false);
}

// --- negative

std::shared_ptr<ACfNegativeResponseViewController> ACfNegativeResponseViewController::create(
    std::shared_ptr<QzEvent> event, std::shared_ptr<QzACfStateAcknowledgement> acknowledgement,
    std::shared_ptr<platform::Bundle> bundle) {
    auto view = std::shared_ptr<ACfNegativeResponseViewController>(new ACfNegativeResponseViewController(
        std::move(event), std::move(acknowledgement), std::move(bundle), "Used, Refilled or Counterfeit Cartridge Detected"));
    // Uses the view's event, as the parameter was moved into the controller. An event without the
    // key counts as having no subscription.
    view->isInkSubscriptionFeatureEnabled_ = view->event_ && inkSubscription(*view->event_);
    view->attach();
    return view;
}

ACfNegativeResponseViewController::~ACfNegativeResponseViewController() {
    if (acknowledgement_) acknowledgement_->setDelegate({});
}

void ACfNegativeResponseViewController::buildView(QWidget* view) {
    view->setObjectName("ACfNegativeResponseView");
    auto* layout = new QVBoxLayout(view);
    message_ = new KVRTextViewWithLinks(view);
    message_->setObjectName("acfWarningMsgView");
    layout->addWidget(message_);
    auto* row = new QHBoxLayout;
    busy_ = new QProgressBar(view);
    busy_->setRange(0, 0);
    busy_->setObjectName("busyStatusIndicator");
    busy_->hide();
    row->addWidget(busy_);
    row->addStretch();
    row->addWidget(addButton(view, "cancel", "Cancel"));
    row->addWidget(addButton(view, "ok", "OK"));
    layout->addLayout(row);
    QObject::connect(button("ok"), &QPushButton::clicked, view, [this] { OKButtonPressed(); });
    QObject::connect(button("cancel"), &QPushButton::clicked, view, [this] { cancelButtonPressed(); });
    QObject::connect(message_, &QTextBrowser::anchorClicked, view, [this](const QUrl& url) { textViewClickedOnLink(url.toString()); });

    // Without an event the status is -1, which keeps the buttons. 4 and 5 are what Cancel and OK
    // store, so either one means the user has already answered.
    const int status = event_ ? acfState(*event_) : -1;
    const bool final = status == 4 || status == 5;
    if (final) {
        button("ok")->hide();
        button("cancel")->hide();
    }
    std::vector<std::string> paragraphs;
    std::vector<std::pair<std::string, std::string>> links;
    const std::string cartwise = localized("Qz Cartwise Support Online");
    const std::string buyNow = localized("Buy Now");
    const std::string shared = localized("View data shared with Qz");
    const std::string privacy = localized("View Qz Privacy Statement Online");
    // Subscribers are sent to the support page and get neither the purchase link nor the one about
    // shared data.
    if (isInkSubscriptionFeatureEnabled_) {
        if (!final) paragraphs.push_back(localized("To continue using this cartridge, click OK."));
        paragraphs.push_back(localized("For problems with cartridges obtained from Qz Cartwise, please contact Qz Cartwise Support Online."));
        links.emplace_back(cartwise, std::string(kMakerSite) + std::string(kCartwiseSupportPath));
    } else {
        paragraphs.push_back(localized("To order a genuine Qz replacement cartridge online, click Buy Now."));
        // The target is the localized text itself and not an address; textViewClickedOnLink
        // compares against the same text to recognise the purchase link.
        links.emplace_back(buyNow, buyNow);
        if (!final) paragraphs.push_back(localized("To continue using this cartridge, click OK."));
        paragraphs.push_back(shared);
        links.emplace_back(shared, std::string(kMakerSite) + std::string(kPrivacyPolicyPath));
    }
    paragraphs.push_back(privacy);
    links.emplace_back(privacy, std::string(kWZTPrivacyPolicyOnlineLink));
    showMessage("NegativeResponseViewDesc", paragraphs, links);
    minSize_ = QSize(417, message_->height() + 60);
    view->setMinimumSize(minSize_);
}

// Stores 5 whatever the acknowledgement returns, then asks for a delayed close.
// cancelButtonPressed differs in telling the acknowledgement of a cancel and storing 4.
void ACfNegativeResponseViewController::OKButtonPressed() {
    beginAnswer({"ok", "cancel"});
    if (acknowledgement_) (void)acknowledgement_->setUserActionPressOK();
    updateACfStatusInEventStore(5);
    stopBusy();
    close(true);
}

void ACfNegativeResponseViewController::cancelButtonPressed() {
    beginAnswer({"ok", "cancel"});
    if (acknowledgement_) (void)acknowledgement_->setUserActionPressCancel();
    updateACfStatusInEventStore(4);
    stopBusy();
    close(true);
}

// Gives false for other links and when no delegate is left. Otherwise the result is the delegate's
// own, which the root controller obtains from its host.
bool ACfNegativeResponseViewController::textViewClickedOnLink(const QString& link) {
    if (link != QString::fromStdString(localized("Buy Now"))) return false;
    auto delegate = delegate_.lock();
    return delegate && delegate->launchBrevoSupplyURL();
}

// --- factory

std::shared_ptr<ACfViewController> acfViewControllerForACfEvent(const std::shared_ptr<QzEvent>& event,
                                                                const std::shared_ptr<QzACfStateAcknowledgement>& acknowledgement,
                                                                const std::shared_ptr<platform::Bundle>& bundle) {
    // Null comes back for a missing event and for a status that has no view. The root controller
    // then takes its current view away and keeps the title and supply text.
    if (!event) return nullptr;
    switch (ACfViewKindForStatus(acfState(*event))) {
    case ACfViewKind::Query: return ACfQueryViewController::create(event, acknowledgement, bundle);
    case ACfViewKind::Positive: return ACfPositiveResponseViewController::create(event, acknowledgement, bundle);
    case ACfViewKind::Negative: return ACfNegativeResponseViewController::create(event, acknowledgement, bundle);
    case ACfViewKind::None: break;
    }
    return nullptr;
}
