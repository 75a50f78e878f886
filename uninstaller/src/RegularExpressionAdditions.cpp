/*
 * Runs an expression once over a text and copies the first match into a plain vector, from which
 * callers read groups by index without checking its size.
 */
#include "RegularExpressionAdditions.h"

std::optional<MatchGroups> match(const QRegularExpression& expression, const QString& text) {
    const QRegularExpressionMatch m = expression.match(text);
    if (!m.hasMatch()) return std::nullopt;
    MatchGroups groups;
    for (int i = 0; i <= expression.captureCount(); ++i) {
        // A start of -1 marks a group that took no part, unlike one that matched an empty string.
        if (m.capturedStart(i) < 0) groups.push_back(std::nullopt);
        else groups.push_back(m.captured(i));
    }
    return groups;
}

std::optional<QString> nullableObjectAtIndex(const MatchGroups& groups, std::size_t index) {
    return index < groups.size() ? groups[index] : std::nullopt;
}
