/*
 * Shows a message in a dialog with an OK button, run as a sheet on a window. The text is set
 * first; beginSheetModalForWindow() then sizes the dialog to that text, bounded by the window's
 * height, and hands it to the sheet host together with the caller's completion handler.
 */
#include "common-lib/WZTInfoPanel.h"

#include <algorithm>

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "platform/gui/Localization.h"
#include "platform/gui/SheetHost.h"

namespace {
constexpr int kDefaultContentWidth = 400;
}

std::unique_ptr<WZTInfoPanel> WZTInfoPanel::infoPanel() { return std::unique_ptr<WZTInfoPanel>(new WZTInfoPanel); }

WZTInfoPanel::WZTInfoPanel() {
    panel_ = new QDialog;
    panel_->setObjectName("WZTInfoPanel");
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(20, 20, 20, 20);
    text_ = new KVRTextViewWithLinks(panel_);
    layout->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(
        platform::gui::withoutMnemonics(QString::fromStdString(com_orvane_ch_localizedStringForKey(kWZTOKButtonTitle, "OK"))),
        panel_);
    ok->setObjectName("ok");
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, panel_.data(), &QDialog::accept);
}

WZTInfoPanel::~WZTInfoPanel() {
    if (panel_) delete panel_.data();
}

void WZTInfoPanel::setText(const QString& html) {
    if (Qt::mightBeRichText(html))
        text_->setHtml(html);
    else
        text_->setPlainText(html);
}

// A negative width becomes zero, and zero makes layOut() use the default of 400.
void WZTInfoPanel::setPreferredMaxContentWidth(int width) { maxWidth_ = std::max(0, width); }

void WZTInfoPanel::layOut(QWidget* window) {
    const int width = maxWidth_ > 0 ? maxWidth_ : kDefaultContentWidth;
    // The text is laid out at the width the view will give it, so its height is the one shown.
    text_->setFixedWidth(width);
    text_->document()->setTextWidth(width - 2 * text_->frameWidth());
    const int textHeight = int(text_->document()->size().height() + 0.5) + 2 * text_->frameWidth();
    // A window 600 high allows 370 for the text; one 200 high would give 70, which is raised to
    // the floor of 80. Taller text is cut to the limit and scrolls. Without a window the text sets
    // its own limit.
    const int limit = window ? std::max(80, window->height() * 3 / 4 - 80) : textHeight;
    text_->setFixedHeight(std::min(textHeight, limit));
    if (textHeight > limit) text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    panel_->adjustSize();
}

bool WZTInfoPanel::beginSheetModalForWindow(QWidget* window, std::function<void(int)> completionHandler) {
    auto* host = platform::gui::SheetHost::forWindow(window);
    // Without a host or a dialog nothing is shown and the handler is not called, so the caller
    // learns of it from the result alone.
    if (!host || !panel_) return false;
    layOut(host->window());
    return host->beginSheet(panel_, [completionHandler](int code) {
        if (completionHandler) completionHandler(code);
    });
}
