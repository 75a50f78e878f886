#include "utility/smartgroup-editor/WZTSmartGroupRulesView.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include "utility/smartgroup-editor/WZTSmartGroupRuleControl.h"

namespace {
constexpr int kRowHeight = WZTSmartGroupRuleControl::kRowHeight;
constexpr int kRowWidth = WZTSmartGroupRuleControl::kRowWidth;
}  // namespace

WZTSmartGroupRulesView::WZTSmartGroupRulesView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WZTSmartGroupRulesView"));
    resize(kRowWidth, kRowHeight);
}

WZTSmartGroupRulesView::~WZTSmartGroupRulesView() = default;

QRect WZTSmartGroupRulesView::frameForRuleAtIndex(std::size_t index) {
    if (index == kNotFound) return QRect();
    return QRect(0, static_cast<int>(index) * kRowHeight, kRowWidth, kRowHeight);
}

void WZTSmartGroupRulesView::insertSmartGroupRule(const std::shared_ptr<WZTSmartGroupRule>& rule, std::size_t index) {
    if (!rule || index > rules_.size()) return;
    rules_.insert(rules_.begin() + static_cast<long>(index), rule);
    updateHeight();
    auto* row = new WZTSmartGroupRuleControl(frameForRuleAtIndex(index), rule, this);
    controls_.insert(controls_.begin() + static_cast<long>(index), row);
    row->show();
    // The rows after it move down a row.
    placeRows();
    updateFirstRow();
    update();
}

void WZTSmartGroupRulesView::removeSmartGroupRule(const std::shared_ptr<WZTSmartGroupRule>& rule) {
    auto it = std::find(rules_.begin(), rules_.end(), rule);
    if (!rule || it == rules_.end()) return;
    const auto index = it - rules_.begin();
    rules_.erase(it);
    updateHeight();
    WZTSmartGroupRuleControl* row = controls_[static_cast<std::size_t>(index)];
    controls_.erase(controls_.begin() + index);
    discard(row);
    updateFirstRow();
    // The rows after it move up a row.
    placeRows();
    update();
}

void WZTSmartGroupRulesView::reset() {
    // One empty row high; where the view stands is its container's (the editor's scroll view).
    resize(kRowWidth, kRowHeight);
    rules_.clear();
    std::vector<WZTSmartGroupRuleControl*> rows = std::move(controls_);
    controls_.clear();
    // At once: a new edit finds only its own rows.
    for (WZTSmartGroupRuleControl* row : rows) delete row;
    update();
}

void WZTSmartGroupRulesView::setSmartGroupRules(const WZTSmartGroupRules& rules) {
    reset();
    for (const auto& rule : rules)
        if (rule) insertSmartGroupRule(rule, rules_.size());
}

void WZTSmartGroupRulesView::discard(WZTSmartGroupRuleControl* row) {
    // Still the view's child until deleted, so it goes with the view if no loop runs first.
    row->hide();
    row->deleteLater();
}

void WZTSmartGroupRulesView::updateHeight() {
    resize(kRowWidth, kRowHeight * static_cast<int>(rules_.size()));
}

void WZTSmartGroupRulesView::placeRows() {
    for (std::size_t i = 0; i < controls_.size(); ++i) controls_[i]->setGeometry(frameForRuleAtIndex(i));
}

void WZTSmartGroupRulesView::updateFirstRow() {
    if (controls_.empty()) return;
    controls_.front()->ruleButtonWithTag(1)->setEnabled(controls_.size() > 1);
}

void WZTSmartGroupRulesView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    // The platform's two alternating row colours, a stripe per row.
    const QColor first = palette().color(QPalette::Base);
    const QColor second = palette().color(QPalette::AlternateBase);
    for (int row = 0, y = 0; y < height(); ++row, y += kRowHeight)
        painter.fillRect(QRect(0, y, width(), kRowHeight), row % 2 == 0 ? first : second);
    // Outside a scroll view (whose viewport is this view's parent) the view draws its own edge.
    QWidget* viewport = parentWidget();
    const bool scrolled = viewport && qobject_cast<QAbstractScrollArea*>(viewport->parentWidget());
    if (!scrolled) {
        painter.setPen(Qt::darkGray);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
