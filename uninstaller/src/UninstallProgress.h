// UninstallProgress: the uninstall page's stage bookkeeping, fed with the verb's log lines.
#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <optional>

// The progress lines, searched anywhere in a line and tried in this order:
//   "INFO -- : PREFLIGHT: ([A-Z ]*): ([[:digit:]]*)$"  a stage and its item count
//   "INFO -- : EXECUTE: ([A-Z ]*): START$"             the stage starts
//   "INFO -- : EXECUTE: ([A-Z ]*): ([[:digit:]]*)$"    items done so far in the stage
//   "INFO -- : EXECUTE: ([A-Z ]*): END$"               the stage ends
// Anything else is other output. Plain C++ on the caller's thread; never fails on any text.
class UninstallProgress {
public:
    enum class Report { Preflight, StageStarted, StageItems, StageEnded, Other };

    UninstallProgress();

    // Empties the stage table and the three counters.
    void reset();
    // handleProgressReport: applies one line; the stage named by a START is in startedStage().
    Report handleProgressReport(const QString& line);

    std::int64_t itemCountForStage(const QString& stage) const;  // 0 without a recorded count
    void setStage(const QString& stage, std::int64_t itemCount);
    void recordStageItemCount(const QString& stage, std::int64_t itemCount);      // recordStage:itemCount:
    void recordStageStarted(const QString& stage);
    void recordStageItemsComplete(const QString& stage, std::int64_t itemsComplete);  // recordStage:itemsComplete:
    void recordStageEnded(const QString& stage);

    std::int64_t progressTotalStagesComplete() const { return total_; }
    std::int64_t progressStagesComplete() const { return stagesComplete_; }
    std::int64_t progressStageItemsComplete() const { return stageItemsComplete_; }
    // The integer part of (stages + stage items) / total × 100, within 0 and 100; 0 without a total.
    std::int64_t progressPercentsComplete() const;
    const QString& startedStage() const { return startedStage_; }

    // A count as the lines give it: decimal digits; empty or out of range counts 0.
    static std::int64_t countOf(const std::optional<QString>& digits);

private:
    QRegularExpression preflight_, started_, items_, ended_;
    QHash<QString, std::int64_t> stages_;
    std::int64_t total_ = 0;
    std::int64_t stagesComplete_ = 0;
    std::int64_t stageItemsComplete_ = 0;
    QString startedStage_;
};
