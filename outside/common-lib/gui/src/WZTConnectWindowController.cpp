/*
 * Wraps a progress panel as a sheet shown while connecting, with a button to abort. It sets the
 * texts and turns the panel's result code into a call of the abort handler; the rest is passed
 * straight to the panel.
 */
#include "common-lib/WZTConnectWindowController.h"

#include <QDialog>
#include <QPushButton>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTProgressPanel.h"

namespace {
QString text(std::string_view key, std::string_view fallback) {
    return QString::fromStdString(com_orvane_ch_localizedStringForKey(key, fallback, {"Interface", "Localizable"}));
}
}  // namespace

// An empty title is replaced by the localized connecting text here only; setTitle() passes an
// empty string on unchanged.
WZTConnectWindowController::WZTConnectWindowController(const QString& title)
    : panel_(std::make_unique<WZTProgressPanel>(
          title.isEmpty() ? text(kWZTConnectingToDeviceProgressTitle, "Connecting to the printer…") : title)) {
    panel_->setButtonTitle(text("WZTConnectAbortButtonTitle", "Stop"));
}

WZTConnectWindowController::~WZTConnectWindowController() = default;

bool WZTConnectWindowController::beginSheetModalForWindow(QWidget* window, std::function<void()> abortHandler) {
    // The handler is captured by value, so it outlives this call. It runs only for the abort code;
    // other codes end the sheet without a call, and an empty handler is allowed.
    return panel_->beginSheetModalForWindow(window, [abortHandler](int code) {
        if (code == kWZTConnectAbortedReturnCode && abortHandler) abortHandler();
    });
}

void WZTConnectWindowController::setTitle(const QString& title) { panel_->setTitle(title); }

QString WZTConnectWindowController::title() const { return panel_->title(); }

void WZTConnectWindowController::endSheet() { panel_->endSheet(0); }

bool WZTConnectWindowController::isShown() const { return panel_->isShown(); }

QDialog* WZTConnectWindowController::window() const { return panel_->panel(); }

QPushButton* WZTConnectWindowController::abortButton() const { return panel_->button(); }
