// Alert panels: message, informative text or accessory, buttons with key equivalents.
#include "platform/gui/Alert.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/gui/Images.h"
#include "platform/gui/Localization.h"
#include "platform/gui/SheetHost.h"

namespace platform::gui {

// Builds an alert dialog and reports the code of the button chosen, either from a nested modal
// loop or through a sheet handler. Alert fills the panel's labels, button row and key list; the
// panel turns Return and Escape into clicks on the buttons registered for them. A click carries
// its button's code to buttonChosen, which ends the attached sheet through SheetHost or else
// finishes the dialog so that runModal returns the code. asSheet_ selects between the two ways and
// is set before the panel is shown.
class Alert::Panel final : public QDialog {
public:
    Panel() {
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        icon_ = new QLabel(this);
        icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        message_ = new QLabel(this);
        message_->setWordWrap(true);
        message_->setTextFormat(Qt::PlainText);
        QFont bold = message_->font();
        bold.setBold(true);
        message_->setFont(bold);
        informative_ = new QLabel(this);
        informative_->setWordWrap(true);
        informative_->setTextFormat(Qt::PlainText);
        buttonRow_ = new QHBoxLayout;
        buttonRow_->addStretch(1);
        text_ = new QVBoxLayout;
        text_->addWidget(message_);
        text_->addWidget(informative_);
        auto* top = new QHBoxLayout;
        top->addWidget(icon_, 0, Qt::AlignTop);
        top->addLayout(text_, 1);
        auto* outer = new QVBoxLayout(this);
        outer->addLayout(top);
        outer->addLayout(buttonRow_);
        setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    }

    QLabel* icon_;
    QLabel* message_;
    QLabel* informative_;
    QVBoxLayout* text_;
    QHBoxLayout* buttonRow_;
    QPointer<QWidget> accessory_;
    std::vector<std::pair<QPushButton*, std::string>> keys_;

protected:
    // Looks the key up in keys_ and clicks the enabled button holding it, so a key press takes the
    // same path as the mouse. Keypad Enter arrives with KeypadModifier, which is why that modifier
    // is let through; Shift+Return matches nothing.
    void keyPressEvent(QKeyEvent* event) override {
        std::string_view key;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) key = kReturnKeyEquivalent;
        if (event->key() == Qt::Key_Escape) key = kEscapeKeyEquivalent;
        const auto mods = event->modifiers();
        if (!key.empty() && (mods == Qt::NoModifier || mods == Qt::KeypadModifier)) {
            for (auto& [button, k] : keys_) {
                if (k == key && button->isEnabled()) {
                    button->click();
                    event->accept();
                    return;
                }
            }
        }
        // Never QDialog's own: Escape must not reject and Return must not pick a default of Qt's.
        event->ignore();
    }
    // A close request from the window system carries no button code, so it is refused and the
    // panel stays up.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

Alert::Alert() : panel_(new Panel) { setAlertStyle(AlertStyle::Warning); }

Alert::~Alert() { delete panel_.data(); }

// Adds the buttons in the order default, alternate, other, so the default one is rightmost and
// gets Return as the first added. An empty default title becomes OK, while an empty alternate or
// other title adds no button.
std::unique_ptr<Alert> Alert::alertWithMessageText(const QString& message, const QString& defaultButton,
                                                   const QString& alternateButton, const QString& otherButton,
                                                   const QString& informativeText) {
    auto alert = std::make_unique<Alert>();
    alert->setMessageText(message);
    alert->setInformativeText(informativeText);
    alert->addButtonWithCode(defaultButton.isEmpty() ? QStringLiteral("OK") : defaultButton, kAlertDefaultReturn);
    if (!alternateButton.isEmpty()) alert->addButtonWithCode(alternateButton, kAlertAlternateReturn);
    if (!otherButton.isEmpty()) alert->addButtonWithCode(otherButton, kAlertOtherReturn);
    return alert;
}

void Alert::setMessageText(const QString& text) { panel_->message_->setText(text); }
QString Alert::messageText() const { return panel_->message_->text(); }

void Alert::setInformativeText(const QString& text) {
    panel_->informative_->setText(text);
    // An accessory takes the place of this text; the string is still stored and shows again when
    // the accessory is removed.
    panel_->informative_->setVisible(!panel_->accessory_ && !text.isEmpty());
}
QString Alert::informativeText() const { return panel_->informative_->text(); }

void Alert::setAlertStyle(AlertStyle style) {
    style_ = style;
    int extent = panel_->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, panel_);
    panel_->icon_->setPixmap(Images::alertIcon(style).pixmap(extent, extent));
}

void Alert::setAccessoryView(QWidget* view) {
    // Setting the current view again must stop here, or the delete below would destroy the view
    // about to be installed.
    if (panel_->accessory_ == view) return;
    delete panel_->accessory_.data();
    panel_->accessory_ = view;
    if (view) {
        view->setParent(panel_);
        panel_->text_->addWidget(view);
        view->show();
    }
    panel_->informative_->setVisible(!view && !panel_->informative_->text().isEmpty());
}
QWidget* Alert::accessoryView() const { return panel_->accessory_.data(); }

QPushButton* Alert::addButton(const QString& title) {
    // The code follows from the number of buttons already present: the third button gets
    // kAlertFirstButtonReturn + 2.
    return addButtonWithCode(title, kAlertFirstButtonReturn + static_cast<int>(buttons_.size()));
}

QPushButton* Alert::addButtonWithCode(const QString& title, int code) {
    auto* button = new QPushButton(withoutMnemonics(title), panel_);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and focus would then
    // move the default look away from the Return button.
    button->setAutoDefault(false);
    button->setDefault(false);
    // Right to left in the order added: the first at the right.
    panel_->buttonRow_->insertWidget(1, button);
    QObject::connect(button, &QPushButton::clicked, panel_, [this, code] { buttonChosen(code); });
    bool first = buttons_.empty();
    buttons_.push_back(button);
    codes_.push_back(code);
    if (first) setKeyEquivalent(button, kReturnKeyEquivalent);
    // A first button titled Cancel gets Return from the line above and trades it for Escape here,
    // since a button holds one key.
    if (title == QLatin1String("Cancel")) setKeyEquivalent(button, kEscapeKeyEquivalent);
    return button;
}

void Alert::setKeyEquivalent(QPushButton* button, std::string_view key) {
    auto& keys = panel_->keys_;
    // Keeps the pairing one to one: the button loses its former key and the key its former button.
    // An empty key only clears the button's entry.
    std::erase_if(keys, [&](const auto& entry) { return entry.first == button || (!key.empty() && entry.second == key); });
    if (!key.empty() && button) keys.emplace_back(button, std::string(key));
    // The Return button looks like the default one.
    for (auto* b : buttons_) {
        bool isDefault = false;
        for (auto& [kb, k] : keys) isDefault = isDefault || (kb == b && k == kReturnKeyEquivalent);
        b->setDefault(isDefault);
    }
}

void Alert::buttonChosen(int code) {
    if (asSheet_) {
        if (auto* host = SheetHost::forWindow(panel_->parentWidget())) {
            if (host->attachedSheet() == panel_) {
                host->endSheet(code);
                return;
            }
        }
    }
    panel_->done(code);
}

int Alert::runModal() {
    asSheet_ = false;
    panel_->setWindowModality(Qt::ApplicationModal);
    panel_->adjustSize();
    return panel_->exec();
}

bool Alert::beginSheetModalForWindow(QWidget* window, std::function<void(int)> handler) {
    auto* host = SheetHost::forWindow(window);
    if (!host || host->hasAttachedSheet()) return false;
    // Set only once the checks have passed, so a refusal above leaves the alert as it was. The
    // handler below captures this, so the alert must live until it has run.
    asSheet_ = true;
    panel_->adjustSize();
    // Held as a plain widget: the sheet may end while the window is taking the panel down, when
    // it is no Panel any more and only its QWidget part may be touched.
    QPointer<QWidget> sheet(panel_.data());
    return host->beginSheet(panel_, [this, sheet, handler = std::move(handler)](int code) {
        asSheet_ = false;
        // Back to no parent, so the window going away later does not take the panel with it.
        if (sheet) sheet->setParent(nullptr, sheet->windowFlags());
        // Runs last, when the panel is detached and asSheet_ is reset, so the handler may show the
        // same alert again.
        if (handler) handler(code);
    });
}

QDialog* Alert::panel() const { return panel_.data(); }

}  // namespace platform::gui
