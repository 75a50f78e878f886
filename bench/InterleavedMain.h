// The main of a benchmark whose cases are compared with each other: the machine is shared and
// its load drifts over seconds, so the cases' repetitions are interleaved (each case meets the
// same drift) and compared by their medians.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

inline int runInterleavedBenchmarks(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
