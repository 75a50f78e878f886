// platform::Predicate: filter conditions in the predicate language of the design,
// parsed once and evaluated against values or compiled to queries by their users.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// Error code of a predicate that does not parse, in kPlatformErrorDomain.
inline constexpr long long kPredicateSyntaxError = 2048;

// Contract:
// - The language: comparisons ==, =, !=, <>, <, <=, >, >=, IN, BEGINSWITH, ENDSWITH,
//   CONTAINS, each optionally followed by [c] (ASCII case-insensitive); AND (&&), OR (||),
//   NOT (!), parentheses, TRUEPREDICATE, FALSEPREDICATE. Operands are key paths
//   (identifiers joined by dots), quoted strings ('…' or "…" with \ escapes), numbers,
//   YES/NO/TRUE/FALSE, nil/NULL, aggregates {a, b, …} and the substitutions %K (a key
//   path taken from a string argument), %@ (any value), %d %i %ld %lu %u (integers) and
//   %f (reals). Keywords are case-insensitive.
// - The format text and the arguments are kept apart: an argument is always a value and
//   never parsed, so a string argument can only ever match itself. withFormat() reparses a
//   rewritten format with the same arguments.
// - evaluate() reads key paths through nested dictionaries; a missing key is null. Equality
//   follows Value (numbers by value, a string never equals a number, null equals null).
//   Ordering compares numbers by value, strings byte by byte and dates by time; any other
//   pairing is false. String operators need two strings; an empty needle always matches.
//   IN is true when the right side is an array holding an element equal to the left side,
//   or a string containing the left side.
// - Predicates are immutable values; copies share their parsed tree. Thread-safe.
class Predicate {
public:
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In, BeginsWith, EndsWith, Contains };

    struct Expression {
        enum class Kind { KeyPath, Constant, Aggregate };
        Kind kind = Kind::Constant;
        std::vector<std::string> keyPath;  // KeyPath: its components
        Value constant;                    // Constant: the literal or argument
        std::vector<Expression> elements;  // Aggregate: its members
    };

    struct Node {
        enum class Kind { True, False, Comparison, And, Or, Not };
        Kind kind = Kind::True;
        Operator op = Operator::Equal;  // Comparison
        bool caseInsensitive = false;   // Comparison: [c]
        Expression lhs, rhs;            // Comparison
        std::vector<Node> children;     // And, Or (two or more), Not (one)
    };

    // Parses format with its arguments; nullopt and an error naming the position when it
    // does not parse or the arguments do not fit the substitutions.
    [[nodiscard]] static std::optional<Predicate> parse(std::string_view format, std::vector<Value> arguments = {},
                                                       Error* error = nullptr);
    // The same arguments under another format text.
    [[nodiscard]] std::optional<Predicate> withFormat(std::string_view format, Error* error = nullptr) const;

    // Compounds built from the operands' formats and arguments, so the invariant above holds.
    [[nodiscard]] static Predicate andPredicate(const Predicate& a, const Predicate& b);
    [[nodiscard]] static Predicate orPredicate(const Predicate& a, const Predicate& b);
    [[nodiscard]] static Predicate notPredicate(const Predicate& a);

    const std::string& format() const { return state_->format; }
    const std::vector<Value>& arguments() const { return state_->arguments; }
    const Node& root() const { return state_->root; }

    bool evaluate(const Value& object) const;

    // Helpers shared with compilers that must agree with evaluate().
    static const Value& valueForKeyPath(const Value& object, const std::vector<std::string>& keyPath);
    static bool compare(Operator op, bool caseInsensitive, const Value& lhs, const Value& rhs);

private:
    struct State {
        std::string format;
        std::vector<Value> arguments;
        Node root;
    };
    explicit Predicate(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    static Predicate compound(const Predicate& a, const Predicate* b, bool isAnd);
    std::shared_ptr<const State> state_;
};

}  // namespace platform
