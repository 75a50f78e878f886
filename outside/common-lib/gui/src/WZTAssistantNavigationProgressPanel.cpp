/*
 * Shows a busy bar, a title and a cancel button in one row that stays hidden until start() and
 * hides again on stop(). The handler given to start() is kept until a click uses it or stop()
 * drops it, so one run calls it at most once.
 */
#include "common-lib/WZTAssistantNavigationProgressPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"

WZTAssistantNavigationProgressPanel::WZTAssistantNavigationProgressPanel(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), spinner_(new QProgressBar(this)),
      cancel_(new QPushButton(this)) {
    setObjectName("WZTAssistantNavigationProgressPanel");
    spinner_->setRange(0, 0);  // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setMaximumWidth(120);
    cancel_->setText(QString::fromStdString(com_orvane_ch_localizedStringForKey(kWZTCancelButtonTitle, "Cancel")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner_);
    layout->addWidget(title_, 1);
    layout->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelPressed(); });
    hide();
}

void WZTAssistantNavigationProgressPanel::start(const QString& title, std::function<void()> cancelHandler) {
    title_->setText(title);
    handler_ = std::move(cancelHandler);
    cancel_->setEnabled(true);
    running_ = true;
    show();
    raise();
}

void WZTAssistantNavigationProgressPanel::stop() {
    running_ = false;
    handler_ = nullptr;
    hide();
}

QString WZTAssistantNavigationProgressPanel::title() const { return title_->text(); }

void WZTAssistantNavigationProgressPanel::cancelPressed() {
    // The handler leaves the member before it is called, so it may call stop() or start() on this
    // panel without destroying the function being run. A click does not hide the panel; that is
    // left to stop().
    auto handler = std::move(handler_);
    handler_ = nullptr;
    cancel_->setEnabled(false);
    if (handler) handler();
}
