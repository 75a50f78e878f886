/*
 * Builds the low-supply form at a fixed 790 by 250, then stretches it to fit the texts of the
 * represented event. Setting an event copies its texts, deletes the old widget tree and builds a
 * new one at once; loadView lays the widgets out and setupView measures them and announces the
 * minimum size. After embedding, viewWasEmbedded corrects for a message that is still taller than
 * its scroll view. Clicks on links and on the buy button go to the delegate, and links not handled
 * here go back to the text view. The child pointers are raw and are valid just as long as view_
 * is.
 */
#include "QzSupplyStatusMessageViewController.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <limits>

#include "QzSuppliesStatusEvent.h"
#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTConstants.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/system/Workspace.h"

using Controller = QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController;

namespace {

// The form, top to bottom: subtitle, cartridge line, then the embedded block with the status
// info, the message (8 points below it) and the buttons, which moves and grows with the texts.
constexpr int kWidth = 790, kHeight = 250, kMargin = 20;
// The embedded block starts 250 - 64 = 186 high. The status info fills 0 to 18, the message 26 to
// 122, and the button row starts at 156.
constexpr int kEmbeddedTop = 64, kFieldHeight = 18, kDescriptionHeight = 96, kButtonsHeight = 30;

QString qs(const std::string& s) { return QString::fromStdString(s); }
// The pair \r\n must be replaced first. Replacing \r alone first would turn "a\r\nb" into
// "a\n\nb", with an extra blank line.
QString text(const std::string& s) {
    QString t = qs(s);
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
}
// One point below the application font but at least 6: 13 gives 12, 6.5 gives 6. A font specified
// in pixels reports a point size of -1 and therefore also gives 6.
QFont smallSystemFont() {
    QFont f = QApplication::font();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
    return f;
}

}  // namespace

std::shared_ptr<Controller> Controller::sharedSupplyStatusMessageViewController() {
    static auto* instance = new Controller;
    // The empty deleter keeps the controller alive when this static pointer is destroyed at exit,
    // so no widget is deleted after the application object has gone.
    static const std::shared_ptr<Controller> shared(instance, [](Controller*) {});
    return shared;
}

WZTDeviceAlertViewController::RespondsTo Controller::respondsTo() const {
    RespondsTo r;
    r.viewWasEmbedded = r.delegate = r.minFrameSize = r.setMinFrameSize = true;
    return r;
}

// view_ is a QPointer, so it turns null if a host destroys the widget along with its parent, and
// the next call then builds a new form.
QWidget* Controller::view() {
    if (!view_) loadView();
    return view_;
}

void Controller::setMinFrameSize(QSizeF size) {
    // An unchanged size returns before the announcement, so the host is not asked to lay out again
    // for nothing.
    if (size == minFrameSize_) return;
    minFrameSize_ = size;
    announceMinFrameSize(size);
}

void Controller::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    representedObject_ = std::move(object);
    // An object of another class, or null, leaves the four stored texts as they were; the form is
    // still rebuilt, but setupView then adds no links to the message.
    if (auto event = std::dynamic_pointer_cast<QzSuppliesStatusEvent>(representedObject_)) {
        subTitle_ = event->eventSubTitle();
        supplyStatusInfo_ = event->eventSupplyStatusInfo();
        cartridgeList_ = event->eventCartridgeList();
        supplyStatusEventDescription_ = event->message();
    }
    // The form is made afresh with the new texts.
    delete view_.data();
    view_ = nullptr;
    view();
}

// The status info, message and button row are children of embeddedView_, so moving that one block
// carries them all when the cartridge line above changes height.
void Controller::loadView() {
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("QzSupplyStatusMessageView"));
    view_->resize(kWidth, kHeight);
    subTitleField_ = new QLabel(qs(subTitle_), view_);
    subTitleField_->setWordWrap(true);
    QFont bold = QApplication::font();
    bold.setBold(true);
    subTitleField_->setFont(bold);
    subTitleField_->setGeometry(kMargin, 10, kWidth - 2 * kMargin, 20);
    cartridgeScroll_ = new QWidget(view_);
    cartridgeScroll_->setGeometry(kMargin, 36, kWidth / 2, kFieldHeight);
    cartridgeListTV_ = new QLabel(text(cartridgeList_), cartridgeScroll_);
    cartridgeListTV_->setGeometry(0, 0, kWidth / 2, kFieldHeight);
    cartridgeListTV_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    embeddedView_ = new QWidget(view_);
    embeddedView_->setGeometry(0, kEmbeddedTop, kWidth, kHeight - kEmbeddedTop);
    supplyStatusInfoTextField_ = new QLabel(text(supplyStatusInfo_), embeddedView_);
    supplyStatusInfoTextField_->setWordWrap(true);
    supplyStatusInfoTextField_->setGeometry(kMargin, 0, kWidth - 2 * kMargin, kFieldHeight);
    descriptionScroll_ = new QScrollArea(embeddedView_);
    descriptionScroll_->setFrameShape(QFrame::NoFrame);
    descriptionScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    descriptionScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    descriptionScroll_->setGeometry(kMargin, kFieldHeight + 8, kWidth - 2 * kMargin, kDescriptionHeight);
    descriptionView_ = new KVRTextViewWithLinks;
    descriptionView_->setPlainText(text(supplyStatusEventDescription_));
    descriptionView_->setFixedSize(kWidth - 2 * kMargin, kDescriptionHeight);
    descriptionScroll_->setWidget(descriptionView_);
    // A direct connection to activateLink would act on the click as well as the lambda below, so
    // it is removed first. The lambda passes on just those links that textViewClickedOnLink
    // declines.
    QObject::disconnect(descriptionView_, &QTextBrowser::anchorClicked, descriptionView_, &KVRTextViewWithLinks::activateLink);
    QObject::connect(descriptionView_, &QTextBrowser::anchorClicked, descriptionView_, [this](const QUrl& link) {
        if (!textViewClickedOnLink(link)) descriptionView_->activateLink(link);
    });

    const int buttonsTop = embeddedView_->height() - kButtonsHeight;
    buyButton_ = new QPushButton(qs(QzLocalizable::localizedString(kBuyNowText)), embeddedView_);
    buyButton_->setGeometry(kMargin, buttonsTop, 110, 26);
    QObject::connect(buyButton_, &QPushButton::clicked, buyButton_, [this] { buyNow(); });
    glyphImage_ = new QLabel(embeddedView_);
    glyphImage_->setGeometry(kMargin + 130, buttonsTop, 24, 24);
    goOnlineLink_ = new KVRTextViewWithLinks(embeddedView_);
    goOnlineLink_->setPlainText(qs(QzLocalizable::localizedString("WZTShopOnMobile")));
    goOnlineLink_->setGeometry(kMargin + 160, buttonsTop, 300, 24);
    // increaseHeightOfView looks for this property on direct children. A widget added to the
    // button row without it would stay put while the block grows and could end up under the
    // message.
    for (QWidget* w : {static_cast<QWidget*>(buyButton_), static_cast<QWidget*>(glyphImage_),
                       static_cast<QWidget*>(goOnlineLink_)})
        w->setProperty("qzAnchoredToBottom", true);

    // hidesMobileGlyph_ outlives the widgets, so the choice is applied again to each new form.
    glyphImage_->setVisible(!hidesMobileGlyph_);
    goOnlineLink_->setVisible(!hidesMobileGlyph_);
    // Taken before setupView resizes anything, so the minimum is computed from 790 by 250 and
    // growth does not build up from one event to the next.
    initialViewSize_ = QSizeF(view_->size());
    setupView();
}

// The child pointers are not cleared when the form is destroyed, so view_ is tested too. With no
// form the flag alone is stored, and loadView applies it.
void Controller::hideMobileGlyph(bool hide) {
    hidesMobileGlyph_ = hide;
    if (glyphImage_ && view_) glyphImage_->setVisible(!hide);
    if (goOnlineLink_ && view_) goOnlineLink_->setVisible(!hide);
}

// Qt answers -1 from heightForWidth when the height does not depend on the width; the size hint is
// used then. A null field counts as 0.
double Controller::heightForTextField(const QLabel* field) {
    if (!field) return 0;
    return field->heightForWidth(field->width()) > 0 ? field->heightForWidth(field->width())
                                                     : field->sizeHint().height();
}

// The fraction of the amount is dropped, so 12.7 grows the view by 12. Marked children move by the
// same whole number and keep their distance from the bottom edge.
void Controller::increaseHeightOfView(QWidget* view, double amount) {
    if (!view) return;
    // Qt's origin is the top: a view grows downwards, so only its height changes.
    view->resize(view->width(), view->height() + static_cast<int>(amount));
    for (QObject* child : view->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->property("qzAnchoredToBottom").toBool())
            w->move(w->x(), w->y() + static_cast<int>(amount));
}

// Worked example: if the cartridge line grows by 2, the status info by 14 and the message by 30,
// then d = 2, e = 14 and G = 44, and the minimum becomes 790 by 250 + 2 + 44 = 296. The order
// matters: fonts are set before heights are measured, and the status info gets its new height
// before the message is placed under it.
void Controller::setupView() {
    const QFont font = smallSystemFont();
    // 1. The mobile-ordering link.
    QTextCursor all(goOnlineLink_->document());
    // The whole document is selected, so all of the text becomes one link.
    all.select(QTextCursor::Document);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(QStringLiteral(ORVANE_SUPPLIES_MOBILITY_LINK));
    link.setFontUnderline(true);
    all.mergeCharFormat(link);
    goOnlineLink_->calculateTransparentButtons();
    // 2. The cartridge line.
    const int h0 = cartridgeListTV_->height();
    cartridgeListTV_->setFont(font);
    cartridgeListTV_->setMinimumSize(cartridgeListTV_->minimumWidth(), 0);
    cartridgeListTV_->resize(cartridgeListTV_->width(), cartridgeListTV_->sizeHint().height());
    // d is negative when the line needs less than its 18 points; the block below then moves up and
    // the minimum shrinks with it.
    const int d = cartridgeListTV_->height() - h0;
    increaseHeightOfView(cartridgeScroll_, d);
    embeddedView_->move(embeddedView_->x(), embeddedView_->y() + d);
    // 3. The status info.
    supplyStatusInfoTextField_->setFont(font);
    const double e = heightForTextField(supplyStatusInfoTextField_) - supplyStatusInfoTextField_->height();
    // 4. The message.
    const int g0 = descriptionView_->height();
    descriptionView_->setFont(font);
    if (auto event = std::dynamic_pointer_cast<QzSuppliesStatusEvent>(representedObject_))
        for (const auto& t : event->linkTextList()) enableHyperlinkForText(t);
    // loadView fixed the height at 96. Both limits are lifted so that the height can change before
    // it is compared with g0; the width stays fixed at 750.
    descriptionView_->setMinimumHeight(0);
    descriptionView_->setMaximumHeight(QWIDGETSIZE_MAX);
    descriptionView_->calculateTransparentButtons();
    // e is included because the message sits below the status info and is pushed down by its
    // growth. A message 20 shorter with e = 14 gives -6, which becomes 0, so the block does not
    // shrink.
    double G = (descriptionView_->height() - g0) + e;
    if (G > 0) increaseHeightOfView(embeddedView_, G);
    else G = 0;
    // 5. The status info grows by e.
    supplyStatusInfoTextField_->resize(supplyStatusInfoTextField_->width(),
                                       supplyStatusInfoTextField_->height() + static_cast<int>(e));
    supplyStatusInfoTextField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // 6. The message's scroll view fits it, 8 points below the status info.
    descriptionScroll_->setGeometry(descriptionScroll_->x(), supplyStatusInfoTextField_->geometry().bottom() + 1 + 8,
                                    descriptionView_->width(), descriptionView_->height());
    // 7. The minimum size.
    const QSizeF size(initialViewSize_.width(), initialViewSize_.height() + d + G);
    view_->resize(size.toSize());
    setMinFrameSize(size);
    ActivityLogger::WriteNSStringToLog("setupView: d %@ e %@ G %@", {double(d), e, G});
}

// The negated comparison also rejects NaN. The scroll view, the block around it and the whole form
// grow together, otherwise the added height would be clipped by a parent.
void Controller::growForOverflow(double overflow) {
    if (!(overflow > 0.5) || !view_) return;
    increaseHeightOfView(descriptionScroll_, overflow);
    increaseHeightOfView(embeddedView_, overflow);
    const QSizeF size(view_->width(), view_->height() + overflow);
    view_->resize(size.toSize());
    setMinFrameSize(size);
}

// Called after embedding, when the host's layout has settled the viewport height. A message of 120
// in a viewport of 108 gives an overflow of 12; one that fits gives 0 or less and changes nothing.
void Controller::viewWasEmbedded() {
    if (!descriptionView_ || !descriptionScroll_) return;
    growForOverflow(double(descriptionView_->height()) - descriptionScroll_->viewport()->height());
}

void Controller::buyNow() {
    if (delegate_) delegate_->launchOrderSuppliesPageForDeviceAlertViewController(*this);
}

// Links the first occurrence of the translated text. The emptiness test is needed because
// searching for an empty string succeeds at position 0.
void Controller::enableHyperlinkForText(const std::string& linkText) {
    QTextDocument* document = descriptionView_->document();
    const QString translated = qs(QzLocalizable::localizedString(linkText));
    const int at = int(document->toPlainText().indexOf(translated));
    if (at < 0 || translated.isEmpty()) return;
    QString href;
    // The first two cases compare translations, the third the untranslated key. A text with no
    // address of its own becomes its own href, which is what textViewClickedOnLink compares
    // against.
    if (translated == qs(QzLocalizable::localizedString(kOnlinePrivacyStatementText))) href = qs(std::string(kWZTPrivacyPolicyOnlineLink));
    else if (translated == qs(QzLocalizable::localizedString(kBrevoSuppySharedInfoText))) href = qs(kBrevoSupplySharedInfoLink);
    else if (linkText == kKit_kWZTQzCartwiseSupportString) href = qs(kKit_kWZTQzCartwiseSupportLink);
    else href = translated;
    QTextCursor cursor(document);
    cursor.setPosition(at);
    // KeepAnchor leaves the other end at the start, so a 20-character text found at 4 selects 4 to
    // 24 and the format touches nothing else.
    cursor.setPosition(at + int(translated.size()), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(href);
    format.setForeground(QColor(0x1a, 0x5f, 0xb4));
    format.setFontUnderline(true);
    cursor.mergeCharFormat(format);
}

// toString leaves spaces decoded, so an href such as "View Supplies Status" compares equal to the
// translated text. The result is also false without a delegate, without a URL, or when opening
// fails; the click handler then hands the link to activateLink.
bool Controller::textViewClickedOnLink(const QUrl& link) {
    const std::string href = link.toString().toStdString();
    if (href != QzLocalizable::localizedString(kViewSuppliesStatusText) &&
        href != QzLocalizable::localizedString("WZTShowEstimatedInkLevelTitle"))
        return false;
    if (!delegate_) return false;
    auto url = delegate_->launchUtilityURLForDeviceAlertViewController(*this, "ConsumableLevel.ShowSuppliesTab");
    return url && platform::system::Workspace::openURL(*url);
}
