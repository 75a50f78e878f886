/*
 * Shows the out-of-paper message above a block of branded-paper text, in a view built on first
 * use. Both loadView and setRepresentedObject end in setContentForRepresentedObject, which lays
 * out the description, fits the embedded block beneath it and passes on the resulting minimum
 * size. An object set before the view exists is just stored, and the layout follows when view() is
 * first called.
 */
#include "QzOutOfPaperEventViewController.h"

#include <QFile>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWidget>

#include "QzOutOfPaperEvent.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/Bundle.h"

namespace {
constexpr int kViewWidth = 790, kViewHeight = 240;
}

std::shared_ptr<QzOutOfPaperEventViewController> QzOutOfPaperEventViewController::sharedOutOfPaperEventController() {
    // One controller serves all callers for the life of the process. The empty deleter keeps the
    // widgets from being destroyed during static teardown, when the Qt application may be gone.
    static auto* instance = new QzOutOfPaperEventViewController;
    static const std::shared_ptr<QzOutOfPaperEventViewController> shared(instance, [](QzOutOfPaperEventViewController*) {});
    return shared;
}

WZTDeviceAlertViewController::RespondsTo QzOutOfPaperEventViewController::respondsTo() const {
    RespondsTo r;
    r.minFrameSize = r.setMinFrameSize = r.maxFrameSize = true;
    return r;
}

QWidget* QzOutOfPaperEventViewController::view() {
    if (!view_) loadView();
    return view_;
}

void QzOutOfPaperEventViewController::setMinFrameSize(QSizeF size) {
    // Layout runs again for each represented object, so an unchanged size is not announced a
    // second time.
    if (size == m_minFrameSize) return;
    m_minFrameSize = size;
    announceMinFrameSize(size);
}

void QzOutOfPaperEventViewController::loadView() {
    ActivityLogger::WriteNSStringToLog("QzOutOfPaperEventViewController - loadView");
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("QzOutOfPaperMessageView"));
    view_->resize(kViewWidth, kViewHeight);
    descriptionScroll_ = new QScrollArea(view_);
    descriptionScroll_->setFrameShape(QFrame::NoFrame);
    descriptionScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    descriptionScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_DescriptionView = new QTextBrowser;
    m_DescriptionView->setFrameShape(QFrame::NoFrame);
    m_DescriptionView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_DescriptionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_DescriptionView->viewport()->setAutoFillBackground(false);
    descriptionScroll_->setWidget(m_DescriptionView);
    m_EmbeddedView = new QWidget(view_);
    m_FibraneDescView = new QTextBrowser(m_EmbeddedView);
    m_FibraneDescView->setFrameShape(QFrame::NoFrame);
    m_FibraneDescView->setOpenLinks(false);
    m_FibraneDescView->viewport()->setAutoFillBackground(false);
    m_FibraneDescView->setGeometry(6, 0, kViewWidth - 13, 120);
    // Has to follow the creation of m_FibraneDescView, which it fills.
    awakeFromNib();
    setContentForRepresentedObject();
}

void QzOutOfPaperEventViewController::awakeFromNib() {
    // The branded-paper text: an HTML resource of the bundle (missing: left empty).
    auto bundle = QzOutOfPaperEventPlugin_KitBundle();
    const std::string path = bundle ? bundle->resourcePath("FibraneDesc", "html") : std::string();
    QFile file(QString::fromStdString(path));
    // A file of 1 MiB (1,048,576 bytes) or more is not loaded, which bounds what is read into
    // memory on this thread.
    if (!path.empty() && file.size() < (1 << 20) && file.open(QIODevice::ReadOnly))
        m_FibraneDescView->setHtml(QString::fromUtf8(file.readAll()));
}

void QzOutOfPaperEventViewController::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    representedObject_ = std::move(object);
    setContentForRepresentedObject();
}

void QzOutOfPaperEventViewController::setContentForRepresentedObject() {
    if (!view_ || !m_DescriptionView) return;
    QString text = QString::fromStdString(m_EventDescription);
    // The pair is replaced first; otherwise "\r\n" would turn into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    QFont font = m_DescriptionView->font();
    font.setPointSize(11);
    m_DescriptionView->setFont(font);
    m_DescriptionView->setPlainText(text);
    const QSize before = m_DescriptionView->size();
    const int width = view_->width() - 13;
    // The text width has to be set before the height is read, because wrapping decides the height.
    // At the initial view width of 790 the text gets 777.
    m_DescriptionView->document()->setTextWidth(width);
    const int height = int(m_DescriptionView->document()->size().height() + 0.5);
    // The description is at least 30 high, so a short or empty text still takes up a line's space.
    m_DescriptionView->setFixedSize(width, std::max(30, height));
    const int descriptionHeight = m_DescriptionView->height();
    // Qt's origin is the top: the embedded block stands at the bottom, the description 8
    // points above it.
    const int embeddedHeight = std::max(0, view_->height() - 20 - descriptionHeight);
    // With a view height of 240 and a description of 30, the embedded block is 190 high and starts
    // at 49, and the description starts at 49 - 8 - 30 = 11. A description above 220 leaves the
    // block no height.
    m_EmbeddedView->setGeometry(1, view_->height() - 1 - embeddedHeight, view_->width(), embeddedHeight);
    // A new scroll area stands at x 0 and is moved to 6; later layouts keep the x it has.
    descriptionScroll_->setGeometry(descriptionScroll_->x() ? descriptionScroll_->x() : 6,
                                    m_EmbeddedView->y() - 8 - descriptionHeight, width, descriptionHeight);
    setMinFrameSize(minFrameSizeForDescriptionHeight(descriptionHeight));
    ActivityLogger::WriteNSStringToLog("QzOutOfPaperEventViewController - description %@ x %@ -> %@ x %@",
                                       {before.width(), before.height(), width, descriptionHeight});
}
