// WZTSmartGroupRuleControl: one row of the smart group editor, reading property, criterion
// and value of one rule, with "-" and "+" to remove the row or add one after it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <QWidget>

#include "utility/smartgroups/WZTSmartGroup.h"

class QComboBox;
class QLineEdit;
class QPushButton;

// Contract:
// - Main thread only. The row holds its rule (shared with the editor and the rules view) and
//   changes it in place as the user works; every change posts
//   kWZTSmartGroupRuleValueDidChangeNotification on the default centre, synchronously.
// - "+" and "-" do not change anything themselves: they post the insert and remove notices,
//   and the editor carries them out (the row may be taken out of its view from inside the
//   notice, and is then deleted later from Qt's event loop).
// - Exactly one of the value field (text rules, value type −1) and the value-type pop-up
//   (connection-type rules) is visible.
// - Frames inside the row are the design's bottom-left ones turned to Qt's top-left.
class WZTSmartGroupRuleControl final : public QWidget {
public:
    static constexpr int kRowWidth = 610;  // points
    static constexpr int kRowHeight = 30;  // points

    // The row at frame (in its parent) for rule.
    WZTSmartGroupRuleControl(const QRect& frame, std::shared_ptr<WZTSmartGroupRule> rule, QWidget* parent = nullptr);
    // The row at (0, 60, 610, 30).
    explicit WZTSmartGroupRuleControl(std::shared_ptr<WZTSmartGroupRule> rule, QWidget* parent = nullptr);
    ~WZTSmartGroupRuleControl() override;

    const std::shared_ptr<WZTSmartGroupRule>& rule() const { return rule_; }
    // Points the row at rule and brings every control in line with it; the keyboard focus
    // moves to the shown value control when the hidden one had it.
    void setRule(std::shared_ptr<WZTSmartGroupRule> rule);

    // 0: the "+" button, 1: the "-" button, anything else: null.
    QPushButton* ruleButtonWithTag(int tag) const;

    QComboBox* propertyPopUp() const { return property_; }
    QComboBox* criterionPopUp() const { return criterion_; }
    QLineEdit* valueField() const { return value_; }
    QComboBox* valueTypePopUp() const { return valueType_; }
    QPushButton* insertButton() const { return insert_; }
    QPushButton* removeButton() const { return remove_; }
    // The value control the user sees: the value field or the value-type pop-up.
    QWidget* shownValueControl() const;

    // The controls' actions (what the user's choices do).
    void changeProperty();
    void changeCriterion();
    void changeValueType();
    void changeValue();
    void insertButtonAction();
    void removeButtonAction();

    // Fills popUp from a title → code table: one item per code, in code order, titled with
    // the first title mapping to it and carrying the code as its data.
    static void fillPopUp(QComboBox* popUp, const std::map<std::string, long long>& table);

private:
    void syncControls(bool moveFocus);
    void showValueControl(QWidget* shown, QWidget* hidden, bool moveFocus);
    void postValueDidChange();

    QComboBox* property_ = nullptr;
    QComboBox* criterion_ = nullptr;
    QLineEdit* value_ = nullptr;
    QComboBox* valueType_ = nullptr;
    QPushButton* insert_ = nullptr;
    QPushButton* remove_ = nullptr;
    std::shared_ptr<WZTSmartGroupRule> rule_;
};
