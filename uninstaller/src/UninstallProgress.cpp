// Stage bookkeeping of the uninstall page. Counts come from another program's output, so every
// sum saturates instead of overflowing.
#include "UninstallProgress.h"

#include <limits>

#include "RegularExpressionAdditions.h"

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Two numbers overflow only when they have the same sign, so the sign of b tells which limit
    // to return.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

// The patterns are tied to the end of the line but not to its start, so a log prefix is allowed. A
// count may be empty, and a stage name consists of capitals and spaces.
UninstallProgress::UninstallProgress()
    : preflight_(QStringLiteral("INFO -- : PREFLIGHT: ([A-Z ]*): ([[:digit:]]*)$")),
      started_(QStringLiteral("INFO -- : EXECUTE: ([A-Z ]*): START$")),
      items_(QStringLiteral("INFO -- : EXECUTE: ([A-Z ]*): ([[:digit:]]*)$")),
      ended_(QStringLiteral("INFO -- : EXECUTE: ([A-Z ]*): END$")) {}

void UninstallProgress::reset() {
    stages_.clear();
    total_ = stagesComplete_ = stageItemsComplete_ = 0;
    startedStage_.clear();
}

std::int64_t UninstallProgress::countOf(const std::optional<QString>& digits) {
    if (!digits || digits->isEmpty()) return 0;
    bool ok = false;
    const qlonglong value = digits->toLongLong(&ok);
    // A number too large for 64 bits fails to convert and counts as 0, as an empty one does.
    return ok && value >= 0 ? value : 0;
}

// A line fits at most one of the patterns, as each needs a different keyword or ending, so the
// order of the tests does not affect the result.
UninstallProgress::Report UninstallProgress::handleProgressReport(const QString& line) {
    // A stage operation without a stage name does nothing, but the line was still a report.
    if (auto m = match(preflight_, line)) {
        if (const auto stage = nullableObjectAtIndex(*m, 1))
            recordStageItemCount(*stage, countOf(nullableObjectAtIndex(*m, 2)));
        return Report::Preflight;
    }
    if (auto m = match(started_, line)) {
        if (const auto stage = nullableObjectAtIndex(*m, 1)) recordStageStarted(*stage);
        return Report::StageStarted;
    }
    if (auto m = match(items_, line)) {
        if (const auto stage = nullableObjectAtIndex(*m, 1))
            recordStageItemsComplete(*stage, countOf(nullableObjectAtIndex(*m, 2)));
        return Report::StageItems;
    }
    if (auto m = match(ended_, line)) {
        if (const auto stage = nullableObjectAtIndex(*m, 1)) recordStageEnded(*stage);
        return Report::StageEnded;
    }
    return Report::Other;
}

// A stage that preflight never announced counts as 0 items.
std::int64_t UninstallProgress::itemCountForStage(const QString& stage) const { return stages_.value(stage, 0); }

void UninstallProgress::setStage(const QString& stage, std::int64_t itemCount) { stages_.insert(stage, itemCount); }

void UninstallProgress::recordStageItemCount(const QString& stage, std::int64_t itemCount) {
    total_ = saturatingAdd(total_, itemCount);
    setStage(stage, itemCount);
}

void UninstallProgress::recordStageStarted(const QString& stage) {
    startedStage_ = stage;
    stageItemsComplete_ = 0;
}

void UninstallProgress::recordStageItemsComplete(const QString&, std::int64_t itemsComplete) {
    // The report is a running count within the current stage, so it replaces the old value instead
    // of adding to it.
    stageItemsComplete_ = itemsComplete;
}

void UninstallProgress::recordStageEnded(const QString& stage) {
    // A finished stage is credited with its announced count, whatever its item reports said. The
    // item count is then cleared so that those items are not counted twice.
    stagesComplete_ = saturatingAdd(stagesComplete_, itemCountForStage(stage));
    stageItemsComplete_ = 0;
}

// With stages of 10 and 30 items, the first ended and 15 items done in the second, (10 + 15) / 40
// gives 62.5, returned as 62.
std::int64_t UninstallProgress::progressPercentsComplete() const {
    // Before any count is known there is nothing to divide by.
    if (total_ == 0) return 0;
    // Each term is converted before the addition, so the sum cannot overflow.
    const double percent = (double(stagesComplete_) + double(stageItemsComplete_)) / double(total_) * 100.0;
    if (!(percent >= 0)) return 0;
    // Item reports may exceed what was announced, so the result is capped.
    if (percent > 100) return 100;
    return std::int64_t(percent);
}
