// Window-modal sheets attached to a top-level window.
#include "platform/gui/SheetHost.h"

#include <QDialog>
#include <QEvent>
#include <QWidget>

namespace platform::gui {

namespace {
constexpr const char* kHostProperty = "_orvane_sheet_host";
}

SheetHost* SheetHost::forWindow(QWidget* window) {
    if (!window) return nullptr;
    window = window->window();
    if (auto* host = window->property(kHostProperty).value<QObject*>()) return static_cast<SheetHost*>(host);
    auto* host = new SheetHost(window);
    window->setProperty(kHostProperty, QVariant::fromValue<QObject*>(host));
    return host;
}

SheetHost::SheetHost(QWidget* window) : QObject(window), window_(window) { window_->installEventFilter(this); }

SheetHost::~SheetHost() {
    // The window is going away: the caller still hears of its sheet once.
    if (sheet_ || handler_) endSheet(kSheetEndedByHost);
}

bool SheetHost::beginSheet(QDialog* dialog, Handler handler) {
    if (!dialog || hasAttachedSheet()) return false;
    sheet_ = dialog;
    handler_ = std::move(handler);
    if (dialog->parentWidget() != window_) dialog->setParent(window_, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    finished_ = connect(dialog, &QDialog::finished, this, [this](int result) {
        if (sheet_ == sender()) endSheet(result);
    });
    destroyed_ = connect(dialog, &QObject::destroyed, this, [this](QObject*) {
        disconnect(finished_);
        disconnect(destroyed_);
        sheet_ = nullptr;
        Handler h = std::move(handler_);
        handler_ = nullptr;
        if (h) h(kSheetEndedByHost);
    });
    dialog->adjustSize();
    place();
    dialog->show();
    dialog->raise();
    return true;
}

void SheetHost::place() {
    // Centred at the top of the window's content, where a sheet hangs.
    QRect frame = window_->geometry();
    QSize size = sheet_->size();
    // Client areas, so the sheet's top meets the window's whatever frames the platform adds.
    sheet_->setGeometry(frame.x() + (frame.width() - size.width()) / 2, frame.y(), size.width(), size.height());
}

bool SheetHost::hasAttachedSheet() const { return !sheet_.isNull(); }

QDialog* SheetHost::attachedSheet() const { return sheet_.data(); }

void SheetHost::endSheet(int returnCode) {
    if (!sheet_ && !handler_) return;
    QPointer<QDialog> dialog = sheet_;
    disconnect(finished_);
    disconnect(destroyed_);
    sheet_ = nullptr;
    Handler h = std::move(handler_);
    handler_ = nullptr;
    if (h) h(returnCode);
    if (dialog && dialog != sheet_) {
        dialog->hide();
        // Shown again later as a plain dialog, it must not keep blocking this window.
        dialog->setWindowModality(Qt::NonModal);
    }
}

void SheetHost::closeAttachedSheet() { endSheet(kSheetEndedByHost); }

bool SheetHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Close && hasAttachedSheet()) closeAttachedSheet();
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && hasAttachedSheet()) place();
    }
    return false;
}

}  // namespace platform::gui
