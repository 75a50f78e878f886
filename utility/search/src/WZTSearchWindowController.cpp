/*
 * Builds a small search dialog on first use, shows it as a free window or as a sheet, and reports
 * to the delegate how it ended. The buttons and closeWindow all go through closeWithCode. For a
 * sheet it asks the host to end it, and the host's callback reports the code; for a free window it
 * hides the dialog and reports directly. asSheet_ selects the route, and ending_ keeps the
 * dialog's own finished signal from reporting a second time.
 */
#include "utility/search/WZTSearchWindowController.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common-lib/WZTGridBagLayout.h"
#include "platform/gui/SheetHost.h"
#include "utility/views/WZTUtilityResources.h"

namespace {
QString text(std::string_view key) { return QString::fromStdString(utility::localizedString(key)); }
}  // namespace

WZTSearchWindowController::WZTSearchWindowController() = default;

WZTSearchWindowController::~WZTSearchWindowController() {
    delegate_ = nullptr;
    // A dialog with a parent is left for that parent to delete.
    if (window_ && !window_->parent()) delete window_.data();
}

// If a parent window has destroyed the dialog, window_ is null again and the next call builds a
// new one with an empty field.
QDialog* WZTSearchWindowController::window() {
    if (window_) return window_;
    window_ = new QDialog;
    window_->setObjectName(QStringLiteral("SearchWindow"));
    window_->setWindowTitle(text("SearchWindowTitle"));
    title_ = new QLabel(text("SearchFieldTitle"), window_);
    field_ = new QLineEdit(window_);
    field_->resize(200, field_->sizeHint().height());
    buttons_ = new QWidget(window_);
    cancelButton_ = new QPushButton(text("CancelButtonTitleKey"), buttons_);
    searchButton_ = new QPushButton(text("SearchButtonTitle"), buttons_);
    // Return in the text field presses this button.
    searchButton_->setDefault(true);
    QObject::connect(cancelButton_, &QPushButton::clicked, window_, [this] { cancel(); });
    QObject::connect(searchButton_, &QPushButton::clicked, window_, [this] { search(); });

    auto* content = new WZTGridBagLayout(window_);
    auto* row = new WZTGridBagLayout(buttons_);
    // Puts a view at column x, row y, across w columns. buttons_ at (0, 1) with w 2 lies below
    // both the title and the field.
    auto place = [](WZTGridBagLayout* layout, QWidget* view, int x, int y, int w, double wx, int fill, WZTEdgeInsets in) {
        WZTGridBagConstraints c;
        c.gridx = x;
        c.gridy = y;
        c.gridwidth = w;
        c.weightx = wx;
        c.anchor = kWZTGridBagAnchorEast;
        c.fill = fill;
        c.insets = in;
        layout->setConstraints(view, c);
    };
    place(content, title_, 0, 0, 1, 1.0, kWZTGridBagFillHorizontal, {20, 10, 20, 10});
    place(content, field_, 1, 0, 1, 0, kWZTGridBagFillHorizontal, {0, 20, 20, 10});
    place(content, buttons_, 0, 1, 2, 1.0, kWZTGridBagFillHorizontal, {0, 0, 6, 16});
    place(row, cancelButton_, 0, 0, 1, 1.0, kWZTGridBagFillNone, {20, 12, 4, 4});
    place(row, searchButton_, 1, 0, 1, 0, kWZTGridBagFillNone, {0, 20, 4, 4});
    // Uses the 200-point width given to field_ above, so that resize has to come first.
    com_qz_ch_setPreferredLayoutSize(field_, field_->size());
    // buttons_ is itself a cell of the outer grid, so its own row is packed before the outer
    // layout runs.
    row->pack();
    content->doLayout();
    content->pack();
    // Catches Escape and the title bar's close button on a free window. A sheet reports through
    // its host's callback instead.
    QObject::connect(window_, &QDialog::finished, window_, [this](int) {
        if (!asSheet_ && !ending_) ended(kClosedCode);
    });
    return window_;
}

void WZTSearchWindowController::showWindow() {
    asSheet_ = false;
    window()->show();
}

void WZTSearchWindowController::showWindowModalForWindow(QWidget* parentWindow) {
    // Checked before window() is called, so a refused request does not build the dialog.
    if (!parentWindow || (window_ && window_->isVisible())) return;
    auto* host = platform::gui::SheetHost::forWindow(parentWindow);
    if (!host || host->hasAttachedSheet()) return;
    QDialog* dialog = window();
    // Set before beginSheet so that the finished handler already sees a sheet, and taken back if
    // the host refuses.
    asSheet_ = true;
    if (!host->beginSheet(dialog, [this](int code) {
            // A sheet the window ended itself (closed, -1000) counts as closed.
            const int mine = code == kSearchCode || code == kCancelCode ? code : kClosedCode;
            // Cleared before the delegate is told, so a delegate that shows the window again from
            // its callback starts from a clean state.
            asSheet_ = false;
            ended(mine);
        }))
        asSheet_ = false;
}

void WZTSearchWindowController::closeWithCode(int code) {
    if (!window_) return;
    if (asSheet_) {
        if (auto* host = platform::gui::SheetHost::forWindow(window_->parentWidget())) {
            // Returns without calling ended(), since the sheet's callback does that; reporting
            // here too would tell the delegate twice.
            host->endSheet(code);
            return;
        }
    }
    // While this is set, the finished handler stays quiet, so the delegate hears the given code
    // and not kClosedCode as well.
    ending_ = true;
    window_->hide();
    ending_ = false;
    ended(code);
}

// The field's text is kept, so the delegate can read searchString() from its callback.
void WZTSearchWindowController::ended(int code) {
    if (window_) window_->hide();
    if (delegate_) delegate_->searchWindowController(*this, code);
}

std::string WZTSearchWindowController::searchString() const { return field_ ? field_->text().toStdString() : std::string(); }

void WZTSearchWindowController::setSearchString(const std::string& string) {
    // field_ is null until the dialog is built, so a string can be set before the window is first
    // shown.
    window();
    field_->setText(QString::fromStdString(string));
}
