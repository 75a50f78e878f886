/*
 * Fills a text browser with a document from the bundle while the page's view is being built. The
 * base class's initWithDescription calls loadView, which creates the browser and then has
 * awakeFromNib load the text.
 */
#include "PageInformation.h"

#include <QFile>
#include <QVBoxLayout>

#include "Journal.h"
#include "platform/foundation/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(PageInformation, "Page");

namespace {
constexpr qint64 kMaximumDocumentSize = 4 * 1024 * 1024;
}

bool PageInformation::initWithDescription(const platform::Dictionary& description) {
    // The file name must be stored before the base call below, which already loads the document.
    if (const platform::Value* name = description.find(kPageRTFFileNameKey))
        rtfFileName_ = QString::fromStdString(name->stringOr());
    return Page::initWithDescription(description);
}

QWidget* PageInformation::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QString::fromUtf8(nibName().data(), qsizetype(nibName().size())));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    rtfView_ = new QTextBrowser(view);
    rtfView_->setOpenExternalLinks(false);
    rtfView_->setOpenLinks(false);
    layout->addWidget(rtfView_);
    awakeFromNib();
    return view;
}

void PageInformation::awakeFromNib() {
    // The resource name with its extension: the name without it, the extension as the type.
    const qsizetype dot = rtfFileName_.lastIndexOf(QLatin1Char('.'));
    // Splits at the last dot: "a.b.html" gives "a.b" and "html". A name whose only dot comes first
    // stays whole, with an empty type.
    const QString name = dot > 0 ? rtfFileName_.left(dot) : rtfFileName_;
    const QString type = dot > 0 ? rtfFileName_.mid(dot + 1) : QString();
    std::string path;
    if (mainBundle() && !rtfFileName_.isEmpty())
        path = mainBundle()->resourcePath(name.toStdString(), type.toStdString());
    QFile file(QString::fromStdString(path));
    if (path.empty() || file.size() > kMaximumDocumentSize || !file.open(QIODevice::ReadOnly)) {
        journal::log(QStringLiteral("*** Failed to read %1").arg(path.empty() ? rtfFileName_ : QString::fromStdString(path)));
        return;
    }
    // The read has the same limit as the size check, so a file that grows in between is cut off
    // there.
    rtfView_->setHtml(QString::fromUtf8(file.read(kMaximumDocumentSize)));
}
