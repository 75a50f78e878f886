/*
 * Shows a supply event's message as text with clickable links, in one controller shared by the
 * whole plug-in. Giving it an event fills the text view, marks each link text found in the message
 * and announces the minimum size that results. The view is built on first request, so an event may
 * be set before it exists; loadView then fills in the content. A click comes first to
 * textViewClickedOnLink, which serves the supplies and buy links through the delegate, and
 * whatever it declines goes to the text view's own link handling.
 */
#include "QzSuppliesStatusEventController.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTConstants.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/QzAlertEvent.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/system/Workspace.h"

namespace {
constexpr int kViewWidth = 790;
constexpr int kTextHeight = 180;
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The message event of this plug-in shows this controller instead of the kit's.
std::shared_ptr<WZTDeviceAlertViewController> QzSuppliesStatusEventPlugin_SharedMessageEventController() {
    static std::once_flag logged;
    std::call_once(logged, [] { ActivityLogger::WriteNSStringToLog("Supplies plugin"); });
    return QzSuppliesStatusEventController::sharedSuppliesStatusEventController();
}

std::shared_ptr<QzSuppliesStatusEventController> QzSuppliesStatusEventController::sharedSuppliesStatusEventController() {
    static auto* instance = new QzSuppliesStatusEventController;
    // The empty deleter keeps the controller and its widgets alive when static objects are
    // destroyed at exit, a time when the QApplication may already be gone.
    static const std::shared_ptr<QzSuppliesStatusEventController> shared(instance, [](QzSuppliesStatusEventController*) {});
    return shared;
}

WZTDeviceAlertViewController::RespondsTo QzSuppliesStatusEventController::respondsTo() const {
    RespondsTo r;
    r.delegate = r.minFrameSize = r.setMinFrameSize = r.maxFrameSize = true;
    return r;
}

QWidget* QzSuppliesStatusEventController::view() {
    if (!view_) loadView();
    return view_;
}

void QzSuppliesStatusEventController::loadView() {
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("QzSuppliesStatusEventView"));
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new KVRTextViewWithLinks(view_);
    layout->addWidget(m_textView);
    layout->addStretch(1);
    // Drops the text view's direct handling of clicks; otherwise a link served by the lambda below
    // would also be activated by the view itself.
    QObject::disconnect(m_textView, &QTextBrowser::anchorClicked, m_textView, &KVRTextViewWithLinks::activateLink);
    QObject::connect(m_textView, &QTextBrowser::anchorClicked, m_textView, [this](const QUrl& link) {
        if (!textViewClickedOnLink(link)) m_textView->activateLink(link);
    });
    view_->resize(kViewWidth, view_->height());
    // The layout has not run yet, so the size is set by hand: setContentForRepresentedObject reads
    // this width and height to work out the minimum frame.
    m_textView->resize(kViewWidth, kTextHeight);
    setContentForRepresentedObject();
}

void QzSuppliesStatusEventController::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    representedObject_ = std::move(object);
    setContentForRepresentedObject();
}

void QzSuppliesStatusEventController::setMinFrameSize(QSizeF size) {
    // Only a real change is announced, so setting the same event again does not make the host lay
    // out its window anew.
    if (size == m_minFrameSize) return;
    m_minFrameSize = size;
    announceMinFrameSize(size);
}

void QzSuppliesStatusEventController::setContentForRepresentedObject() {
    auto event = std::dynamic_pointer_cast<MessageEvent>(representedObject_);
    if (!m_textView) {
        // No text can be measured before the view exists, so a height of 60 stands in until
        // loadView calls this method again.
        if (event) setMinFrameSize({0, 60});
        return;
    }
    // Without a message event the former text and size stay.
    if (!event) return;
    QString text = qs(event->message());
    // "\r\n" has to go first: replacing "\r" alone first would turn "a\r\nb" into "a\n\nb", with a
    // blank line too many.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    m_textView->setPlainText(text);
    // Must follow setPlainText, which discards the character formats that make the links.
    for (const auto& link : event->linkTextList()) enableHyperlinkForText(link);
    m_textView->resize(m_textView->width(), kTextHeight);
    m_textView->calculateTransparentButtons();
    setMinFrameSize(minFrameSizeForText(QSizeF(m_textView->width(), m_textView->height())));
}

// Turns the first occurrence of the translated text into a link; a text the message does not
// contain is passed over. Found at 10 with 7 characters, it covers positions 10 to 17.
void QzSuppliesStatusEventController::enableHyperlinkForText(const std::string& linkText) {
    QTextDocument* document = m_textView->document();
    const QString buyNow = qs(QzLocalizable::localizedString(kBuyNowText));
    const QString translated = qs(QzLocalizable::localizedString(linkText));
    const int at = int(document->toPlainText().indexOf(translated));
    // An empty text would be found at position 0, so it is ruled out separately.
    if (at < 0 || translated.isEmpty()) return;
    QString href;
    // The href is what textViewClickedOnLink later compares: the translated text for the buy link,
    // and the untranslated linkText where no web address applies, as for the supplies status link.
    if (translated == buyNow) href = translated;
    else if (translated == qs(QzLocalizable::localizedString(kOnlinePrivacyStatementText))) href = qs(std::string(kWZTPrivacyPolicyOnlineLink));
    else if (translated == qs(QzLocalizable::localizedString(kBrevoSuppySharedInfoText))) href = qs(kBrevoSupplySharedInfoLink);
    else if (linkText == kKit_kWZTQzCartwiseSupportString) href = qs(kKit_kWZTQzCartwiseSupportLink);
    else href = qs(linkText);
    QTextCursor cursor(document);
    cursor.setPosition(at);
    cursor.setPosition(at + int(translated.size()), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(href);
    format.setForeground(QColor(0x1a, 0x5f, 0xb4));
    format.setFontUnderline(true);
    cursor.setCharFormat(format);
}

// True means the click is dealt with. On false the caller activates the link as an ordinary one;
// this also happens to the buy link when there is no delegate or the delegate declines.
bool QzSuppliesStatusEventController::textViewClickedOnLink(const QUrl& link) {
    const std::string href = link.toString().toStdString();
    if (href == kViewSuppliesStatusText) {
        ActivityLogger::WriteNSStringToLog("launchQzUtilitySuppliesStatus");
        showSuppliesStatusInUtility();
        return true;
    }
    if (href == QzLocalizable::localizedString(kBuyNowText))
        return delegate_ && delegate_->launchOrderSuppliesPageForDeviceAlertViewController(*this);
    return false;
}

// The delegate supplies the address for the supplies tab; without a delegate or an address nothing
// opens, yet the click still counts as handled.
void QzSuppliesStatusEventController::showSuppliesStatusInUtility() {
    if (!delegate_) return;
    if (auto url = delegate_->launchUtilityURLForDeviceAlertViewController(*this, "ConsumableLevel.ShowSuppliesTab"))
        platform::system::Workspace::openURL(*url);
}
