// Predicates compiled to SQL over one entity of the store, with bound parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "event-store/QzStoreSchema.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Predicate.h"

// Error code of a predicate that cannot be run against an entity, in kPlatformErrorDomain.
inline constexpr long long kQzPredicateNotCompilableError = 2049;

// Contract:
// - Key paths are checked against the entity: an attribute, or a to-one relationship
//   followed by one of its target's attributes (a LEFT JOIN); anything else is refused.
//   Only checked names reach the SQL text, always quoted.
// - Every value from the predicate is a bound parameter ("?", in order); no value ever
//   becomes SQL text. String operators use instr and substr on BLOB casts, never LIKE, so
//   "%" and "_" are plain characters.
// - The WHERE clause selects exactly the rows for which Predicate::evaluate() is true on
//   the row's dictionary form (relationship values as nested dictionaries, missing values
//   null): == and != are null-safe (IS, IS NOT), values of a type a column never holds
//   compare unequal, and NOT treats an unknown comparison as false.
// - An equality of a joined attribute with a constant that every selected row must meet
//   (ANDed at the top) is also stated on the relationship's own column, as an IN over the
//   target's rows, so that an index of the entity's table can serve it.
struct QzCompiledPredicate {
    std::string joins;                      // " LEFT JOIN ..." clauses, possibly empty
    std::string where;                      // the condition; "1" for no predicate
    std::vector<platform::Value> parameters; // in the order of the "?" in joins then where
};

// Table aliases: "t0" is the entity's own table, "t1"... the joined ones.
[[nodiscard]] std::optional<QzCompiledPredicate> QzCompilePredicate(const QzEntity& entity,
                                                                    const platform::Predicate* predicate,
                                                                    platform::Error* error = nullptr);
