// WZTSmartGroupRulesView: the smart group editor's column of rule rows, 30 points each,
// drawn on alternating stripes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <QWidget>

#include "utility/smartgroups/WZTSmartGroup.h"

class WZTSmartGroupRuleControl;

// Contract:
// - Main thread only. Row i stands at (0, 30 × i, 610, 30) (top-left, as the design's
//   flipped view); the view is 610 wide and 30 × rows high.
// - The rules and the rows hold the same rule objects as the editor; rules are found by
//   identity. The rows are the view's Qt children; a row taken out is hidden and deleted from
//   Qt's event loop (it may be the row whose button asked for it).
// - The first row's "-" is enabled exactly when there is more than one row.
class WZTSmartGroupRulesView final : public QWidget {
public:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    explicit WZTSmartGroupRulesView(QWidget* parent = nullptr);
    ~WZTSmartGroupRulesView() override;

    // Inserts rule and a row for it at index (at most the number of rules; else nothing).
    void insertSmartGroupRule(const std::shared_ptr<WZTSmartGroupRule>& rule, std::size_t index);
    // Takes out rule (by identity) and its row; nothing when it is not here.
    void removeSmartGroupRule(const std::shared_ptr<WZTSmartGroupRule>& rule);
    // Empties rules and rows (deleted at once, so not from inside a row's own signal); the
    // view becomes 610 × 30 (its place is its container's).
    void reset();

    const WZTSmartGroupRules& smartGroupRules() const { return rules_; }
    // Replaces the rules (null entries left out) and makes their rows.
    void setSmartGroupRules(const WZTSmartGroupRules& rules);
    const std::vector<WZTSmartGroupRuleControl*>& controls() const { return controls_; }

    // (0, 30 × index, 610, 30); the empty rectangle for kNotFound.
    static QRect frameForRuleAtIndex(std::size_t index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateHeight();
    void updateFirstRow();
    void placeRows();
    static void discard(WZTSmartGroupRuleControl* row);

    WZTSmartGroupRules rules_;
    std::vector<WZTSmartGroupRuleControl*> controls_;  // owned by this view as Qt children
};
