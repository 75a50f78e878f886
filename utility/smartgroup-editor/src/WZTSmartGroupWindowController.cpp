/*
 * Edits one smart group in a dialog that serves as a sheet or as an application-modal window.
 * updateWithSmartGroup loads the name, the match style and copies of the rules into the editor's
 * own state, then draws them, so the group itself stays untouched. The rows report inserts,
 * removals and value changes through the notification centre; the handlers change the rule list
 * first, then the rules view, the tab order and the window's height. The rule list and the view's
 * rows must keep the same order. OK posts a finish notice while that state can still be read, then
 * ends the window.
 */
#include "utility/smartgroup-editor/WZTSmartGroupWindowController.h"

#include <algorithm>
#include <functional>

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTTextFormatter.h"
#include "platform/gui/Geometry.h"
#include "platform/gui/Localization.h"
#include "platform/gui/SheetHost.h"
#include "utility/smartgroup-editor/WZTSmartGroupEditorConstants.h"
#include "utility/smartgroup-editor/WZTSmartGroupRuleControl.h"
#include "utility/smartgroup-editor/WZTSmartGroupRulesView.h"
#include "utility/views/WZTUtilityResources.h"

// The window itself: lays its controls out again whenever its height changes.
class WZTSmartGroupWindowController::Window final : public QDialog {
public:
    explicit Window(std::function<void()> resized) : resized_(std::move(resized)) {}

protected:
    // Qt holds back the resize event of a hidden window until it is shown, so code that resizes
    // the window beforehand calls layoutControls itself.
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        if (resized_) resized_();
    }

private:
    std::function<void()> resized_;
};

namespace {

// Sizes of the window (points); the design's frames count from the bottom-left.
constexpr int kWindowWidth = 650;
constexpr int kWindowHeight = 210;
constexpr int kScrollX = 20;
constexpr int kScrollBottom = 60;  // from the window's bottom edge
constexpr int kScrollWidth = 610;
constexpr int kScrollHeight = 32;
constexpr double kWindowDesignX = 380;
constexpr double kWindowDesignY = 519;

QString text(std::string_view key) { return QString::fromStdString(utility::localizedString(key)); }

// The name field's formatter: at most 256 characters, any character but the line end.
class NameFormatter final : public WZTTextFormatter {
public:
    explicit NameFormatter(QObject* parent) : WZTTextFormatter(WZTSmartGroupWindowController::kMaximumNameLength, {}, parent) {}

    State validate(QString& input, int& pos) const override {
        if (input.contains(QLatin1Char('\n'))) return Invalid;
        return WZTTextFormatter::validate(input, pos);
    }
    // Line ends go before the base class applies the length limit, so they take no room from the
    // characters that stay.
    void fixup(QString& input) const override {
        input.remove(QLatin1Char('\n'));
        WZTTextFormatter::fixup(input);
    }
};

// The primary screen's area for windows; unbounded without a screen.
QRect visibleFrame() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    // The huge rectangle lets the clamping and the height test run unchanged without a screen: no
    // real number of rows reaches 1048576 points.
    return QRect(0, 0, 1 << 20, 1 << 20);
}

}  // namespace

WZTSmartGroupWindowController::WZTSmartGroupWindowController() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers accept any sender, because rows come and go while the editor lives. The insert
    // and remove handlers tell this editor's rows from another's by looking the rule up in rules_.
    insertObserver_ = center.addObserver(kWZTSmartGroupRuleWillInsertAfterRuleNotification, nullptr,
                                         [this](const platform::Notification& n) { insertSmartGroupRule(n); });
    removeObserver_ = center.addObserver(kWZTSmartGroupRuleWillRemoveNotification, nullptr,
                                         [this](const platform::Notification& n) { removeSmartGroupRule(n); });
    changeObserver_ = center.addObserver(kWZTSmartGroupRuleValueDidChangeNotification, nullptr,
                                         [this](const platform::Notification& n) { smartGroupRuleValueDidChange(n); });

    // The callback holds this, so the window must not outlive the editor; the destructor deletes
    // it. layoutControls also returns while window_ is still null.
    auto* window = new Window([this] { layoutControls(); });
    window_ = window;
    window->setObjectName(QStringLiteral("WZTSmartGroupWindowController"));
    window->setWindowTitle(text("WZTSmartGroupWindowTitle"));
    window->setFixedSize(kWindowWidth, kWindowHeight);

    auto* nameLabel = new QLabel(text("WZTSmartGroupNameLabel"), window);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameLabel->setGeometry(20, 20, 140, 22);
    nameField_ = new QLineEdit(window);
    nameField_->setObjectName(QStringLiteral("name"));
    nameField_->setGeometry(164, 20, 466, 22);
    nameField_->setValidator(new NameFormatter(nameField_));
    matchPopUp_ = new QComboBox(window);
    matchPopUp_->setObjectName(QStringLiteral("match"));
    matchPopUp_->setGeometry(20, 66, 300, 26);
    // The style is stored as a long long, and drawGroup looks it up with the same type, so
    // findData can match it.
    matchPopUp_->addItem(text(kWZTRulesMatchStyleAll), QVariant::fromValue<long long>(kWZTSmartGroupMatchAll));
    matchPopUp_->addItem(text(kWZTRulesMatchStyleAny), QVariant::fromValue<long long>(kWZTSmartGroupMatchAny));
    cancelButton_ = new QPushButton(platform::gui::withoutMnemonics(text("WZTSmartGroupCancelButtonTitle")), window);
    cancelButton_->setObjectName(QStringLiteral("cancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and would take over Return when
    // focused. With this off, OK stays the default button even while Cancel has the focus.
    cancelButton_->setAutoDefault(false);
    okButton_ = new QPushButton(platform::gui::withoutMnemonics(text("WZTSmartGroupOKButtonTitle")), window);
    okButton_->setObjectName(QStringLiteral("ok"));
    // Return is OK's key.
    okButton_->setAutoDefault(false);
    okButton_->setDefault(true);

    // The scroll view around the rules, made once.
    scrollView_ = new QScrollArea(window);
    scrollView_->setObjectName(QStringLiteral("rulesScrollView"));
    scrollView_->setFrameShape(QFrame::Box);
    scrollView_->setFrameShadow(QFrame::Plain);
    scrollView_->setLineWidth(1);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->verticalScrollBar()->setSingleStep(WZTSmartGroupRuleControl::kRowHeight);
    // The rules view sets its own size as rows come and go. The scroll area must not stretch it,
    // since adjustWindowFrame reads the view's height to size the window.
    scrollView_->setWidgetResizable(false);
    rulesView_ = new WZTSmartGroupRulesView;
    // setWidget takes ownership, so the rules view goes with the window.
    scrollView_->setWidget(rulesView_);
    scrollView_->setGeometry(kScrollX, kWindowHeight - kScrollBottom - kScrollHeight, kScrollWidth, kScrollHeight);

    QObject::connect(okButton_, &QPushButton::clicked, window, [this] { ok(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, window, [this] { cancel(); });
    // activated comes from the user's choice alone, so setCurrentIndex in drawGroup does not run
    // this handler.
    QObject::connect(matchPopUp_, &QComboBox::activated, window, [this] { changeMatchRules(); });
    // Every change of the name's text: the name is taken from the field, then OK validated.
    QObject::connect(nameField_, &QLineEdit::textEdited, window, [this] {
        changeSmartGroupName();
        validateOK();
    });
    QObject::connect(nameField_, &QLineEdit::editingFinished, window, [this] { changeSmartGroupName(); });

    // Leaves the editor ready for a new group even if the caller shows it without loading one.
    updateWithSmartGroup(nullptr);
}

WZTSmartGroupWindowController::~WZTSmartGroupWindowController() {
    // The observers go first, so no notice can reach the editor while its window is being taken
    // down.
    insertObserver_.reset();
    removeObserver_.reset();
    changeObserver_.reset();
    if (window_) {
        // A sheet still up ends first, so its host lets go of the window.
        if (QWidget* parent = window_->parentWidget())
            if (auto* host = platform::gui::SheetHost::forWindow(parent); host && host->attachedSheet() == window_)
                host->closeAttachedSheet();
        delete window_.data();
    }
}

// Starts an edit from scratch, whatever the last one left: the size returns to 650 by 210 before
// the rows are drawn. The window and the scroll view must be reset together, because
// adjustWindowFrame works from the difference of their heights. A null group means a new one, with
// the default name and one empty rule.
void WZTSmartGroupWindowController::updateWithSmartGroup(const std::shared_ptr<WZTSmartGroup>& group) {
    if (!window_) return;
    nameField_->setFocus(Qt::OtherFocusReason);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    okButton_->setEnabled(false);
    // The design's window frame, on this screen; kept on the screen where it is too small.
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect frame = platform::gui::rectFromDesignFrame({kWindowDesignX, kWindowDesignY}, {kWindowWidth, kWindowHeight},
                                                     screen ? screen->geometry().height() : kWindowHeight);
    const QRect visible = visibleFrame();
    // QRect::right() is left + width - 1, hence the + 1. The outer max wins when the window is
    // wider than the screen: with 600 points from 0, min(380, 599 + 1 - 650) is -50 and max(0,
    // -50) puts the left edge at 0.
    frame.moveLeft(std::max(visible.left(), std::min(frame.left(), visible.right() + 1 - frame.width())));
    frame.moveTop(std::max(visible.top(), std::min(frame.top(), visible.bottom() + 1 - frame.height())));
    window_->setFixedSize(frame.size());
    window_->setGeometry(frame);
    scrollView_->resize(kScrollWidth, kScrollHeight);
    layoutControls();

    rulesView_->reset();
    groupToEdit_.reset();
    if (group) {
        name_ = group->name();
        rules_.clear();
        for (const auto& rule : group->rules()) {
            if (!rule) continue;
            // Copies let the rows change rules freely and give rulesCanBeApplied an unchanged
            // original to compare with. Empty entries of the group are skipped, so the later code
            // may dereference each rule.
            auto copy = std::make_shared<WZTSmartGroupRule>(rule->property(), rule->criterion(), rule->valueType());
            copy->setValue(rule->value());
            rules_.push_back(std::move(copy));
        }
        matchStyle_ = group->matchStyle();
        groupToEdit_ = group;
    } else {
        name_ = utility::localizedString("kSmartGroupDefaultName");
        rules_ = {std::make_shared<WZTSmartGroupRule>()};
        matchStyle_ = kWZTSmartGroupMatchAll;
    }
    drawGroup();
    recalculateKeyViewLoop();
}

void WZTSmartGroupWindowController::drawGroup() {
    QString name = QString::fromStdString(name_);
    int pos = 0;
    // setText bypasses the validator, so a stored name that the field would refuse is repaired
    // first. Only the shown text changes here; name_ keeps the stored name until the field reports
    // an edit or the end of editing.
    if (nameField_->validator()->validate(name, pos) == QValidator::Invalid) nameField_->validator()->fixup(name);
    nameField_->setText(name);
    matchPopUp_->setCurrentIndex(matchPopUp_->findData(QVariant::fromValue<long long>(matchStyle_)));
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        rulesView_->insertSmartGroupRule(rules_[i], i);
        // Run after each row, so the window grows by one row at a time and stops at the last
        // height that fits the screen.
        adjustWindowFrame();
    }
    rulesView_->update();
}

void WZTSmartGroupWindowController::adjustWindowFrame() {
    if (!window_) return;
    const QRect visible = visibleFrame();
    QRect frame = window_->geometry();
    const int rulesHeight = rulesView_->height();
    // Swaps the scroll view's old height for the rows plus its one-point border at top and bottom.
    // From one row to two: 210 - 32 + 60 + 2 = 240.
    const int height = frame.height() - scrollView_->height() + rulesHeight + 2;
    if (height > visible.height()) {
        // The rows scroll; the window only comes back up onto the screen.
        scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (frame.bottom() > visible.bottom()) {
            frame.moveBottom(visible.bottom());
            window_->setGeometry(frame);
        }
        return;
    }
    scrollView_->resize(kScrollWidth, rulesHeight + 2);
    // The top edge stays; the bottom does not go below the screen's.
    frame.setHeight(height);
    if (frame.bottom() > visible.bottom()) frame.moveBottom(visible.bottom());
    window_->setFixedSize(frame.size());
    window_->setGeometry(frame);
    // Called directly because a hidden window gets no resize event yet.
    layoutControls();
}

void WZTSmartGroupWindowController::layoutControls() {
    if (!window_) return;
    const int height = window_->height();
    // Everything here hangs from the bottom edge. At height 210 with one row the scroll view's top
    // is 210 - 60 - 32 = 118 and the buttons' is 164, which leaves 16 points below them. OK ends
    // at 540 + 90 = 630, level with the scroll view's right edge.
    scrollView_->move(kScrollX, height - kScrollBottom - scrollView_->height());
    cancelButton_->setGeometry(444, height - 46, 90, 30);
    okButton_->setGeometry(540, height - 46, 90, 30);
}

// Rebuilds the whole chain from the name field through the rows to OK. It must run after a row is
// inserted or removed, since Qt would otherwise place a new row by creation order, not by
// position.
void WZTSmartGroupWindowController::recalculateKeyViewLoop() {
    QWidget* previous = nameField_;
    auto chain = [&previous](QWidget* next) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    chain(matchPopUp_);
    for (WZTSmartGroupRuleControl* row : rulesView_->controls()) {
        chain(row->propertyPopUp());
        chain(row->criterionPopUp());
        chain(row->shownValueControl());
        chain(row->removeButton());
        chain(row->insertButton());
    }
    chain(cancelButton_);
    chain(okButton_);
}

// Applicable rules are needed in both cases; a new group needs nothing more. When editing, rules
// are compared by value and position, so undoing a change by hand makes the result false again.
bool WZTSmartGroupWindowController::rulesCanBeApplied() const {
    for (const auto& rule : rules_)
        if (!rule->canBeApplied()) return false;
    if (!groupToEdit_) return true;
    // Something must differ from the group being changed.
    if (name_ != groupToEdit_->name() || matchStyle_ != groupToEdit_->matchStyle()) return true;
    const WZTSmartGroupRules& theirs = groupToEdit_->rules();
    if (theirs.size() != rules_.size()) return true;
    for (std::size_t i = 0; i < rules_.size(); ++i)
        if (!theirs[i] || !(*theirs[i] == *rules_[i])) return true;
    return false;
}

void WZTSmartGroupWindowController::validateOK() {
    // The name is tested here, from the field's text, because spaces alone count as no name.
    okButton_->setEnabled(rulesCanBeApplied() && !nameField_->text().trimmed().isEmpty());
}

std::string WZTSmartGroupWindowController::smartGroupName() const {
    return QString::fromStdString(name_).trimmed().toStdString();
}

void WZTSmartGroupWindowController::changeSmartGroupName() { name_ = nameField_->text().toStdString(); }

void WZTSmartGroupWindowController::changeMatchRules() {
    const int index = matchPopUp_->currentIndex();
    if (index < 0) return;
    const long long style = matchPopUp_->itemData(index).toLongLong();
    if (style == matchStyle_) return;
    matchStyle_ = style;
    validateOK();
}

void WZTSmartGroupWindowController::insertSmartGroupRule(const platform::Notification& notification) {
    if (!window_ || !notification.object) return;
    auto it = std::find_if(rules_.begin(), rules_.end(),
                           [&](const auto& rule) { return rule.get() == notification.object.get(); });
    // Another editor's row.
    if (it == rules_.end()) return;
    // The new rule goes right below the row whose plus was pressed: for row 0 of three it gets
    // index 1, and the old rows 1 and 2 become 2 and 3. The list and the view take the same index.
    const std::size_t index = static_cast<std::size_t>(it - rules_.begin()) + 1;
    auto rule = std::make_shared<WZTSmartGroupRule>();
    rules_.insert(rules_.begin() + static_cast<long>(index), rule);
    rulesView_->insertSmartGroupRule(rule, index);
    recalculateKeyViewLoop();
    adjustWindowFrame();
    // The new rule has no text yet.
    okButton_->setEnabled(false);
}

void WZTSmartGroupWindowController::removeSmartGroupRule(const platform::Notification& notification) {
    // The last rule is refused here as well as by its disabled minus, because a notice can be
    // posted without a click.
    if (!window_ || rules_.size() <= 1 || !notification.object) return;
    auto it = std::find_if(rules_.begin(), rules_.end(),
                           [&](const auto& rule) { return rule.get() == notification.object.get(); });
    if (it != rules_.end()) {
        // Erasing invalidates the iterator, so the rule is held separately for the view, which
        // finds its row by this pointer.
        std::shared_ptr<WZTSmartGroupRule> rule = *it;
        rules_.erase(it);
        rulesView_->removeSmartGroupRule(rule);
        recalculateKeyViewLoop();
        adjustWindowFrame();
    }
    validateOK();
}

// The sender does not matter: validation reads this editor's own state, so another editor's change
// gives the same answer again.
void WZTSmartGroupWindowController::smartGroupRuleValueDidChange(const platform::Notification&) {
    if (window_) validateOK();
}

// Blocks in a nested event loop until end is called, unless the window is already up; then it is
// brought forward and the call returns at once.
void WZTSmartGroupWindowController::showWindow() {
    if (!window_) return;
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // Set at each showing because the same window may have served as a sheet, which is modal to
    // its parent alone.
    window_->setWindowModality(Qt::ApplicationModal);
    nameField_->setFocus(Qt::OtherFocusReason);
    window_->exec();
}

// Returns at once, unlike showWindow. Nothing happens if the window is already up or the parent
// has a sheet.
void WZTSmartGroupWindowController::showWindowModalForWindow(QWidget* window) {
    if (!window_ || !window || window_->isVisible()) return;
    platform::gui::SheetHost* host = platform::gui::SheetHost::forWindow(window);
    if (!host || host->hasAttachedSheet()) return;
    // The window comes back to the editor when the sheet ends, whoever ends it.
    QPointer<QDialog> dialog = window_;
    // The callback holds a QPointer and not this, so it does nothing once the dialog is gone.
    // Taking the dialog from its parent keeps it from being deleted along with that parent; the
    // flags are passed on because setParent replaces them.
    const bool begun = host->beginSheet(window_, [dialog](int) {
        if (dialog) dialog->setParent(nullptr, dialog->windowFlags() | Qt::Dialog);
    });
    if (begun) nameField_->setFocus(Qt::OtherFocusReason);
}

// A sheet must be ended through its host, which then runs the callback given to beginSheet.
// Without a host, done hides the dialog and makes exec return.
void WZTSmartGroupWindowController::end(int returnCode) {
    if (!window_) return;
    if (QWidget* parent = window_->parentWidget())
        if (auto* host = platform::gui::SheetHost::forWindow(parent); host && host->attachedSheet() == window_) {
            host->endSheet(returnCode);
            return;
        }
    // Closing stops the modal loop of showWindow.
    window_->done(returnCode);
}

// The notice goes out before the window ends and names this editor as sender, so an observer can
// pick out one editor and read its name, rules and match style.
void WZTSmartGroupWindowController::ok() {
    platform::NotificationCenter::defaultCenter().post(kWZTSmartGroupWindowDidFinishNotification, this);
    end(1);
}

void WZTSmartGroupWindowController::cancel() { end(0); }

void WZTSmartGroupWindowController::closeWindow() { end(1); }
