// The scripted status source: a scenario of timed device states, for tests and
// the simulated printer.
#include <chrono>
#include <mutex>
#include <set>

#include "DeviceStatusSource.h"
#include "platform/foundation/PropertyList.h"

namespace outside {
namespace {

// Puts each failure to load a scenario under one domain and code, so that only the text tells them
// apart.
platform::Error scenarioError(std::string text) {
    return platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain), kTLCSScenarioError,
                                            std::move(text));
}

// Answers both queries with kTLCSNoStatusError, so a caller that skips isSupported() still gets an
// ordinary failure with no value.
class UnsupportedStatusSource final : public DeviceStatusSource {
public:
    const char* kind() const override { return "unsupported"; }
    bool isSupported() const override { return false; }
    std::optional<std::string> primaryStateName(platform::Error* error) override {
        platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                   kTLCSNoStatusError, "device status not supported"));
        return std::nullopt;
    }
    std::optional<platform::Value> valueForKey(std::string_view, platform::Error* error) override {
        // The comma operator runs primaryStateName() only to fill in error, drops its result and
        // returns the second nullopt, which fits this method's return type.
        return primaryStateName(error), std::nullopt;
    }
};

class ScriptedStatusSource final : public DeviceStatusSource {
public:
    // One stage of the scenario. When both limits are given, polls wins and duration is ignored.
    // With neither, the step never ends and the steps after it are not reached.
    struct Step {
        // Left empty, the step makes state polls fail while it is in force, and those failed polls
        // still count towards polls.
        std::optional<std::string> state;
        long polls = 0;          // > 0: the step lasts this many state polls
        double duration = -1;    // >= 0: the step lasts this long (seconds)
        platform::Dictionary values;
    };

    ScriptedStatusSource(bool supported, platform::Dictionary values, std::vector<Step> steps)
        : supported_(supported), values_(std::move(values)), steps_(std::move(steps)) {}

    const char* kind() const override { return "scripted"; }
    bool isSupported() const override { return supported_; }

    std::optional<std::string> primaryStateName(platform::Error* error) override {
        std::lock_guard<std::mutex> guard(lock_);
        // The pointer stays good after later moves because steps_ is const and never reallocates;
        // only index_ changes.
        const Step* step = advanceLocked(true);
        if (!step || !step->state) {
            platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                       kTLCSNoStatusError, "no device state"));
            return std::nullopt;
        }
        return step->state;
    }

    std::optional<platform::Value> valueForKey(std::string_view key, platform::Error* error) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Passing false means that reading values never uses up a step of polls, though it can
        // still move past a timed step whose duration has run out.
        const Step* step = advanceLocked(false);
        if (step)
            if (const platform::Value* v = step->values.find(key)) return *v;
        // Scenario-wide values are the fallback, so a step needs to list only the keys it changes.
        if (const platform::Value* v = values_.find(key)) return *v;
        platform::setError(error, platform::Error::withDescription(std::string(kTLCSDeviceStatusErrorDomain),
                                                                   kTLCSNoStatusError,
                                                                   "no value for " + std::string(key)));
        return std::nullopt;
    }

private:
    // The step in force; only state polls count against (and move past) a step of polls.
    const Step* advanceLocked(bool statePoll) {
        if (steps_.empty()) return nullptr;
        auto now = std::chrono::steady_clock::now();
        // The clock starts at the first query of either kind, not at construction, so setup time
        // does not eat into a timed first step.
        if (!started_) {
            started_ = true;
            stepStart_ = now;
        }
        // Needs a following step, so the last one stays in force whatever its limits. With polls =
        // 2 on step 0, the first two state polls raise pollsInStep_ to 1 and 2; the third finds 2
        // >= 2, moves to step 1 and counts as its first poll.
        while (index_ + 1 < steps_.size()) {
            const Step& s = steps_[index_];
            bool over = false;
            // A value query made after the last counted poll still sees the old step; the move
            // waits for the next state poll.
            if (s.polls > 0) over = statePoll && pollsInStep_ >= s.polls;
            else if (s.duration >= 0) over = std::chrono::duration<double>(now - stepStart_).count() >= s.duration;
            if (!over) break;
            ++index_;
            pollsInStep_ = 0;
            // The new step is timed from this query, not from when the old one ran out. With two 1
            // s steps queried at 0 s and 5 s, the second query enters step 1 with its full second
            // ahead. A step of duration 0 is passed within the same call.
            stepStart_ = now;
        }
        if (statePoll) ++pollsInStep_;
        return &steps_[index_];
    }

    // Const like values_ and steps_, so isSupported() can read it without taking lock_.
    const bool supported_;
    const platform::Dictionary values_;
    const std::vector<Step> steps_;
    std::mutex lock_;  // guards the position below
    std::size_t index_ = 0;
    long pollsInStep_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point stepStart_;
};

}  // namespace

std::unique_ptr<DeviceStatusSource> makeUnsupportedStatusSource() { return std::make_unique<UnsupportedStatusSource>(); }

std::unique_ptr<DeviceStatusSource> makeScriptedStatusSource(
    const std::string& scenarioPath, const std::vector<std::shared_ptr<const ATLCSDeviceState>>& states,
    platform::Error* error) {
    platform::Error readError;
    auto plist = platform::PropertyList::readFile(scenarioPath, &readError, 4u << 20);
    if (!plist || !plist->dictionary()) {
        platform::Error e = scenarioError("cannot read the status scenario " + scenarioPath);
        // A file that reads well but has no dictionary at its root also ends up here, so there may
        // be no underlying error to attach.
        if (readError) e.setUnderlying(readError);
        platform::setError(error, e);
        return nullptr;
    }
    std::set<std::string> known;
    for (const auto& s : states) known.insert(s->name());
    const platform::Value& root = *plist;
    std::vector<ScriptedStatusSource::Step> steps;
    // Without a "steps" array the list stays empty: state polls then fail, while the scenario-wide
    // values still answer.
    if (const platform::Array* list = root["steps"].array()) {
        for (const platform::Value& v : *list) {
            if (!v.dictionary()) {
                platform::setError(error, scenarioError("a scenario step is not a dictionary"));
                return nullptr;
            }
            ScriptedStatusSource::Step step;
            if (const platform::Value* s = v.dictionary()->find("state")) {
                // Names are checked against the state table at load time, so a misspelt state
                // stops the scenario here and not halfway through a run.
                if (!s->string() || !known.count(*s->string())) {
                    platform::setError(error, scenarioError("unknown device state \"" + s->stringOr() + "\" in scenario"));
                    return nullptr;
                }
                step.state = *s->string();
            }
            step.polls = static_cast<long>(v["polls"].toInt(0));
            // The -1 keeps "no duration" apart from a duration of 0, which ends the step at once.
            step.duration = v["duration"].isNumber() ? v["duration"].toDouble() : -1;
            if (const platform::Dictionary* d = v["values"].dictionary()) step.values = *d;
            steps.push_back(std::move(step));
        }
    }
    platform::Dictionary values;
    if (const platform::Dictionary* d = root["values"].dictionary()) values = *d;
    return std::make_unique<ScriptedStatusSource>(root["supported"].toBool(true), std::move(values), std::move(steps));
}

}  // namespace outside
