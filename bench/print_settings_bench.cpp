// Reading every attribute of every setting and value of the version-40 fixture through the
// setting model (cold: a new print-settings object, nothing cached; warm: the same object
// again) beside the same plug-in questions asked bare of the provider, in the same run: the
// questions of one cold read are taken from the fixture's call log and replayed.
// Rounds alternate which side goes first; the result is each round's ratio (cold / bare),
// their median (goal: at most 2) and the warm reads, with the load average before and after.
//
// Usage: print_settings_bench [rounds (default 7)] [reads per round (default 20)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SettingModelSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Value;

// Touches a value so the reads cannot be left out.
volatile std::size_t gSink = 0;
void use(const Value& v) { gSink = gSink + static_cast<std::size_t>(v.type()); }

// One plug-in question as the fixture logged it: a setting attribute, or a value attribute
// when value is set.
struct Call {
    std::string key, setting, value;
    bool ofValue = false;
};

std::vector<Call> callsOf(const std::string& log) {
    std::vector<Call> calls;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        Call c;
        std::string rest;
        if (line.rfind("value attribute ", 0) == 0) {
            c.ofValue = true;
            rest = line.substr(16);
        } else if (line.rfind("attribute ", 0) == 0) {
            rest = line.substr(10);
        } else {
            continue;
        }
        const std::size_t of = rest.find(" of ");
        if (of == std::string::npos) continue;
        c.key = rest.substr(0, of);
        c.setting = rest.substr(of + 4);
        if (c.ofValue) {
            const std::size_t slash = c.setting.find('/');
            if (slash == std::string::npos) continue;
            c.value = c.setting.substr(slash + 1);
            c.setting.resize(slash);
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

// The questions the model asked for a full read, asked directly of the provider.
void bareReads(ComOrvaneAPZInteractionProvider& p, const std::vector<Call>& calls) {
    for (const Call& c : calls)
        use(c.ofValue ? p.settingValueAttributeForKey(c.key, c.setting, c.value) : p.settingAttributeForKey(c.key, c.setting));
}

void modelReads(ComOrvaneAPZConcretePresetta& o, const std::vector<std::string>& settings) {
    for (const std::string& name : settings) {
        ComOrvaneAPZConcreteSetting* s = o.settingForName(name);
        if (!s) continue;
        use(s->humanReadableName());
        use(Value(s->type()));
        use(s->constraints());
        use(s->toolTip());
        use(Value(s->isApplicable() && s->canBeChanged()));
        use(s->statusText());
        use(s->summary());
        if (s->value()) use(s->value()->humanReadableName());
        if (s->defaultValue()) use(Value(s->defaultValue()->name()));
        use(Value(static_cast<long long>(s->availableValues().size())));
        for (const PZValuePtr& v : s->supportedValues()) {
            use(v->humanReadableName());
            use(Value(v->isAvailable() && v->isAvailableInPDE()));
            use(v->constraints());
            use(v->toolTip());
        }
    }
}

long lines(const std::string& log) { return static_cast<long>(std::count(log.begin(), log.end(), '\n')); }

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string line;
    std::getline(f, line);
    return line;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const int reads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    testsupport::FixtureQueue queue;
    FixturePlugIn fixture("FakeQX90V40");
    if (!fixture.bundle) {
        std::fprintf(stderr, "print_settings_bench: the fixture plug-in is missing\n");
        return 1;
    }
    std::printf("load before: %s\n", loadAverage().c_str());
    // The plug-in questions of one cold full read, for the bare side.
    std::vector<Call> calls;
    {
        auto probe = queue.object(fixture);
        std::vector<std::string> names;
        for (const Value& n : *probe->driverSettingNames().array()) names.push_back(n.stringOr());
        fixture.resetLog();
        modelReads(*probe, names);
        calls = callsOf(fixture.log());
    }
    std::printf("one cold full read asks the plug-in %zu questions\n", calls.size());
    std::vector<double> ratios, warmRatios, bareTimes, coldTimes, warmTimes;
    for (int round = 0; round < rounds; ++round) {
        // Objects made outside the timing: only the reads are measured.
        std::vector<std::shared_ptr<testsupport::FixturePresetta>> objects;
        for (int i = 0; i < reads; ++i) objects.push_back(queue.object(fixture));
        std::vector<std::string> names;
        for (const Value& n : *objects[0]->driverSettingNames().array()) names.push_back(n.stringOr());
        auto provider = objects[0]->interactionProvider();
        double bare = 0, cold = 0, warm = 0;
        long bareCalls = 0, coldCalls = 0;
        auto runBare = [&] {
            fixture.resetLog();
            const auto t0 = Clock::now();
            for (int i = 0; i < reads; ++i) bareReads(*provider, calls);
            bare = seconds(t0, Clock::now());
            bareCalls = lines(fixture.log());
        };
        auto runCold = [&] {
            fixture.resetLog();
            const auto t0 = Clock::now();
            for (auto& o : objects) modelReads(*o, names);
            cold = seconds(t0, Clock::now());
            coldCalls = lines(fixture.log());
        };
        if (round % 2 == 0) {
            runBare();
            runCold();
        } else {
            runCold();
            runBare();
        }
        fixture.resetLog();
        const auto t0 = Clock::now();
        for (auto& o : objects) modelReads(*o, names);
        warm = seconds(t0, Clock::now());
        bareTimes.push_back(bare);
        coldTimes.push_back(cold);
        warmTimes.push_back(warm);
        ratios.push_back(cold / bare);
        warmRatios.push_back(warm / bare);
        std::printf("round %d: bare %.3f ms (%ld plug-in calls), cold %.3f ms (%ld), warm %.3f ms, cold/bare %.2f\n",
                    round + 1, bare * 1e3, bareCalls, cold * 1e3, coldCalls, warm * 1e3, cold / bare);
    }
    std::printf("median bare %.3f ms, cold %.3f ms, warm %.3f ms per %d full reads\n", median(bareTimes) * 1e3,
                median(coldTimes) * 1e3, median(warmTimes) * 1e3, reads);
    std::printf("median cold/bare %.2f (goal <= 2), warm/bare %.3f\n", median(ratios), median(warmRatios));
    std::printf("load after: %s\n", loadAverage().c_str());
    return 0;
}
