/*
 * Shows the text of a message event in a link-aware text view and decides what a click on a link
 * does. Setting a represented object, or loading the view, runs the same refill: line ends are
 * normalised, the text is set, links are marked, and the minimum frame size is worked out. Link
 * targets are stored as anchor hrefs, and the click handler later compares those strings, so
 * marking and handling must agree on them. Utility pages and the order page are reached through
 * the delegate, while unhandled links go back to the text view.
 */
#include "event-plugins/kit/AlertViewCntrl.h"

#if QZKIT_FULL

#include <QRegularExpression>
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
constexpr double kTextHeight = 160;
constexpr const char* kShowSuppliesTabAction = "ConsumableLevel.ShowSuppliesTab";
constexpr const char* kQuietModeAction = "QuietMode";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The first setPosition moves both ends of the cursor, and the second moves one end and leaves the
// anchor, which selects the range. Offsets count QString units, so positions found in
// toPlainText() can be passed straight in.
void markRange(QTextDocument* document, int from, int length, const QString& href) {
    QTextCursor cursor(document);
    cursor.setPosition(from);
    cursor.setPosition(from + length, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(href);
    format.setForeground(QColor(0x1a, 0x5f, 0xb4));
    format.setFontUnderline(true);
    cursor.setCharFormat(format);  // the range's attributes are replaced
}
}  // namespace

#ifndef QZKIT_OWN_MESSAGE_CONTROLLER
std::shared_ptr<WZTDeviceAlertViewController> QZKIT_CLASS(SharedMessageEventController)() {
    return AlertViewCntrl::sharedAlertMessageController();
}
#endif

std::shared_ptr<AlertViewCntrl> AlertViewCntrl::sharedAlertMessageController() {
    // Made on first use and never freed: every message event of the plug-in shares it.
    static auto* instance = new AlertViewCntrl;
    // The deleter does nothing, so releasing the last reference at exit does not destroy the
    // controller.
    static const std::shared_ptr<AlertViewCntrl> shared(instance, [](AlertViewCntrl*) {});
    return shared;
}

// Raises four flags and leaves the others at their defaults.
WZTDeviceAlertViewController::RespondsTo AlertViewCntrl::respondsTo() const {
    RespondsTo r;
    r.delegate = r.minFrameSize = r.setMinFrameSize = r.maxFrameSize = true;
    return r;
}

QWidget* AlertViewCntrl::view() {
    if (!view_) loadView();
    return view_;
}

void AlertViewCntrl::loadView() {
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("Qz_AlertEventMessage"));
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new KVRTextViewWithLinks(view_);
    layout->addWidget(m_textView);
    layout->addStretch(1);
    // Clicks come here first; what the controller does not handle the text view opens.
    QObject::disconnect(m_textView, &QTextBrowser::anchorClicked, m_textView, &KVRTextViewWithLinks::activateLink);
    // The text view is also the context object, so the connection ends when the text view is
    // destroyed.
    QObject::connect(m_textView, &QTextBrowser::anchorClicked, m_textView, [this](const QUrl& link) {
        if (!textViewClickedOnLink(link)) m_textView->activateLink(link);
    });
    view_->resize(kViewWidth, view_->height());
    m_textView->resize(kViewWidth, static_cast<int>(kTextHeight));
    // An object set before the view existed could not be shown then, so the content is filled in
    // here.
    setContentForRepresentedObject();
}

// The content is refilled even when the same object is set again, which picks up a changed
// message. Before the view is loaded the object is just kept.
void AlertViewCntrl::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    representedObject_ = std::move(object);
    setContentForRepresentedObject();
}

void AlertViewCntrl::setMinFrameSize(QSizeF size) {
    // An equal size returns early, so a refill that does not alter the size announces nothing.
    if (size == m_minFrameSize) return;
    m_minFrameSize = size;
    announceMinFrameSize(size);
}

// Text up to 160 high gets the fixed minimum of 0 by 168. Taller text keeps its width and gains 8
// in height, so 200 becomes 208.
QSizeF AlertViewCntrl::minFrameSizeForText(QSizeF textSize) {
    return textSize.height() > kTextHeight ? QSizeF(textSize.width(), textSize.height() + 8) : QSizeF(0, kTextHeight + 8);
}

void AlertViewCntrl::setContentForRepresentedObject() {
    auto event = std::dynamic_pointer_cast<MessageEvent>(representedObject_);
    // A null object, or one that is not a MessageEvent, leaves the text already shown in place.
    if (!m_textView || !event) return;
    QString text = qs(event->message());
    // The pair is replaced before the single carriage return. In the other order "a\r\nb" would
    // end up with two line breaks instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    m_textView->setPlainText(text);
    const auto links = event->linkTextList();
    // Links named by the event take precedence: automatic detection runs only when the event names
    // none.
    if (!links.empty()) {
        for (const auto& link : links) enableHyperlinkForText(link);
    } else {
        detectLinks();
    }
    m_textView->calculateTransparentButtons();
    // The size is that of the widget, not of the document. This is why loadView resizes the text
    // view to a height of 160 before filling it, which gives a minimum of 168.
    setMinFrameSize(minFrameSizeForText(QSizeF(m_textView->width(), m_textView->height())));
}

void AlertViewCntrl::detectLinks() {
    // The text view's own link detection: web addresses become links to themselves.
    static const QRegularExpression address(QStringLiteral(R"((https?://|www\.)[^\s<>"]+[^\s<>".,;:!?)\]])"));
    QTextDocument* document = m_textView->document();
    const QString plain = document->toPlainText();
    // Marking changes formats and not characters, so offsets from this one snapshot stay valid
    // through the loop. The pattern's last character may not be closing punctuation, which keeps a
    // sentence's full stop outside the link.
    for (auto it = address.globalMatch(plain); it.hasNext();) {
        auto match = it.next();
        QString href = match.captured(0);
        // The scheme is added to the target alone, and the visible text stays as written.
        if (href.startsWith(QStringLiteral("www."))) href.prepend(QStringLiteral("https://"));
        markRange(document, int(match.capturedStart(0)), int(match.capturedLength(0)), href);
    }
}

// The quiet mode link appears in the message as a raw token that must first be swapped for its
// translation. Other link texts are expected in the message already translated and are just
// marked.
void AlertViewCntrl::enableHyperlinkForText(const std::string& linkText) {
    QTextDocument* document = m_textView->document();
    const QString buyNow = qs(QzLocalizable::localizedString(kBuyNowText));
    const QString translated = qs(QzLocalizable::localizedString(linkText));
    QString plain = document->toPlainText();
    if (linkText == kKit_kWZTQuietModeSettingsLink) {
        const QString token = qs(linkText);
        const int at = int(plain.indexOf(token));
        if (at < 0) return;
        QTextCursor cursor(document);
        cursor.setPosition(at);
        cursor.setPosition(at + int(token.size()), QTextCursor::KeepAnchor);
        cursor.insertText(translated);
        // The insertion changed the text, so it is read again before the range is located. The
        // href stays the untranslated token, which is what textViewClickedOnLink compares with.
        plain = document->toPlainText();
        markRange(document, int(plain.lastIndexOf(translated)), int(translated.size()), token);
        return;
    }
    const int at = int(plain.indexOf(translated));
    // Searching for an empty string succeeds at position 0, so an empty translation needs its own
    // check.
    if (at < 0 || translated.isEmpty()) return;
    QString href;
    // The localised text itself serves as the href here, and the click handler recognises it by
    // localising the same key again.
    if (translated == buyNow) href = translated;
    else if (translated == qs(QzLocalizable::localizedString(kOnlinePrivacyStatementText))) href = qs(std::string(kWZTPrivacyPolicyOnlineLink));
    else if (translated == qs(QzLocalizable::localizedString(kBrevoSuppySharedInfoText))) href = qs(kBrevoSupplySharedInfoLink);
    else if (linkText == kKit_kWZTQzCartwiseSupportString) href = qs(kKit_kWZTQzCartwiseSupportLink);
    else href = qs(linkText);
    markRange(document, at, int(translated.size()), href);
}

// Returns true when the click has been dealt with. False makes the caller hand the link to the
// text view, which also happens when there is no delegate or the delegate declines the order page.
bool AlertViewCntrl::textViewClickedOnLink(const QUrl& link) {
    const std::string href = link.toString().toStdString();
    ActivityLogger::WriteNSStringToLog("AlertViewCntrl - clicked on link %@", {href});
    if (href == kViewSuppliesStatusText) {
        showSuppliesStatusInUtility();
        return true;
    }
    if (href == kKit_kWZTQuietModeSettingsLink) {
        showQuietModeInUtility();
        return true;
    }
    if (href == QzLocalizable::localizedString(kBuyNowText))
        return delegate_ && delegate_->launchOrderSuppliesPageForDeviceAlertViewController(*this);
    return false;
}

// The delegate turns the action name into a URL. Without a delegate or a URL nothing is opened.
void AlertViewCntrl::showInUtility(std::string_view action) {
    if (!delegate_) return;
    if (auto url = delegate_->launchUtilityURLForDeviceAlertViewController(*this, action))
        platform::system::Workspace::openURL(*url);
}

void AlertViewCntrl::showSuppliesStatusInUtility() { showInUtility(kShowSuppliesTabAction); }
void AlertViewCntrl::showQuietModeInUtility() { showInUtility(kQuietModeAction); }

#endif
