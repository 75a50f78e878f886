/*
 * Builds one row of controls over a shared rule and keeps the two in step. Setting a rule pushes
 * its codes and text into the controls; a user's choice goes the other way, from the item's title
 * to a code, into the rule, and then out as a notice on the default centre. The property comes
 * first in both directions, because it decides which criteria and value types can be offered. A
 * choice equal to what the rule already holds posts nothing. The "+" and "-" buttons leave the
 * rule alone and only send it along with their notices.
 */
#include "utility/smartgroup-editor/WZTSmartGroupRuleControl.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/foundation/NotificationCenter.h"
#include "utility/smartgroup-editor/WZTSmartGroupEditorConstants.h"

namespace {

// A control's design frame (bottom-left in a row 30 points high) in Qt's top-left terms.
QRect inRow(int x, int y, int width, int height) {
    // For y 3 and height 22 the top is 30 - 3 - 22 = 5. The 31-point buttons get -1, so their top
    // point lies outside the row and is clipped.
    return QRect(x, WZTSmartGroupRuleControl::kRowHeight - y - height, width, height);
}

// The small control size: the small system font.
QFont smallFont(const QFont& base) {
    QFont font(base);
    font.setPixelSize(11);
    return font;
}

QComboBox* popUp(QWidget* parent, const QRect& frame) {
    auto* box = new QComboBox(parent);
    box->setGeometry(frame);
    box->setFont(smallFont(parent->font()));
    box->setEditable(false);
    return box;
}

// The margins in the style leave 22 × 23 of the 32 × 31 frame (32 - 2 × 5 and 31 - 2 × 4), so the
// radius of 11 is half the width. Another frame size needs other margins or another radius.
QPushButton* roundButton(QWidget* parent, const QString& title, const QRect& frame) {
    auto* button = new QPushButton(title, parent);
    button->setGeometry(frame);
    button->setFont(smallFont(parent->font()));
    // Return belongs to the window's OK, never to a focused row button.
    button->setAutoDefault(false);
    button->setDefault(false);
    // A circle inside the design's 32 × 31 frame.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { margin: 4px 5px; border: 1px solid #8c8c8c; border-radius: 11px; background: #fbfbfb; }"
        "QPushButton:pressed { background: #d0d0d0; }"
        "QPushButton:disabled { color: #b4b4b4; border-color: #c8c8c8; }"));
    return button;
}

// The code of popUp's chosen item, looked up by its title in table.
std::optional<long long> chosenCode(const QComboBox* popUp, const std::map<std::string, long long>& table) {
    // No chosen item, or a title the table lacks, gives no code; callers then leave the rule as it
    // is.
    if (popUp->currentIndex() < 0) return std::nullopt;
    auto it = table.find(popUp->currentText().toStdString());
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// An unknown code makes findData return -1, which leaves the pop-up with nothing chosen. The
// lookup needs the same long long type that fillPopUp stores as item data.
void select(QComboBox* popUp, long long code) { popUp->setCurrentIndex(popUp->findData(QVariant::fromValue(code))); }

}  // namespace

WZTSmartGroupRuleControl::WZTSmartGroupRuleControl(std::shared_ptr<WZTSmartGroupRule> rule, QWidget* parent)
    : WZTSmartGroupRuleControl(QRect(0, 60, kRowWidth, kRowHeight), std::move(rule), parent) {}

// A null rule is replaced by a default one here and in setRule, so rule_ is never null and the
// other methods use it unchecked.
WZTSmartGroupRuleControl::WZTSmartGroupRuleControl(const QRect& frame, std::shared_ptr<WZTSmartGroupRule> rule,
                                                   QWidget* parent)
    : QWidget(parent), rule_(rule ? std::move(rule) : std::make_shared<WZTSmartGroupRule>()) {
    setObjectName(QStringLiteral("WZTSmartGroupRuleControl"));
    setGeometry(frame);
    property_ = popUp(this, inRow(6, 3, 174, 22));
    property_->setObjectName(QStringLiteral("property"));
    criterion_ = popUp(this, inRow(182, 3, 174, 22));
    criterion_->setObjectName(QStringLiteral("criterion"));
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("value"));
    value_->setGeometry(inRow(361, 6, 168, 19));
    value_->setFont(smallFont(font()));
    // Lies over the value field (x 358 to 532 against 361 to 529), so the two must never be
    // visible together.
    valueType_ = popUp(this, inRow(358, 3, 174, 22));
    valueType_->setObjectName(QStringLiteral("valueType"));
    remove_ = roundButton(this, QStringLiteral("-"), inRow(531, 0, 32, 31));
    remove_->setObjectName(QStringLiteral("remove"));
    // The frame overlaps the remove button's by 4 points (559 against 531 + 32 = 563), but the
    // 5-point side margins keep the circles apart.
    insert_ = roundButton(this, QStringLiteral("+"), inRow(559, 0, 32, 31));
    insert_->setObjectName(QStringLiteral("insert"));

    // The property table is the same for every rule, so it is filled once, before syncControls
    // selects in it.
    fillPopUp(property_, WZTSmartGroupRule::propertiesDictionary());
    syncControls(false);

    // activated fires only for the user's choice, not for setCurrentIndex, so filling and
    // selecting in code never calls these handlers.
    connect(property_, &QComboBox::activated, this, [this] { changeProperty(); });
    connect(criterion_, &QComboBox::activated, this, [this] { changeCriterion(); });
    connect(valueType_, &QComboBox::activated, this, [this] { changeValueType(); });
    // Every keystroke, and the end of editing.
    connect(value_, &QLineEdit::textEdited, this, [this] { changeValue(); });
    // Usually arrives with text that textEdited has already stored; changeValue then finds no
    // difference and stays silent.
    connect(value_, &QLineEdit::editingFinished, this, [this] { changeValue(); });
    connect(insert_, &QPushButton::clicked, this, [this] { insertButtonAction(); });
    connect(remove_, &QPushButton::clicked, this, [this] { removeButtonAction(); });
}

WZTSmartGroupRuleControl::~WZTSmartGroupRuleControl() = default;

void WZTSmartGroupRuleControl::fillPopUp(QComboBox* popUp, const std::map<std::string, long long>& table) {
    popUp->clear();
    std::map<long long, std::string> byCode;  // ascending codes, each with the first title found
    // The table runs in title order and try_emplace keeps the first entry: {"A": 1, "B": 1, "C":
    // 0} becomes "C", then "A".
    for (const auto& [title, code] : table) byCode.try_emplace(code, title);
    for (const auto& [code, title] : byCode) popUp->addItem(QString::fromStdString(title), QVariant::fromValue(code));
}

QPushButton* WZTSmartGroupRuleControl::ruleButtonWithTag(int tag) const {
    switch (tag) {
        case 0: return insert_;
        case 1: return remove_;
        default: return nullptr;
    }
}

QWidget* WZTSmartGroupRuleControl::shownValueControl() const {
    // Goes by the rule, not by visibility, so the answer also holds before the row is on screen.
    return rule_->valueType() == kWZTSmartGroupRuleValueTypeText ? static_cast<QWidget*>(value_) : valueType_;
}

void WZTSmartGroupRuleControl::setRule(std::shared_ptr<WZTSmartGroupRule> rule) {
    rule_ = rule ? std::move(rule) : std::make_shared<WZTSmartGroupRule>();
    syncControls(true);
}

void WZTSmartGroupRuleControl::syncControls(bool moveFocus) {
    select(property_, rule_->property());
    fillPopUp(criterion_, WZTSmartGroupRule::criteriaDictionaryForProperty(rule_->property()));
    select(criterion_, rule_->criterion());
    if (rule_->valueType() == kWZTSmartGroupRuleValueTypeText) {
        valueType_->clear();
        value_->setText(QString::fromStdString(rule_->value()));
        showValueControl(value_, valueType_, moveFocus);
    } else {
        fillPopUp(valueType_, WZTSmartGroupRule::valueTypesDictionaryForProperty(rule_->property()).value_or(
                                  std::map<std::string, long long>{}));
        select(valueType_, rule_->valueType());
        // Does not touch the rule's text: clear() emits no textEdited, and changeValue ignores a
        // rule that is not a text rule.
        value_->clear();
        showValueControl(valueType_, value_, moveFocus);
    }
}

void WZTSmartGroupRuleControl::showValueControl(QWidget* shown, QWidget* hidden, bool moveFocus) {
    // Read before hiding, because a hidden widget loses the keyboard focus.
    const bool hadFocus = hidden->hasFocus();
    shown->setVisible(true);
    hidden->setVisible(false);
    // Keyboard order in the row: property, criterion, the shown value control, "-", "+".
    QWidget::setTabOrder(property_, criterion_);
    QWidget::setTabOrder(criterion_, shown);
    QWidget::setTabOrder(shown, remove_);
    QWidget::setTabOrder(remove_, insert_);
    if (moveFocus && hadFocus) shown->setFocus(Qt::OtherFocusReason);
}

void WZTSmartGroupRuleControl::postValueDidChange() {
    platform::NotificationCenter::defaultCenter().post(kWZTSmartGroupRuleValueDidChangeNotification, this);
}

void WZTSmartGroupRuleControl::changeProperty() {
    std::optional<long long> property = chosenCode(property_, WZTSmartGroupRule::propertiesDictionary());
    // Choosing the same property again must not reset the criterion and value type below.
    if (!property || *property == rule_->property()) return;
    rule_->setProperty(*property);
    fillPopUp(criterion_, WZTSmartGroupRule::criteriaDictionaryForProperty(*property));
    // The old criterion may not exist for the new property, so the first one is shown and stored.
    // With an empty table nothing is chosen and the rule keeps its criterion.
    criterion_->setCurrentIndex(criterion_->count() > 0 ? 0 : -1);
    if (std::optional<long long> criterion =
            chosenCode(criterion_, WZTSmartGroupRule::criteriaDictionaryForProperty(*property)))
        rule_->setCriterion(*criterion);
    if (*property == kWZTSmartGroupRulePropertyConnectionType) {
        const auto types = WZTSmartGroupRule::valueTypesDictionaryForProperty(*property).value_or(
            std::map<std::string, long long>{});
        fillPopUp(valueType_, types);
        valueType_->setCurrentIndex(valueType_->count() > 0 ? 0 : -1);
        // Set before the controls are swapped: hiding a focused value field ends its editing, and
        // changeValue must by then see a rule that is not a text rule.
        if (std::optional<long long> type = chosenCode(valueType_, types)) rule_->setValueType(*type);
        showValueControl(valueType_, value_, true);
    } else {
        // The text stays in the rule while a connection type is chosen, so it comes back.
        value_->setText(QString::fromStdString(rule_->value()));
        rule_->setValueType(kWZTSmartGroupRuleValueTypeText);
        showValueControl(value_, valueType_, true);
    }
    // One notice for the whole change, posted last because observers run before post returns and
    // must find property, criterion and value type in agreement.
    postValueDidChange();
}

void WZTSmartGroupRuleControl::changeCriterion() {
    std::optional<long long> code = chosenCode(criterion_, WZTSmartGroupRule::criteriaDictionaryForProperty(rule_->property()));
    if (!code || *code == rule_->criterion()) return;
    rule_->setCriterion(*code);
    postValueDidChange();
}

void WZTSmartGroupRuleControl::changeValueType() {
    auto table = WZTSmartGroupRule::valueTypesDictionaryForProperty(rule_->property());
    // A property without value types has no table, so there is nothing to choose from.
    if (!table) return;
    std::optional<long long> code = chosenCode(valueType_, *table);
    if (!code || *code == rule_->valueType()) return;
    rule_->setValueType(*code);
    postValueDidChange();
}

void WZTSmartGroupRuleControl::changeValue() {
    // The field hidden (its focus lost while a connection type shows) keeps the rule's text.
    if (rule_->valueType() != kWZTSmartGroupRuleValueTypeText) return;
    std::string text = value_->text().toStdString();
    if (text == rule_->value()) return;
    rule_->setValue(std::move(text));
    postValueDidChange();
}

void WZTSmartGroupRuleControl::insertButtonAction() {
    platform::Notification notice;
    notice.name = std::string(kWZTSmartGroupRuleWillInsertAfterRuleNotification);
    notice.sender = this;
    notice.object = rule_;
    // Nothing may follow the post that relies on the row's place in its view, since observers act
    // on the notice before it returns.
    platform::NotificationCenter::defaultCenter().post(std::move(notice));
}

void WZTSmartGroupRuleControl::removeButtonAction() {
    platform::Notification notice;
    notice.name = std::string(kWZTSmartGroupRuleWillRemoveNotification);
    notice.sender = this;
    // The notice shares ownership, so the rule stays alive while observers drop it from their own
    // lists.
    notice.object = rule_;
    platform::NotificationCenter::defaultCenter().post(std::move(notice));
}
