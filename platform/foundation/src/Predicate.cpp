// platform::Predicate: a recursive-descent parser and an evaluator over platform::Value.
#include "platform/foundation/Predicate.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/foundation/Format.h"

namespace platform {
namespace {

// Turns a predicate's text and its arguments into a tree of nodes, then evaluates that tree
// against a Value. Parser reads the text left to right through one shared position, with a method
// for each precedence level, and the first failure recorded is the one reported.
// Predicate::parse() keeps the tree with its text and arguments in a State, and compound() joins
// finished trees without parsing again. evaluate() walks the nodes, resolves both operands of a
// comparison to Values and hands them to compare(), where operands of unsuitable types give a
// plain true or false and not an error.
constexpr int kMaxNesting = 200;  // parentheses and NOTs; bounds the parser's recursion

// Used for grammar words only; operand text compared under [c] goes through lowerASCII() instead.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Folds only A to Z and leaves every other byte alone, so multi-byte UTF-8 sequences pass through
// unchanged. Under [c], "ABC" matches "abc", but accented letters still have to match exactly.
std::string lowerASCII(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Holds a view of the text and a reference to the arguments, so both must outlive the parser. An
// instance is good for one run(), since position, argument index and error are never reset.
// Throughout, pos_ stays at or below s_.size(), which substr() needs in order not to throw.
class Parser {
public:
    Parser(std::string_view text, const std::vector<Value>& args) : s_(text), args_(args) {}

    // Parses one whole predicate. Leftover text and unused arguments count as errors too, so "a =
    // 1 b" fails at the "b" and a surplus argument is not silently dropped.
    std::optional<Predicate::Node> run(Error* error) {
        auto node = parseOr();
        skipSpace();
        if (node && pos_ != s_.size()) fail("unexpected text");
        if (node && nextArg_ != args_.size()) fail("more arguments than substitutions");
        // Every path that gives up has called fail() first, so a non-empty error_ is the single
        // sign of failure, including the two checks just above that leave node set.
        if (!error_.empty()) {
            setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kPredicateSyntaxError,
                                                   "predicate: " + error_ + " at offset " + std::to_string(errorPos_)));
            return std::nullopt;
        }
        return node;
    }

private:
    using Node = Predicate::Node;
    using Expression = Predicate::Expression;

    // Keeps only the first error, because callers further up may fail again while unwinding and
    // would hide the real cause. The return value lets methods that yield a Node write "return
    // fail(...)"; the others call it and return their own empty result.
    std::optional<Node> fail(const std::string& what) {
        if (error_.empty()) {
            error_ = what;
            errorPos_ = pos_;
        }
        return std::nullopt;
    }

    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    // The identifier at the current position without consuming it.
    std::string_view peekWord() {
        // Leading space is skipped for good, even when the caller then rejects the word. Only the
        // word itself stays unconsumed.
        skipSpace();
        std::size_t end = pos_;
        // Without an identifier at this point, end stays equal to pos_ and the result is empty,
        // which callers use as "no word here".
        if (end < s_.size() && isIdentStart(s_[end])) {
            while (end < s_.size() && isIdentChar(s_[end])) ++end;
        }
        return s_.substr(pos_, end - pos_);
    }

    bool acceptWord(std::string_view word) {
        std::string_view w = peekWord();
        // Compares the whole identifier, so "ORDER" is not taken for OR, nor "INSIDE" for IN.
        if (!w.empty() && equalsIgnoringCase(w, word)) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    bool acceptText(std::string_view text) {
        skipSpace();
        // A plain prefix test with no word boundary, which suits punctuation; words must go
        // through acceptWord(). Near the end of the text substr() comes back shorter and simply
        // fails to match.
        if (s_.substr(pos_, text.size()) == text) {
            pos_ += text.size();
            return true;
        }
        return false;
    }

    // Lowest precedence: "a = 1 OR b = 2 AND c = 3" becomes Or(a = 1, And(b = 2, c = 3)), because
    // each operand is read by parseAnd().
    std::optional<Node> parseOr() {
        auto first = parseAnd();
        if (!first) return std::nullopt;
        Node result;
        result.kind = Node::Kind::Or;
        result.children.push_back(std::move(*first));
        // Operands of one chain are collected side by side, so "p OR q OR r" is one node with
        // three children and a long chain adds no depth to the evaluator's recursion.
        while (acceptWord("OR") || acceptText("||")) {
            auto next = parseAnd();
            if (!next) return std::nullopt;
            result.children.push_back(std::move(*next));
        }
        // A lone operand is returned unwrapped, so an Or node made here has at least two children.
        // parseAnd() does the same.
        if (result.children.size() == 1) return std::move(result.children.front());
        return result;
    }

    // Binds tighter than OR and looser than NOT: "NOT a = 1 AND b = 2" negates only the first
    // comparison.
    std::optional<Node> parseAnd() {
        auto first = parseNot();
        if (!first) return std::nullopt;
        Node result;
        result.kind = Node::Kind::And;
        result.children.push_back(std::move(*first));
        while (acceptWord("AND") || acceptText("&&")) {
            auto next = parseNot();
            if (!next) return std::nullopt;
            result.children.push_back(std::move(*next));
        }
        if (result.children.size() == 1) return std::move(result.children.front());
        return result;
    }

    std::optional<Node> parseNot() {
        skipSpace();
        bool negate = acceptWord("NOT");
        // "!=" is left alone so that it is never split into a negation and a stray "=". A term
        // that starts with it fails later for want of an operand.
        if (!negate && pos_ < s_.size() && s_[pos_] == '!' && s_.substr(pos_, 2) != "!=") {
            ++pos_;
            negate = true;
        }
        if (negate) {
            // Negations recurse, so they count toward the same depth_ as parentheses and braces.
            // The counter isn't lowered on failure, which is harmless because a failure ends the
            // whole parse.
            if (++depth_ > kMaxNesting) return fail("nested too deeply");
            auto inner = parseNot();
            --depth_;
            if (!inner) return std::nullopt;
            Node node;
            node.kind = Node::Kind::Not;
            node.children.push_back(std::move(*inner));
            return node;
        }
        return parsePrimary();
    }

    // Reads a parenthesised predicate, one of the two constant predicates, or a comparison. A bare
    // operand is not a predicate: "flag" alone fails for lack of an operator, so it has to be
    // written "flag = YES".
    std::optional<Node> parsePrimary() {
        skipSpace();
        // Parentheses group predicates, not operands, so "(a) = 1" fails at the ")" where an
        // operator is expected.
        if (acceptText("(")) {
            if (++depth_ > kMaxNesting) return fail("nested too deeply");
            auto inner = parseOr();
            --depth_;
            if (!inner) return std::nullopt;
            if (!acceptText(")")) return fail("missing )");
            return inner;
        }
        if (acceptWord("TRUEPREDICATE")) return Node{Node::Kind::True, {}, false, {}, {}, {}};
        if (acceptWord("FALSEPREDICATE")) return Node{Node::Kind::False, {}, false, {}, {}, {}};
        // Operands are read strictly left, operator, right. Substitutions take arguments in that
        // same order.
        Node node;
        node.kind = Node::Kind::Comparison;
        auto lhs = parseExpression();
        if (!lhs) return std::nullopt;
        if (!parseOperator(node)) return std::nullopt;
        auto rhs = parseExpression();
        if (!rhs) return std::nullopt;
        node.lhs = std::move(*lhs);
        node.rhs = std::move(*rhs);
        return node;
    }

    // Fills in node.op and node.caseInsensitive. Symbols are tried before words, and a word
    // operator must be a complete identifier.
    bool parseOperator(Node& node) {
        using Op = Predicate::Operator;
        skipSpace();
        struct Symbol {
            std::string_view text;
            Op op;
        };
        // Longest first, so "<=" is not read as "<".
        static constexpr Symbol kSymbols[] = {
            {"==", Op::Equal},        {"!=", Op::NotEqual},       {"<>", Op::NotEqual}, {"<=", Op::LessOrEqual},
            {"=<", Op::LessOrEqual},  {">=", Op::GreaterOrEqual}, {"=>", Op::GreaterOrEqual},
            {"<", Op::Less},          {">", Op::Greater},         {"=", Op::Equal},
        };
        static constexpr Symbol kWords[] = {
            {"IN", Op::In}, {"BEGINSWITH", Op::BeginsWith}, {"ENDSWITH", Op::EndsWith}, {"CONTAINS", Op::Contains},
        };
        bool found = false;
        for (const auto& sym : kSymbols) {
            if (acceptText(sym.text)) {
                node.op = sym.op;
                found = true;
                break;
            }
        }
        if (!found) {
            for (const auto& word : kWords) {
                if (acceptWord(word.text)) {
                    node.op = word.op;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            fail("expected a comparison operator");
            return false;
        }
        // The option must touch the operator, since no space is skipped here: "name ==[c] 'x'"
        // works, while in "name == [c] 'x'" the "[" is taken for the right operand and fails.
        if (s_.substr(pos_, 1) == "[") {
            if (s_.substr(pos_, 3) == "[c]" || s_.substr(pos_, 3) == "[C]") {
                pos_ += 3;
                node.caseInsensitive = true;
            } else {
                fail("unsupported comparison option");
                return false;
            }
        }
        return true;
    }

    // Hands out arguments in the order their substitutions appear. The pointer refers into args_,
    // which does not change during the parse.
    const Value* nextArgument() {
        if (nextArg_ >= args_.size()) {
            fail("fewer arguments than substitutions");
            return nullptr;
        }
        return &args_[nextArg_++];
    }

    std::optional<Expression> constant(Value v) {
        Expression e;
        e.kind = Expression::Kind::Constant;
        e.constant = std::move(v);
        return e;
    }

    // Continues a key path whose first key the caller has already consumed, so "a.b.c" yields the
    // keys a, b and c. No space is allowed around the dots. Later keys are not checked against the
    // reserved words, so "a.in" is a valid path.
    std::optional<Expression> parseKeyPath(std::string_view first) {
        Expression e;
        e.kind = Expression::Kind::KeyPath;
        e.keyPath.emplace_back(first);
        while (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            std::size_t start = pos_;
            // A dot promises another key, so "a." and "a.1" are errors and do not yield an empty
            // or numeric key.
            if (pos_ >= s_.size() || !isIdentStart(s_[pos_])) {
                fail("expected a key after .");
                return std::nullopt;
            }
            while (pos_ < s_.size() && isIdentChar(s_[pos_])) ++pos_;
            e.keyPath.emplace_back(s_.substr(start, pos_ - start));
        }
        return e;
    }

    // Replaces a substitution with the next argument. The argument enters the tree as a finished
    // value or key path and is never read as predicate text, so quotes or operators inside it have
    // no effect on the grammar.
    std::optional<Expression> parseSubstitution() {
        // pos_ is at '%'
        std::string_view rest = s_.substr(pos_ + 1);
        struct Spec {
            std::string_view text;
            char kind;  // K key, @ value, d integer, f real
        };
        static constexpr Spec kSpecs[] = {{"K", 'K'}, {"@", '@'},  {"ld", 'd'}, {"lu", 'd'}, {"lld", 'd'},
                                          {"llu", 'd'}, {"d", 'd'}, {"i", 'd'},  {"u", 'd'},  {"f", 'f'}};
        const Spec* match = nullptr;
        for (const auto& spec : kSpecs) {
            if (rest.substr(0, spec.text.size()) == spec.text && (!match || spec.text.size() > match->text.size()))
                match = &spec;
        }
        if (!match) {
            fail("unknown substitution");
            return std::nullopt;
        }
        // Skips the "%" and the specifier: 2 characters for "%K", 4 for "%lld".
        pos_ += 1 + match->text.size();
        const Value* arg = nextArgument();
        if (!arg) return std::nullopt;
        switch (match->kind) {
        case 'K': {
            // Unlike a path written in the text, this one accepts any characters between the dots,
            // which is how keys with spaces, or keys that equal a reserved word or literal, can be
            // reached.
            const std::string* key = arg->string();
            if (!key || key->empty()) {
                fail("%K needs a key path string");
                return std::nullopt;
            }
            Expression e;
            e.kind = Expression::Kind::KeyPath;
            std::size_t start = 0;
            while (true) {
                // For "a.b" the first pass finds the dot at 1 and stores "a", then start becomes
                // 2, no further dot is found and the rest, "b", is stored. Adjacent or trailing
                // dots produce empty keys.
                std::size_t dot = key->find('.', start);
                e.keyPath.push_back(key->substr(start, dot == std::string::npos ? std::string::npos : dot - start));
                if (dot == std::string::npos) break;
                start = dot + 1;
            }
            return e;
        }
        case 'd':
            if (!arg->isNumber()) {
                fail("integer substitution needs a number");
                return std::nullopt;
            }
            return constant(Value(arg->toInt()));
        case 'f':
            if (!arg->isNumber()) {
                fail("real substitution needs a number");
                return std::nullopt;
            }
            return constant(Value(arg->toDouble()));
        // Only "%@" gets here, and it passes the argument through unconverted, whatever its type.
        default:
            return constant(*arg);
        }
    }

    // Reads up to the matching quote character, so the other kind may appear unescaped inside. A
    // "%" in here is ordinary text and consumes no argument.
    std::optional<Expression> parseString(char quote) {
        ++pos_;
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != quote) {
            char c = s_[pos_++];
            if (c == '\\') {
                // A backslash as the very last character has nothing to escape. Leaving the loop
                // now puts pos_ at the end, which the check below reports as unterminated.
                if (pos_ >= s_.size()) break;
                char e = s_[pos_++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '0': out += '\0'; break;
                // An unknown escape yields the character itself, which covers the backslash and
                // both quotes.
                default: out += e; break;
                }
            } else {
                out += c;
            }
        }
        // The loop stops early only on the closing quote, so reaching the end of the text means
        // there was none.
        if (pos_ >= s_.size()) {
            fail("unterminated string");
            return std::nullopt;
        }
        ++pos_;
        return constant(Value(std::move(out)));
    }

    // The caller has made sure that a digit, or a sign followed by a digit, is here, so the first
    // read stays in range. "42" gives an integer, while "4.0" and "4e1" give reals because a point
    // or an exponent alone decides the type.
    std::optional<Expression> parseNumber() {
        std::size_t start = pos_;
        if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
        bool real = false;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            real = true;
            ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            real = true;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        std::string_view text = s_.substr(start, pos_ - start);
        if (!real) {
            long long i = 0;
            if (parseInt64(text, i)) return constant(Value(i));
            // An integer too big for 64 bits is an error and does not fall back to a real, which
            // would lose digits unnoticed.
            fail("integer out of range");
            return std::nullopt;
        }
        double d = 0;
        if (parseDouble(text, d) && std::isfinite(d)) return constant(Value(d));
        fail("malformed number");
        return std::nullopt;
    }

    // The first character decides the form: substitution, string, number, aggregate, and otherwise
    // a word. A word is a literal or the start of a key path.
    std::optional<Expression> parseExpression() {
        skipSpace();
        if (pos_ >= s_.size()) {
            fail("expected an operand");
            return std::nullopt;
        }
        char c = s_[pos_];
        if (c == '%') return parseSubstitution();
        if (c == '\'' || c == '"') return parseString(c);
        // A sign counts as part of a number only directly before a digit. A leading point is not
        // enough, so ".5" has to be written "0.5".
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            ((c == '-' || c == '+') && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))))
            return parseNumber();
        if (c == '{') {
            ++pos_;
            // Aggregates nest by recursion and therefore share the depth limit with parentheses
            // and negations.
            if (++depth_ > kMaxNesting) {
                fail("nested too deeply");
                return std::nullopt;
            }
            Expression e;
            e.kind = Expression::Kind::Aggregate;
            // "{}" is a valid empty list. A trailing comma is not: after "{1," another operand is
            // required.
            if (!acceptText("}")) {
                while (true) {
                    auto element = parseExpression();
                    if (!element) return std::nullopt;
                    e.elements.push_back(std::move(*element));
                    if (acceptText("}")) break;
                    if (!acceptText(",")) {
                        fail("expected , or }");
                        return std::nullopt;
                    }
                }
            }
            --depth_;
            return e;
        }
        std::string_view word = peekWord();
        if (word.empty()) {
            fail("expected an operand");
            return std::nullopt;
        }
        static constexpr std::string_view kReserved[] = {"AND", "OR", "NOT", "IN", "BEGINSWITH", "ENDSWITH",
                                                         "CONTAINS", "TRUEPREDICATE", "FALSEPREDICATE"};
        // Checked before the word is consumed, so the error offset points at it. Without this, "a
        // = AND" would read AND as a key name and compare against it.
        for (auto r : kReserved) {
            if (equalsIgnoringCase(word, r)) {
                fail("reserved word used as an operand");
                return std::nullopt;
            }
        }
        pos_ += word.size();
        // Literals match in any case and come before key paths, so a top-level key called "no" or
        // "true" can't be written as plain text and needs %K.
        if (equalsIgnoringCase(word, "nil") || equalsIgnoringCase(word, "NULL")) return constant(Value());
        if (equalsIgnoringCase(word, "YES") || equalsIgnoringCase(word, "TRUE")) return constant(Value(true));
        if (equalsIgnoringCase(word, "NO") || equalsIgnoringCase(word, "FALSE")) return constant(Value(false));
        return parseKeyPath(word);
    }

    std::string_view s_;
    const std::vector<Value>& args_;
    // Offset of the next unread character; every method leaves it just after what it accepted.
    std::size_t pos_ = 0;
    std::size_t nextArg_ = 0;
    // Current nesting of parentheses, negations and braces together.
    int depth_ = 0;
    std::string error_;
    std::size_t errorPos_ = 0;
};

// -1, 0, 1, or nullopt when the two cannot be ordered.
std::optional<int> order(const Value& a, const Value& b, bool caseInsensitive) {
    if (a.isNumber() && b.isNumber()) {
        // One real operand is enough to compare both as doubles. Two integers are compared as
        // integers, since doubles cannot tell 9007199254740992 from 9007199254740993.
        if (a.isReal() || b.isReal()) {
            double x = a.toDouble(), y = b.toDouble();
            // NaN has no order. Without this test both comparisons below would be false and NaN
            // would count as equal to everything.
            if (std::isnan(x) || std::isnan(y)) return std::nullopt;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        std::int64_t x = a.toInt(), y = b.toInt();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.isString() && b.isString()) {
        // Compares bytes, not dictionary order: "Z" sorts before "a" unless [c] folds both to
        // lower case.
        int c = caseInsensitive ? lowerASCII(*a.string()).compare(lowerASCII(*b.string())) : a.string()->compare(*b.string());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.isDate() && b.isDate()) {
        double x = a.date()->seconds, y = b.date()->seconds;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Mixed types, and types without an order such as arrays, dictionaries and null, end here.
    return std::nullopt;
}

// Case folding applies only when both sides are strings themselves. Strings nested in arrays or
// dictionaries are still compared exactly.
bool equal(const Value& a, const Value& b, bool caseInsensitive) {
    if (caseInsensitive && a.isString() && b.isString()) return lowerASCII(*a.string()) == lowerASCII(*b.string());
    return a == b;
}

// Resolves an operand for one object and returns its own copy, so the result does not depend on
// the tree or the object.
Value evaluateExpression(const Predicate::Expression& e, const Value& object) {
    switch (e.kind) {
    case Predicate::Expression::Kind::KeyPath: return Predicate::valueForKeyPath(object, e.keyPath);
    case Predicate::Expression::Kind::Constant: return e.constant;
    case Predicate::Expression::Kind::Aggregate: {
        // Elements may be key paths, so the list is rebuilt for each evaluation: "x IN {a, b}"
        // looks up a and b in the object at hand.
        Array elements;
        for (const auto& el : e.elements) elements.push_back(evaluateExpression(el, object));
        return Value(std::move(elements));
    }
    }
    return Value();
}

// Recurses as deep as the tree. Parsed trees are bounded by kMaxNesting, but each compound() adds
// a level on top.
bool evaluateNode(const Predicate::Node& node, const Value& object) {
    using Kind = Predicate::Node::Kind;
    switch (node.kind) {
    case Kind::True: return true;
    case Kind::False: return false;
    case Kind::Not: return !evaluateNode(node.children.front(), object);
    case Kind::And:
        // Stops at the first false child, and Or below at the first true one, so later operands
        // may never be resolved.
        for (const auto& child : node.children) {
            if (!evaluateNode(child, object)) return false;
        }
        return true;
    case Kind::Or:
        for (const auto& child : node.children) {
            if (evaluateNode(child, object)) return true;
        }
        return false;
    case Kind::Comparison:
        return Predicate::compare(node.op, node.caseInsensitive, evaluateExpression(node.lhs, object),
                                  evaluateExpression(node.rhs, object));
    }
    return false;
}

}  // namespace

// The parser refers to arguments while it runs, so they are moved into the state only after run()
// has finished. Key paths and constants in the tree own their data, which leaves the caller's
// format text free to go away.
std::optional<Predicate> Predicate::parse(std::string_view format, std::vector<Value> arguments, Error* error) {
    Parser parser(format, arguments);
    auto root = parser.run(error);
    if (!root) return std::nullopt;
    auto state = std::make_shared<State>();
    state->format = std::string(format);
    state->arguments = std::move(arguments);
    state->root = std::move(*root);
    return Predicate(std::move(state));
}

// Parses other text with this predicate's arguments, starting again from the first one. The new
// text must therefore use exactly as many substitutions.
std::optional<Predicate> Predicate::withFormat(std::string_view format, Error* error) const {
    return parse(format, state_->arguments, error);
}

// A null b means negation, and isAnd is then ignored. The new text puts each operand in
// parentheses so its precedence survives: "a = 1 OR b = 2" joined with "c = 3" becomes "(a = 1 OR
// b = 2) AND (c = 3)". After many joins that text can pass the parser's nesting limit even though
// the tree still evaluates.
Predicate Predicate::compound(const Predicate& a, const Predicate* b, bool isAnd) {
    // Built from the operands' trees, so a compound never fails on nesting the parser limits.
    auto state = std::make_shared<State>();
    Node node;
    if (b) {
        node.kind = isAnd ? Node::Kind::And : Node::Kind::Or;
        state->format = "(" + a.format() + ") " + (isAnd ? "AND" : "OR") + " (" + b->format() + ")";
        node.children = {a.root(), b->root()};
    } else {
        node.kind = Node::Kind::Not;
        state->format = "NOT (" + a.format() + ")";
        node.children = {a.root()};
    }
    // Arguments of a come before those of b, matching the order of their substitutions in the
    // joined text.
    state->arguments = a.arguments();
    if (b) state->arguments.insert(state->arguments.end(), b->arguments().begin(), b->arguments().end());
    state->root = std::move(node);
    return Predicate(std::move(state));
}

Predicate Predicate::andPredicate(const Predicate& a, const Predicate& b) { return compound(a, &b, true); }
Predicate Predicate::orPredicate(const Predicate& a, const Predicate& b) { return compound(a, &b, false); }
Predicate Predicate::notPredicate(const Predicate& a) { return compound(a, nullptr, false); }

bool Predicate::evaluate(const Value& object) const { return evaluateNode(state_->root, object); }

// Follows the keys through nested dictionaries. A missing key, or a step into something that isn't
// a dictionary, gives Value::null() and no error. An empty path gives the object itself. The
// reference may point into object, so it must not outlive it.
const Value& Predicate::valueForKeyPath(const Value& object, const std::vector<std::string>& keyPath) {
    const Value* current = &object;
    for (const auto& key : keyPath) {
        const Dictionary* dict = current->dictionary();
        if (!dict) return Value::null();
        const Value* next = dict->find(key);
        if (!next) return Value::null();
        current = next;
    }
    return *current;
}

bool Predicate::compare(Operator op, bool caseInsensitive, const Value& lhs, const Value& rhs) {
    switch (op) {
    case Operator::Equal: return equal(lhs, rhs, caseInsensitive);
    // A plain negation, so values of unrelated types count as "not equal" and give true.
    case Operator::NotEqual: return !equal(lhs, rhs, caseInsensitive);
    // An empty optional never equals -1, so operands without an order give false. All four
    // ordering operators do this, hence NOT (a < b) is not the same as a >= b: for a string and a
    // number both "<" and ">=" are false.
    case Operator::Less: return order(lhs, rhs, caseInsensitive) == -1;
    case Operator::LessOrEqual: {
        auto o = order(lhs, rhs, caseInsensitive);
        // The explicit test for a value matters, because an empty optional compares less than any
        // number and "o <= 0" would be true for operands that have no order.
        return o && *o <= 0;
    }
    case Operator::Greater: return order(lhs, rhs, caseInsensitive) == 1;
    case Operator::GreaterOrEqual: {
        auto o = order(lhs, rhs, caseInsensitive);
        return o && *o >= 0;
    }
    case Operator::In:
        // With an array on the right this is a membership test, and an empty array gives false.
        if (const Array* array = rhs.array()) {
            for (const auto& element : *array) {
                if (equal(lhs, element, caseInsensitive)) return true;
            }
            return false;
        }
        // With two strings it is a substring test with the sides swapped: "ell" IN "hello" asks
        // whether "hello" contains "ell".
        if (lhs.isString() && rhs.isString()) return compare(Operator::Contains, caseInsensitive, rhs, lhs);
        return false;
    case Operator::BeginsWith:
    case Operator::EndsWith:
    case Operator::Contains: {
        // These three work on strings only, so an array on the left of CONTAINS gives false;
        // membership is written with IN.
        if (!lhs.isString() || !rhs.isString()) return false;
        std::string hay = caseInsensitive ? lowerASCII(*lhs.string()) : *lhs.string();
        std::string needle = caseInsensitive ? lowerASCII(*rhs.string()) : *rhs.string();
        // Keeps the subtraction for EndsWith from wrapping below zero. With "report.txt" and
        // ".txt" it compares 4 characters from position 10 - 4 = 6. An empty needle passes and
        // matches any string.
        if (needle.size() > hay.size()) return false;
        if (op == Operator::BeginsWith) return hay.compare(0, needle.size(), needle) == 0;
        if (op == Operator::EndsWith) return hay.compare(hay.size() - needle.size(), needle.size(), needle) == 0;
        return hay.find(needle) != std::string::npos;
    }
    }
    return false;
}

}  // namespace platform
