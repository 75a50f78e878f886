// KVRTextViewWithLinks: a read-only rich text whose links open in the browser.
#pragma once

#include <QTextBrowser>

// Contract: shows HTML or plain text; a click on a link opens it through WZTOpenWebLink
// (http and https only; anything else does nothing) and never navigates the view itself.
// calculateTransparentButtons sizes the view to its text at its current width. Main thread.
class KVRTextViewWithLinks : public QTextBrowser {
public:
    explicit KVRTextViewWithLinks(QWidget* parent = nullptr);
    ~KVRTextViewWithLinks() override;
    // Fits the height to the text; returns how many links the text holds.
    int calculateTransparentButtons();
    // The links in the text, in order.
    QStringList links() const;
    // What a click on href does (also the path a real click takes).
    void activateLink(const QUrl& href);
};
