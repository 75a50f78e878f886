// libFuzzer target for predicates: any text parses or fails with an error, and what parses
// compiles for the event entity or is refused with an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzPredicateSQL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Arguments for the substitutions a fuzzed format may hold.
    std::vector<platform::Value> args = {platform::Value("eventSourceID"), platform::Value("' OR 1==1 --"),
                                         platform::Value(3), platform::Value(platform::Array{1, "a"})};
    for (std::size_t n = 0; n <= args.size(); ++n) {
        platform::Error error;
        auto predicate = platform::Predicate::parse(text, std::vector<platform::Value>(args.begin(), args.begin() + n), &error);
        if (!predicate) {
            if (!error) __builtin_trap();
            continue;
        }
        platform::Dictionary row{{"eventSourceID", "SN1"}, {"eventCurrentState", 1}};
        (void)predicate->evaluate(platform::Value(row));
        platform::Error compileError;
        auto compiled = QzCompilePredicate(*QzStoreEntity(kEventEntity), &*predicate, &compileError);
        if (!compiled && !compileError) __builtin_trap();
        if (compiled) {
            std::size_t marks = 0;
            for (char c : compiled->joins + compiled->where) marks += c == '?';
            if (marks != compiled->parameters.size()) __builtin_trap();  // every value is bound
        }
        break;
    }
    return 0;
}
