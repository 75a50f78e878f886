// The alert window: list, explanation and OK in a grid-bag column.
#include "WZTUniversalAlertWindowController.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

#include "WZTUniversalTexts.h"
#include "common-lib/WZTGridBagLayout.h"
#include "common-lib/WZTMonitor.h"
#include "common-lib/WZTWidgetLocalization.h"
#include "platform/foundation/Bundle.h"

// Lists error titles in a window of its own and shows the explanation of the selected one.
// updateAlert() stores titles and explanations in two parallel vectors and refills the list; the
// row number alone links a title to its text. show() refills from the same vectors, selects the
// first row and brings the window forward. A row picked by the user arrives through
// currentRowChanged, while Move events arrive through an event filter and decide whether the
// window is centred again or keeps its place.
WZTUniversalAlertWindowController::WZTUniversalAlertWindowController(const std::shared_ptr<WZTInfo>& config,
                                                                     std::shared_ptr<platform::Bundle> bundle)
    : substitutions_(config ? config->infoNamed("Substitutions") : nullptr), bundle_(std::move(bundle)) {
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setObjectName("StatusAlert");
    errorConditionsTitle_ = new QLabel(QString::fromStdString(WZTUniversalLocalized(bundle_, "ErrorConditionsTitle")));
    errorConditionsTitle_->setObjectName("errorConditionsTitle");
    errorsTableView_ = new QListWidget;
    errorsTableView_->setObjectName("errorsTableView");
    errorsTableView_->setAccessibleName(QString::fromStdString(WZTUniversalLocalized(bundle_, "ErrorConditionsTitle")));
    explanationTitle_ = new QLabel(QString::fromStdString(WZTUniversalLocalized(bundle_, "ExplanationTitle")));
    explanationTitle_->setObjectName("explanationTitle");
    errorsExplanationTextView_ = new QTextBrowser;
    errorsExplanationTextView_->setObjectName("errorsExplanationTextView");
    errorsExplanationTextView_->setOpenLinks(false);
    okButton_ = new QPushButton(QString::fromStdString(WZTUniversalLocalized(bundle_, "OKButtonTitle")));
    okButton_->setObjectName("okButton");
    QObject::connect(okButton_, &QPushButton::clicked, this, [this] { hide(); });
    QObject::connect(errorsTableView_, &QListWidget::currentRowChanged, this,
                     [this](int) { showExplanationOfSelectedRow(); });
    layOut();
    errorsExplanationTextView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    windowIsMoved_ = false;
    window_->installEventFilter(this);
}

WZTUniversalAlertWindowController::~WZTUniversalAlertWindowController() {
    // window_ is a QPointer, so it reads null if the window was already deleted elsewhere. The
    // filter goes first, so that events sent while the window is torn down don't reach this
    // half-destroyed object.
    if (window_) {
        window_->removeEventFilter(this);
        delete window_.data();
    }
}

void WZTUniversalAlertWindowController::layOut() {
    auto* layout = new WZTGridBagLayout(window_);
    WZTGridBagConstraints c = WZTGridBagConstraints::constraints();
    c.fill = kWZTGridBagFillHorizontal;
    c.anchor = kWZTGridBagAnchorWest;
    c.insets = {20, 20, 10, 10};
    layout->setConstraints(errorConditionsTitle_, c);
    c = c.clone();
    c.gridy = 1;
    c.fill = kWZTGridBagFillNone;
    c.insets = {20, 20, 0, 10};
    com_qz_ch_setPreferredLayoutSize(errorsTableView_, QSize(360, 110));
    layout->setConstraints(errorsTableView_, c);
    c = c.clone();
    c.gridy = 2;
    c.fill = kWZTGridBagFillHorizontal;
    layout->setConstraints(explanationTitle_, c);
    c = c.clone();
    c.gridy = 3;
    c.fill = kWZTGridBagFillNone;
    com_qz_ch_setPreferredLayoutSize(errorsExplanationTextView_, QSize(360, 120));
    layout->setConstraints(errorsExplanationTextView_, c);
    c = c.clone();
    c.gridy = 4;
    c.insets = {20, 20, 10, 20};
    c.anchor = kWZTGridBagAnchorEast;
    c.weighty = 1;
    layout->setConstraints(okButton_, c);
    // Localization comes before measuring, so that the preferred size below is taken from the
    // final texts.
    if (bundle_) localizeWithBundle(window_, *bundle_);
    window_->resize(layout->preferredLayoutSize());
    layout->pack();
}

void WZTUniversalAlertWindowController::reloadList() {
    // clear() and addItem() can change the current row and so emit currentRowChanged in the middle
    // of a refill. With the signals blocked, the explanation isn't refreshed here; callers do that
    // themselves once a row is chosen.
    QSignalBlocker block(errorsTableView_);
    errorsTableView_->clear();
    for (const auto& m : messages_) errorsTableView_->addItem(QString::fromStdString(m));
}

void WZTUniversalAlertWindowController::show() {
    reloadList();
    errorsTableView_->clearSelection();
    errorsTableView_->setCurrentRow(errorsTableView_->count() > 0 ? 0 : -1);
    // With an empty list the row stays -1 and no signal fires, so this call is what blanks the old
    // explanation.
    showExplanationOfSelectedRow();
    bringToFront();
}

void WZTUniversalAlertWindowController::hide() {
    if (window_) window_->close();
    attentionRequested_ = false;
}

void WZTUniversalAlertWindowController::updateAlert(const std::vector<std::string>& titles,
                                                    const std::vector<std::string>& explanations) {
    // The row must be read before reloadList(), which loses it. It is kept by index, not by title:
    // with row 2 selected and an update to two titles, 2 < 2 fails and row 0 is selected instead.
    const int selected = errorsTableView_->currentRow();
    messages_ = titles;
    explanations_ = explanations;
    reloadList();
    {
        QSignalBlocker block(errorsTableView_);
        if (selected >= 0 && selected < errorsTableView_->count()) errorsTableView_->setCurrentRow(selected);
    }
    if (errorsTableView_->currentRow() < 0 && errorsTableView_->count() > 0) errorsTableView_->setCurrentRow(0);
    showExplanationOfSelectedRow();
}

std::string WZTUniversalAlertWindowController::substituted(const std::string& explanation) const {
    std::string text = explanation;
    if (!substitutions_) return text;
    // Each entry replaces one occurrence at most. An entry named N looks for "$N$" and puts in the
    // localized text of its value. Entries run in turn over the changed text, so a later one can
    // also match inside text inserted by an earlier one.
    for (const auto& s : substitutions_->allInfos()) {
        const std::string token = "$" + s->name() + "$";
        const std::size_t at = text.find(token);
        if (at == std::string::npos) continue;
        text.replace(at, token.size(), WZTUniversalLocalized(bundle_, s->stringValue().value_or(std::string())));
    }
    return text;
}

void WZTUniversalAlertWindowController::showExplanationOfSelectedRow() {
    // Row -1 (no selection) or a row past the end of explanations_ gives an empty text, so the two
    // vectors may differ in length.
    const int row = errorsTableView_->currentRow();
    const std::string explanation =
        row >= 0 && static_cast<std::size_t>(row) < explanations_.size() ? explanations_[static_cast<std::size_t>(row)] : std::string();
    errorsExplanationTextView_->setPlainText(QString::fromStdString(substituted(explanation)));
}

void WZTUniversalAlertWindowController::windowDidMove() {
    // Only a move of the visible, active window outside bringToFront() counts as the user's. Once
    // set, the flag stays set, and the window is not centred any more.
    if (!placing_ && window_ && window_->isVisible() && window_->isActiveWindow()) windowIsMoved_ = true;
}

bool WZTUniversalAlertWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Move) windowDidMove();
    // The event is only observed: the base result is passed on, so the window still handles its
    // own move.
    return QObject::eventFilter(watched, event);
}

void WZTUniversalAlertWindowController::bringToFront() {
    // The geometry is taken before show(), because the window system may place the window anew
    // when it appears; a moved window is then put back exactly here.
    const QRect frame = window_->geometry();
    const bool moved = windowIsMoved_;
    placing_ = true;
    window_->show();
    if (moved) {
        window_->setGeometry(frame);
    } else {
        QWidget* monitorWindow = universalMonitor_ && universalMonitor_->view() ? universalMonitor_->view()->window() : nullptr;
        if (monitorWindow && monitorWindow != window_) {
            const QRect m = monitorWindow->frameGeometry();
            const QSize size = window_->frameGeometry().size();
            // Half the difference in size is added to the monitor window's corner: at x 100 and
            // width 800, an alert 400 wide goes to 100 + 200 = 300. A larger alert gets a negative
            // offset and overhangs evenly on both sides.
            window_->move(m.x() + (m.width() - size.width()) / 2, m.y() + (m.height() - size.height()) / 2);
        }
    }
    placing_ = false;
    window_->raise();
    window_->activateWindow();
    QApplication::alert(window_, 0);
    attentionRequested_ = true;
}
