/*
 * Shows a busy bar with a title and an optional button as a sheet on a window. The constructor
 * builds the panel with the button hidden, and setButtonTitle reveals it. The sheet ends through
 * the button, which has its own return code, or through endSheet with the caller's code. shown_
 * follows the sheet, so a second begin is refused while one is up.
 */
#include "common-lib/WZTProgressPanel.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/gui/Localization.h"
#include "platform/gui/SheetHost.h"

WZTProgressPanel::WZTProgressPanel(const QString& title) {
    panel_ = new QDialog;
    panel_->setObjectName("WZTProgressPanel");
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(20, 20, 20, 20);
    title_ = new QLabel(title, panel_);
    title_->setObjectName("title");
    auto* bar = new QProgressBar(panel_);
    // An empty range turns the bar into a moving busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMinimumWidth(320);
    layout->addWidget(title_);
    layout->addWidget(bar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    button_ = new QPushButton(panel_);
    button_->setObjectName("button");
    button_->hide();
    row->addWidget(button_);
    layout->addLayout(row);
    QObject::connect(button_, &QPushButton::clicked, panel_.data(),
                     [this] { panel_->done(kWZTProgressPanelButtonReturnCode); });
}

WZTProgressPanel::~WZTProgressPanel() {
    if (panel_) delete panel_.data();
}

void WZTProgressPanel::setTitle(const QString& title) { title_->setText(title); }

QString WZTProgressPanel::title() const { return title_->text(); }

void WZTProgressPanel::setButtonTitle(const QString& title) {
    button_->setText(platform::gui::withoutMnemonics(title));
    // An empty title hides the button again.
    button_->setVisible(!title.isEmpty());
}

bool WZTProgressPanel::beginSheetModalForWindow(QWidget* window, std::function<void(int)> handler) {
    auto* host = platform::gui::SheetHost::forWindow(window);
    if (!host || !panel_ || shown_) return false;
    panel_->adjustSize();
    shown_ = host->beginSheet(panel_, [this, handler](int code) {
        // Cleared before the handler runs, so the handler already sees the panel as ended.
        shown_ = false;
        if (handler) handler(code);
    });
    return shown_;
}

void WZTProgressPanel::endSheet(int returnCode) {
    if (!shown_ || !panel_) return;
    // The window may be showing a different sheet by now; only this panel's own sheet is ended.
    if (auto* host = platform::gui::SheetHost::forWindow(panel_->parentWidget()); host && host->attachedSheet() == panel_)
        host->endSheet(returnCode);
}
