// Reading property lists with many keys: XML and binary dictionaries of 10^5 and
// 10^6 keys; the time per read should grow linearly with the key count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace {

// Builds a property list in memory, as XML text or as binary bytes, and times how long
// PropertyList::read takes to parse it. Both builders give entry i the key "key" plus i and the
// integer i, so the two formats carry the same content. The shared read function calls its builder
// once, outside the timing, then parses the same bytes in each iteration and checks the entry
// count. It also hands the key count to the library, which fits the times to a linear curve.
std::string xmlDictionary(std::int64_t keys) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (std::int64_t i = 0; i < keys; ++i)
        xml += "<key>key" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
    return xml + "</dict></plist>\n";
}

// A binary dictionary laid out from the format's rules: one ASCII-string key and one
// integer per entry, 4-byte references and offsets.
std::string binaryDictionary(std::int64_t keys) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    // Appends the low n bytes of v, highest first, as the format requires: be(100000, 4) writes 00
    // 01 86 A0.
    auto be = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Object 0 is the dictionary, then come all keys, then all values. Offsets must be pushed in
    // that same order, each just before its object is written.
    const std::uint64_t objects = 1 + 2 * static_cast<std::uint64_t>(keys);
    offsets.push_back(out.size());
    out += static_cast<char>(0xDF);  // dictionary, count follows
    out += static_cast<char>(0x12);  // 4-byte integer
    be(static_cast<std::uint64_t>(keys), 4);
    // All key references precede all value references. With 3 keys they are 1, 2, 3 and then 4, 5,
    // 6.
    for (std::int64_t i = 0; i < keys; ++i) be(1 + static_cast<std::uint64_t>(i), 4);
    for (std::int64_t i = 0; i < keys; ++i) be(1 + static_cast<std::uint64_t>(keys + i), 4);
    for (std::int64_t i = 0; i < keys; ++i) {
        const std::string key = "key" + std::to_string(i);
        offsets.push_back(out.size());
        // A string whose length follows as a one-byte integer; "key999999" needs only 9.
        out += static_cast<char>(0x5F);
        out += static_cast<char>(0x10);
        out += static_cast<char>(key.size());
        out += key;
    }
    for (std::int64_t i = 0; i < keys; ++i) {
        offsets.push_back(out.size());
        out += static_cast<char>(0x12);
        be(static_cast<std::uint64_t>(i), 4);
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t off : offsets) be(off, 4);
    // Starts the trailer, which must be exactly the last 32 bytes: 6 + 1 + 1 + 3 x 8.
    out += std::string(6, '\0');
    out += static_cast<char>(4);  // offset size
    out += static_cast<char>(4);  // reference size
    be(objects, 8);
    be(0, 8);  // top object
    be(table, 8);
    return out;
}

void read(benchmark::State& state, std::string (*make)(std::int64_t)) {
    const std::string bytes = make(state.range(0));
    for (auto _ : state) {
        auto value = platform::PropertyList::read(bytes);
        // The count check also catches keys that were dropped or merged.
        if (!value || value->dictionary()->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the property list did not read back");
            // SkipWithError doesn't leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadXmlDictionary(benchmark::State& state) { read(state, xmlDictionary); }
void BM_ReadBinaryDictionary(benchmark::State& state) { read(state, binaryDictionary); }

}  // namespace

BENCHMARK(BM_ReadXmlDictionary)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadBinaryDictionary)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
