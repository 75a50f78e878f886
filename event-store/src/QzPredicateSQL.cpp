// The predicate-to-SQL compiler. Each comparison is built from typed operands so that the
// SQL agrees with Predicate::evaluate() for every row.
#include "event-store/QzPredicateSQL.h"

#include <cmath>

namespace {

using platform::Predicate;
using platform::Value;
using Op = Predicate::Operator;

// The value classes within which two operands can be compared. Integer and Boolean columns share
// Number, so a flag compares with a numeric constant. Null comes only from a null constant; a
// column keeps the kind of its declared type even in rows where it holds NULL, so the SQL itself
// must deal with NULL columns.
enum class Kind { Null, String, Number, Date, Data, Other };

Kind kindOf(QzAttributeType type) {
    switch (type) {
    case QzAttributeType::String: return Kind::String;
    case QzAttributeType::Integer:
    case QzAttributeType::Boolean: return Kind::Number;
    case QzAttributeType::Date: return Kind::Date;
    case QzAttributeType::Binary: return Kind::Data;
    }
    return Kind::Other;
}

Kind kindOf(const Value& v) {
    if (v.isNull()) return Kind::Null;
    if (v.isString()) return Kind::String;
    if (v.isNumber()) return Kind::Number;
    if (v.isDate()) return Kind::Date;
    if (v.isData()) return Kind::Data;
    return Kind::Other;
}

// A column, or a constant bound as one parameter.
struct Operand {
    bool isConstant = false;
    std::string column;  // quoted alias and column
    Kind kind = Kind::Null;
    Value constant;
};

// Holds the state of one compilation. The SQL uses plain "?" markers, which SQLite numbers by
// position, so each marker has to be appended in the same order as its value is pushed to params_.
// Emitting an operand's text early or out of turn would bind the values to the wrong comparisons.
class Compiler {
public:
    Compiler(const QzEntity& entity, platform::Error* error) : entity_(entity), error_(error) {}

    // On success a null predicate selects every row through the condition "1". On failure nothing
    // is returned and the partly built text is dropped, with the reason already set by fail(). It
    // is meant to be called once, as params_ is moved out at the end.
    std::optional<QzCompiledPredicate> run(const Predicate* predicate) {
        QzCompiledPredicate out;
        if (predicate) {
            std::string where;
            if (!node(predicate->root(), where)) return std::nullopt;
            // Equalities on a joined attribute that every selected row must meet also
            // select the relationship's own column through the target's rows: an implied
            // condition the planner can take to an index on the entity's table (the
            // LEFT JOIN alone makes it scan first and join after).
            std::string implied;
            // Has to follow node(): its text goes behind the main condition, so its parameters
            // must also come after those of the main condition.
            impliedConjuncts(predicate->root(), implied);
            out.where = implied.empty() ? std::move(where) : "(" + where + ")" + implied;
        } else {
            out.where = "1";
        }
        out.joins = joins_;
        out.parameters = std::move(params_);
        return out;
    }

private:
    // Returns false so that a bool method can fail in one statement; operand() calls it and then
    // returns nullopt itself.
    bool fail(const std::string& what) {
        platform::setError(error_, platform::Error::withDescription(std::string(platform::kPlatformErrorDomain),
                                                                    kQzPredicateNotCompilableError,
                                                                    "predicate on " + std::string(entity_.name) +
                                                                        ": " + what));
        return false;
    }

    // Callers pass names from the matched entity, attribute or relationship, not the key text of
    // the predicate, so a key reaches the SQL only after a lookup has found it.
    static std::string quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

    // Appends the SQL of one subtree and recurses into its children. After a false return sql
    // holds a fragment that must not be used.
    bool node(const Predicate::Node& n, std::string& sql) {
        using K = Predicate::Node::Kind;
        switch (n.kind) {
        case K::True: sql += "1"; return true;
        case K::False: sql += "0"; return true;
        case K::Not:
            // A comparison with a NULL column can yield NULL, and NOT NULL is NULL again, which
            // would drop the row. The evaluator counts such a comparison as false and its negation
            // as true: for a NULL column, "a < 5" gives NULL, coalesce makes it 0, and NOT makes
            // it 1.
            sql += "NOT coalesce((";
            if (!node(n.children.front(), sql)) return false;
            sql += "), 0)";
            return true;
        case K::And:
        case K::Or: {
            // Two children become "((a) AND (b))", so the precedence of whatever a child contains
            // cannot leak out. A child may yield NULL here: WHERE drops the row just as for 0, and
            // an enclosing NOT turns it into 0 first.
            sql += "(";
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                if (i) sql += n.kind == K::And ? " AND " : " OR ";
                sql += "(";
                if (!node(n.children[i], sql)) return false;
                sql += ")";
            }
            sql += ")";
            return true;
        }
        case K::Comparison: return comparison(n, sql);
        }
        return fail("unknown node");
    }

    std::optional<Operand> operand(const Predicate::Expression& e) {
        using EK = Predicate::Expression::Kind;
        if (e.kind == EK::Constant) {
            // SQLite binds NaN as NULL, so an equality with it would select the rows whose column
            // is NULL.
            if (e.constant.isReal() && std::isnan(e.constant.toDouble())) {
                fail("NaN cannot be compared");
                return std::nullopt;
            }
            Operand o;
            o.isConstant = true;
            o.constant = e.constant;
            o.kind = kindOf(e.constant);
            return o;
        }
        if (e.kind == EK::Aggregate) {
            fail("an aggregate is allowed only on the right of IN");
            return std::nullopt;
        }
        const auto& path = e.keyPath;
        if (path.size() == 1) {
            // A single key names an attribute of the queried entity itself, whose table has the
            // alias t0.
            const QzAttribute* a = entity_.attribute(path[0]);
            if (!a) {
                fail("unknown key " + path[0]);
                return std::nullopt;
            }
            return Operand{false, "t0." + quote(a->name), kindOf(a->type), {}};
        }
        // Two keys go through a relationship to an attribute of its target. An unknown
        // relationship, an unknown target and an unknown attribute all leave a null and end in the
        // same error.
        if (path.size() == 2) {
            const QzRelationship* r = entity_.relationship(path[0]);
            const QzEntity* target = r ? QzStoreEntity(r->target) : nullptr;
            const QzAttribute* a = target ? target->attribute(path[1]) : nullptr;
            if (!a) {
                fail("unknown key path " + path[0] + "." + path[1]);
                return std::nullopt;
            }
            // The join is requested only once the attribute is known to exist, so a bad path adds
            // none.
            return Operand{false, joinAlias(*r) + "." + quote(a->name), kindOf(a->type), {}};
        }
        fail("key path too long");
        return std::nullopt;
    }

    // For each comparison ANDed at the top: a to-one relationship's attribute == a constant
    // of the attribute's type.
    void impliedConjuncts(const Predicate::Node& n, std::string& sql) {
        using K = Predicate::Node::Kind;
        using EK = Predicate::Expression::Kind;
        // Descends through AND only. An equality below OR or NOT need not hold for a selected row,
        // so adding it as a further condition would lose rows.
        if (n.kind == K::And) {
            for (const auto& child : n.children) impliedConjuncts(child, sql);
            return;
        }
        // The subselect compares exactly, so a case-insensitive equality is left out: it would
        // reject targets that differ only in case.
        if (n.kind != K::Comparison || n.op != Op::Equal || n.caseInsensitive) return;
        const Predicate::Expression* path = &n.lhs;
        const Predicate::Expression* constant = &n.rhs;
        // Accepts "constant == path" as well by putting the path first.
        if (path->kind != EK::KeyPath) std::swap(path, constant);
        if (path->kind != EK::KeyPath || constant->kind != EK::Constant || path->keyPath.size() != 2) return;
        const QzRelationship* r = entity_.relationship(path->keyPath[0]);
        const QzEntity* target = r ? QzStoreEntity(r->target) : nullptr;
        const QzAttribute* a = target ? target->attribute(path->keyPath[1]) : nullptr;
        // Equality with null also holds for a row without a target, since the LEFT JOIN fills its
        // columns with NULL, but no subselect would return that row's key. A constant of another
        // type is left to the main condition, which already turns into "0".
        if (!a || constant->constant.isNull() || kindOf(constant->constant) != kindOf(a->type)) return;
        if (constant->constant.isReal() && std::isnan(constant->constant.toDouble())) return;
        // The main comparison stays in place, so the constant is bound twice: once there and once
        // for this "?".
        sql += " AND t0." + quote(r->name) + " IN (SELECT Z_PK FROM " + quote(r->target) + " WHERE " + quote(a->name) +
               " IS ?)";
        params_.push_back(constant->constant);
    }

    // Each relationship is joined once, however many comparisons go through it, so they all test
    // the same target row. Aliases count up from t1 in order of first use. The join is a LEFT JOIN
    // to keep rows without a target, which a comparison with null must still be able to select.
    std::string joinAlias(const QzRelationship& r) {
        for (const auto& [name, alias] : aliases_) {
            if (name == r.name) return alias;
        }
        std::string alias = "t" + std::to_string(aliases_.size() + 1);
        aliases_.emplace_back(std::string(r.name), alias);
        joins_ += " LEFT JOIN " + quote(r.target) + " " + alias + " ON " + alias + ".Z_PK = t0." + quote(r.name);
        return alias;
    }

    // Appends the operand's SQL (a column or "?"), wrapped as asked.
    void emit(const Operand& o, std::string& sql, bool lower, bool blob) {
        // A constant is pushed each time it is emitted, so a caller that needs it three times
        // calls this three times. The cast goes outside lower(), because lower() returns text, and
        // it makes instr, substr and length work on bytes instead of characters.
        std::string inner = o.isConstant ? "?" : o.column;
        if (o.isConstant) params_.push_back(o.constant);
        if (lower) inner = "lower(" + inner + ")";
        if (blob) inner = "CAST(" + inner + " AS BLOB)";
        sql += inner;
    }

    // Kinds that have an order; comparing any other kind with < or > is false for every row.
    static bool orderable(Kind k) { return k == Kind::String || k == Kind::Number || k == Kind::Date; }

    bool comparison(const Predicate::Node& n, std::string& sql) {
        // Constants on both sides: the evaluator decides, so both agree by construction.
        if (n.lhs.kind != Predicate::Expression::Kind::KeyPath && n.rhs.kind != Predicate::Expression::Kind::KeyPath) {
            // The constants are evaluated here and leave no parameter behind, just a literal "1"
            // or "0".
            if (n.lhs.kind == Predicate::Expression::Kind::Aggregate) return fail("an aggregate on the left");
            sql += Predicate::compare(n.op, n.caseInsensitive, constantValue(n.lhs), constantValue(n.rhs)) ? "1" : "0";
            return true;
        }
        // Handled before the operands are built, because operand() refuses the aggregate that IN
        // takes on its right.
        if (n.op == Op::In) return in(n, sql);
        auto l = operand(n.lhs);
        if (!l) return false;
        auto r = operand(n.rhs);
        if (!r) return false;
        bool ci = n.caseInsensitive;
        switch (n.op) {
        case Op::Equal:
        case Op::NotEqual: {
            bool eq = n.op == Op::Equal;
            // Equality is symmetric, so a constant is moved to the right. From here l is a column,
            // since two constants were dealt with above.
            if (l->isConstant) std::swap(*l, *r);
            if (r->isConstant && r->kind == Kind::Null) {
                emit(*l, sql, false, false);
                sql += eq ? " IS NULL" : " IS NOT NULL";
                return true;
            }
            // A non-null constant of another type equals no value of the column: a String column
            // == 5 gives "0", and != 5 gives "1", also for rows where the column is NULL.
            if (l->kind != r->kind) {
                if (r->isConstant) {
                    sql += eq ? "0" : "1";
                } else {  // two columns of different types are equal only when both are null
                    sql += eq ? "(" : "NOT (";
                    sql += l->column + " IS NULL AND " + r->column + " IS NULL)";
                }
                return true;
            }
            bool lower = ci && l->kind == Kind::String;
            sql += "(";
            emit(*l, sql, lower, false);
            // IS and IS NOT yield 0 or 1 even for NULL, where = and <> would yield NULL. So column
            // != "x" also selects the rows whose column is NULL.
            sql += eq ? " IS " : " IS NOT ";
            emit(*r, sql, lower, false);
            sql += ")";
            return true;
        }
        case Op::Less:
        case Op::LessOrEqual:
        case Op::Greater:
        case Op::GreaterOrEqual: {
            // A null constant ends here too, as its kind differs from that of every column. The
            // operands are not swapped for an ordering, because 5 < column must keep its sides.
            if (l->kind != r->kind || !orderable(l->kind)) {
                sql += "0";
                return true;
            }
            static constexpr const char* kSymbols[] = {"<", "<=", ">", ">="};
            // Indexes the symbols by distance from Less, so LessOrEqual at distance 1 gives "<=".
            // The four operators must stay declared in this order and without gaps.
            const char* symbol = kSymbols[static_cast<int>(n.op) - static_cast<int>(Op::Less)];
            bool lower = ci && l->kind == Kind::String;
            sql += "(";
            emit(*l, sql, lower, false);
            sql += std::string(" ") + symbol + " ";
            emit(*r, sql, lower, false);
            sql += ")";
            return true;
        }
        case Op::BeginsWith:
        case Op::EndsWith:
        case Op::Contains: {
            if (l->kind != Kind::String || r->kind != Kind::String) {
                sql += "0";
                return true;
            }
            if (n.op == Op::BeginsWith || n.op == Op::Contains) {
                // instr gives the 1-based position of the first match: "cd" in "abcd" is at 3, so
                // Contains holds and BeginsWith does not. A NULL column gives NULL, which selects
                // nothing.
                sql += "(instr(";
                emit(*l, sql, ci, true);
                sql += ", ";
                emit(*r, sql, ci, true);
                sql += n.op == Op::BeginsWith ? ") = 1)" : ") > 0)";
                return true;
            }
            // Compares the last length(suffix) bytes: for "abcd" and "cd", substr from -2 gives
            // "cd". An empty suffix needs its own branch, since substr from 0 would return the
            // whole text, and the NOT NULL test keeps that branch from matching NULL columns. The
            // length is taken without folding case, so lower() must keep the byte count.
            sql += "(";
            emit(*l, sql, false, false);
            sql += " IS NOT NULL AND (length(";
            emit(*r, sql, false, true);
            sql += ") = 0 OR substr(";
            emit(*l, sql, ci, true);
            sql += ", -length(";
            emit(*r, sql, false, true);
            sql += ")) = ";
            emit(*r, sql, ci, true);
            sql += "))";
            return true;
        }
        // IN has already been handled above; the case is there to complete the switch.
        case Op::In: break;
        }
        return fail("unsupported operator");
    }

    // Turns an expression without key paths into a plain value, an aggregate into an array of its
    // elements' values.
    static Value constantValue(const Predicate::Expression& e) {
        if (e.kind == Predicate::Expression::Kind::Aggregate) {
            platform::Array elements;
            for (const auto& el : e.elements) elements.push_back(constantValue(el));
            return Value(std::move(elements));
        }
        return e.constant;
    }

    bool in(const Predicate::Node& n, std::string& sql) {
        // Reached with a constant on the left only when the right side is a key path.
        if (n.lhs.kind != Predicate::Expression::Kind::KeyPath)
            return fail("IN needs a key path on the left and values on the right");
        auto l = operand(n.lhs);
        if (!l) return false;
        std::vector<Value> elements;
        if (n.rhs.kind == Predicate::Expression::Kind::Aggregate) {
            for (const auto& el : n.rhs.elements) {
                if (el.kind != Predicate::Expression::Kind::Constant) return fail("IN takes constant elements");
                elements.push_back(el.constant);
            }
        } else if (n.rhs.kind == Predicate::Expression::Kind::Constant && n.rhs.constant.array()) {
            elements = *n.rhs.constant.array();
        } else {
            return fail("IN needs an array on the right");
        }
        // SQL's IN never matches NULL, so a null element becomes a separate IS NULL test, and
        // elements of another type are dropped since they can match nothing. A String column IN
        // {"a", 5, null} becomes (column IN (?) OR column IS NULL) with only "a" bound.
        bool hasNull = false;
        std::vector<Value> matching;
        for (auto& el : elements) {
            if (el.isReal() && std::isnan(el.toDouble())) continue;  // equals nothing
            Kind k = kindOf(el);
            if (k == Kind::Null) hasNull = true;
            else if (k == l->kind) matching.push_back(std::move(el));
        }
        // An empty array, or one with no element of the column's type, selects no row.
        if (matching.empty() && !hasNull) {
            sql += "0";
            return true;
        }
        bool lower = n.caseInsensitive && l->kind == Kind::String;
        sql += "(";
        if (!matching.empty()) {
            emit(*l, sql, lower, false);
            sql += " IN (";
            for (std::size_t i = 0; i < matching.size(); ++i) {
                if (i) sql += ", ";
                sql += lower ? "lower(?)" : "?";
                params_.push_back(std::move(matching[i]));
            }
            sql += ")";
        }
        if (hasNull) {
            if (!matching.empty()) sql += " OR ";
            sql += l->column + " IS NULL";
        }
        sql += ")";
        return true;
    }

    const QzEntity& entity_;
    platform::Error* error_;
    std::string joins_;
    std::vector<std::pair<std::string, std::string>> aliases_;  // relationship name, alias
    // In the order of the "?" markers, the implied conditions' values last.
    std::vector<Value> params_;
};

}  // namespace

// A new Compiler for each call, so aliases, joins and parameters never carry over from one
// predicate to the next.
std::optional<QzCompiledPredicate> QzCompilePredicate(const QzEntity& entity, const Predicate* predicate,
                                                      platform::Error* error) {
    return Compiler(entity, error).run(predicate);
}
