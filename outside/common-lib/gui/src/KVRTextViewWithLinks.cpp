/*
 * A read-only, frameless rich text view that takes the height of its text instead of scrolling.
 * Qt's own link opening is switched off, so a clicked anchor goes through activateLink to
 * WZTOpenWebLink, which refuses everything but http and https.
 */
#include "common-lib/KVRTextViewWithLinks.h"

#include <QTextBlock>
#include <QTextDocument>

#include "common-lib/WZTWebLinkOpener.h"

KVRTextViewWithLinks::KVRTextViewWithLinks(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    connect(this, &QTextBrowser::anchorClicked, this, &KVRTextViewWithLinks::activateLink);
}

KVRTextViewWithLinks::~KVRTextViewWithLinks() = default;

void KVRTextViewWithLinks::activateLink(const QUrl& href) { WZTOpenWebLink(href); }

QStringList KVRTextViewWithLinks::links() const {
    QStringList found;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // A link whose formatting changes midway spans several fragments, so an address equal
            // to the last one found is not added again.
            if (format.isAnchor() && !format.anchorHref().isEmpty() &&
                (found.isEmpty() || found.back() != format.anchorHref()))
                found.append(format.anchorHref());
        }
    return found;
}

int KVRTextViewWithLinks::calculateTransparentButtons() {
    // The height depends on the wrap width, so the width is set first; a viewport without one
    // falls back to the widget's own.
    document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : width());
    const int height = int(document()->size().height() + 0.5) + frameWidth() * 2;
    setFixedHeight(height);
    return int(links().size());
}
