// match: and nullableObjectAtIndex: over QRegularExpression.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

// One entry per range of a match: the whole match, then each group; nullopt for a group that
// took no part.
using MatchGroups = std::vector<std::optional<QString>>;

// NSRegularExpression(Additions) match: nullopt when the expression matches nowhere in text,
// else the first match's ranges.
std::optional<MatchGroups> match(const QRegularExpression& expression, const QString& text);

// NSArray(Additions) nullableObjectAtIndex: the entry, or nullopt for a placeholder or an index
// past the end.
std::optional<QString> nullableObjectAtIndex(const MatchGroups& groups, std::size_t index);
