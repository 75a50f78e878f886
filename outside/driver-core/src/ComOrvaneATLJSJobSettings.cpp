/*
 * Builds a model of the options in a PPD, applies a job's CUPS options to it, resolves conflicts
 * between them and writes the result back as options. The factory makes one setting per usable PPD
 * option, adds a few boolean settings of its own and registers aliases. Settings are the primary
 * state; changes to PPD-backed ones are mirrored as marks in a private PPD copy so that libcups
 * can count conflicts too. Weights record which values the job asked for, and the resolver changes
 * the lighter setting of a conflicting pair first.
 */
#include "outside/driver-core/ComOrvaneATLJSJobSettings.h"

#include <cups/ppd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <map>
#include <sstream>

#include "CustomSize.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"

namespace {

// Weight given to a setting once a job option assigns it. It is applied through std::max, so a
// setting that already weighs more keeps its weight.
constexpr int kAppliedWeight = 500;
constexpr std::string_view kPageSize = "PageSize";

platform::Error jsError(long long code, std::string text) {
    return platform::Error::withDescription(std::string(kTLJSErrorDomain), code, std::move(text));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads numbers separated by white space in the C locale and stops at the first text that is not
// one: "18 12.5 x 3" gives 18 and 12.5. Callers must check the count.
std::vector<double> numbers(const std::string& text) {
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        double v = strtod_l(p, &end, c);
        if (end == p) break;
        out.push_back(v);
        p = end;
    }
    return out;
}

bool isTrueText(const char* s) { return s && (equalsIgnoringCase(s, "True") || equalsIgnoringCase(s, "Yes")); }

// Names of the settings the model adds when the PPD has no option of that name.
constexpr std::string_view kSyntheticBooleans[] = {
    ComOrvanekTLJSIsAutomaticMediaSourceAllowedName, ComOrvanekTLJSInvalidMediaSizeName,
    ComOrvanekTLJSPrintToDiskName, ComOrvanekTLJSDumpRawImageName, ComOrvanekTLJSDontSendPCLName};

// A second name under which a setting can be looked up. Both names lead to the same object, so a
// change through one shows through the other.
struct Alias {
    std::string_view alias;
    std::string_view target;
};
constexpr Alias kAliases[] = {{ComOrvanekTLJSPhysicalMediaSizeName, kPageSize},
                              {ComOrvanekTLJSMediaSizeName, kPageSize},
                              {ComOrvanekTLJSSelectedMediaSizeName, kPageSize},
                              {ComOrvanekTLJSAdjustedPrintQualityName, ComOrvanekTLJSPrintQualityName}};

}  // namespace

struct ComOrvaneATLJSJobSettings::Impl {
    struct Constraint {
        std::string option1, choice1, option2, choice2;  // an empty choice means "any but off"
    };
    std::shared_ptr<ComOrvaneATLPPDFile> ppd;
    // May hold several names for one setting. The transparent comparator allows lookups by
    // string_view.
    std::map<std::string, std::shared_ptr<ComOrvaneATLJSSetting>, std::less<>> byName;
    std::vector<Constraint> constraints;
    double customMin[2] = {0, 0};  // width, length in points
    double customMax[2] = {0, 0};

    // Copies the current value into the libcups marks. Settings that do not come from the PPD are
    // left out because libcups has no option for them.
    void mark(const ComOrvaneATLJSSetting& s) {
        if (!s.isPPDOption() || !s.currentValue()) return;
        ppdMarkOption(ppd->ppd(), s.name().c_str(), s.currentValue()->name().c_str());
    }
};

// Defined here because destroying impl_ needs the complete Impl type.
ComOrvaneATLJSJobSettings::~ComOrvaneATLJSJobSettings() = default;

std::shared_ptr<ComOrvaneATLJSJobSettings> ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(std::string_view ppdPath,
                                                                                             platform::Error* error) {
    auto ppd = ComOrvaneATLPPDFile::PPDFileWithPath(ppdPath, error);
    if (!ppd) return nullptr;
    // The object loaded above only supplies the path; the overload opens the PPD again for its own
    // use.
    return jobSettingsWithPPDFile(*ppd, error);
}

std::shared_ptr<ComOrvaneATLJSJobSettings> ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(
    const ComOrvaneATLPPDFile& source, platform::Error* error) {
    // A private copy of the PPD: marks made here must not show in the caller's.
    auto ppdFile = ComOrvaneATLPPDFile::PPDFileWithPath(source.path(), error);
    if (!ppdFile) return nullptr;
    ppd_file_t* ppd = ppdFile->ppd();
    // Must run before the options are read, because each setting takes its default from the marked
    // choice.
    ppdMarkDefaults(ppd);

    std::shared_ptr<ComOrvaneATLJSJobSettings> js(new ComOrvaneATLJSJobSettings());
    js->impl_ = std::make_unique<Impl>();
    Impl& impl = *js->impl_;
    impl.ppd = ppdFile;
    js->ppdPath_ = source.path();

    // libcups stores these margins as left, bottom, right, top, while the rectangle takes top,
    // left, bottom, right.
    const TLMediaSizeRect customMargins{ppd->custom_margins[3], ppd->custom_margins[0], ppd->custom_margins[1],
                                        ppd->custom_margins[2]};
    impl.customMin[0] = ppd->custom_min[0];
    impl.customMin[1] = ppd->custom_min[1];
    impl.customMax[0] = ppd->custom_max[0];
    impl.customMax[1] = ppd->custom_max[1];

    auto addOption = [&](ppd_option_t* option) {
        std::vector<ComOrvaneATLJSSetting::ValuePtr> values;
        ComOrvaneATLJSSetting::ValuePtr defaultValue;
        ppd_choice_t* marked = ppdFindMarkedChoice(ppd, option->keyword);
        const bool isPageSize = kPageSize == option->keyword;
        const bool isMediaType = std::string_view(option->keyword) == ComOrvanekTLJSMediaTypeName;
        for (int i = 0; i < option->num_choices; ++i) {
            ppd_choice_t* choice = &option->choices[i];
            std::string name = choice->choice;
            platform::Dictionary attributes;
            if (isPageSize) {
                if (name == "Custom") continue;  // custom sizes come as "Custom.WxH" values
                ppd_size_t* size = ppdPageSize(ppd, choice->choice);
                // A choice without a page size entry cannot be described, so it is left out.
                if (!size) continue;
                ppd_attr_t* banner = ppdFindAttr(ppd, "OVNBanner", choice->choice);
                ppd_attr_t* bleed = ppdFindAttr(ppd, "OVNFullBleed", choice->choice);
                // PPD coordinates rise from the bottom edge, the rectangle's fall from the top.
                // With a length of 792, a top of 774 and a bottom of 18, the rectangle runs from
                // 18 to 774.
                TLMediaSizeRect page{size->length - size->top, size->left, size->length - size->bottom, size->right};
                attributes = outside::mediaSizeAttributes(name, size->width, size->length, page, false,
                                                          banner && isTrueText(banner->value),
                                                          bleed && isTrueText(bleed->value));
            } else if (isMediaType) {
                if (ppd_attr_t* id = ppdFindAttr(ppd, "OVNMediaID", choice->choice); id && id->value)
                    attributes.set(std::string(ComOrvanekTLJSValueMediaIDKey),
                                   static_cast<std::int64_t>(std::strtoll(id->value, nullptr, 10)));
                if (ppd_attr_t* m = ppdFindAttr(ppd, "OVNMarginsLimitation", choice->choice); m && m->value) {
                    auto n = numbers(m->value);
                    // The four limits are taken together or not at all, in the order top, left,
                    // bottom, right.
                    if (n.size() == 4) {
                        attributes.set(std::string(ComOrvanekTLJSValueMarginsLimitationTopKey), n[0]);
                        attributes.set(std::string(ComOrvanekTLJSValueMarginsLimitationLeftKey), n[1]);
                        attributes.set(std::string(ComOrvanekTLJSValueMarginsLimitationBottomKey), n[2]);
                        attributes.set(std::string(ComOrvanekTLJSValueMarginsLimitationRightKey), n[3]);
                    }
                }
            }
            auto value = std::make_shared<ComOrvaneATLJSSettingValue>(name, std::move(attributes));
            // Comparing pointers works because the marked choice points into this option's own
            // choices array.
            if (marked == choice) defaultValue = value;
            values.push_back(std::move(value));
        }
        if (values.empty()) return;
        // Happens when no choice is marked, or when the marked one was skipped above, such as a
        // default of Custom.
        if (!defaultValue) defaultValue = values.front();
        auto setting = std::make_shared<ComOrvaneATLJSSetting>(option->keyword, std::move(values), defaultValue);
        setting->ppdOption_ = true;
        if (isPageSize) setting->setCustomSizeSupport(ppd->variable_sizes != 0, customMargins);
        // The map must get its entry before the pointer is moved into settings_ on the next line.
        impl.byName.emplace(setting->name(), setting);
        js->settings_.push_back(std::move(setting));
    };

    ppd_option_t* option;
    for (option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
        // If a keyword occurs more than once in the PPD, the first option wins.
        if (impl.byName.find(option->keyword) == impl.byName.end()) addOption(option);
    }

    for (std::string_view name : kSyntheticBooleans) {
        // A PPD option of the same name takes precedence over the added boolean.
        if (impl.byName.count(name)) continue;
        auto no = std::make_shared<ComOrvaneATLJSSettingValue>(std::string(ComOrvanekTLJSFalseName));
        auto yes = std::make_shared<ComOrvaneATLJSSettingValue>(std::string(ComOrvanekTLJSTrueName));
        auto setting = std::make_shared<ComOrvaneATLJSSetting>(std::string(name), std::vector{no, yes}, no);
        setting->setUIAvailability(0);
        impl.byName.emplace(setting->name(), setting);
        js->settings_.push_back(std::move(setting));
    }
    for (const auto& [alias, target] : kAliases) {
        if (impl.byName.count(alias)) continue;
        auto it = impl.byName.find(target);
        // An alias goes into the lookup map but not into settings_, so loops over settings_ meet
        // the shared setting once. A target that does not exist leaves the alias undefined.
        if (it != impl.byName.end()) impl.byName.emplace(std::string(alias), it->second);
    }

    for (int i = 0; i < ppd->num_consts; ++i) {
        const ppd_const_t& c = ppd->consts[i];
        impl.constraints.push_back({c.option1, c.choice1, c.option2, c.choice2});
    }
    return js;
}

std::shared_ptr<ComOrvaneATLJSSetting> ComOrvaneATLJSJobSettings::settingWithName(std::string_view name) const {
    auto it = impl_->byName.find(name);
    return it == impl_->byName.end() ? nullptr : it->second;
}

// Unknown values do not stop the run: the remaining options are still applied, and the result is
// false with the first failure in error. Options that name no setting are skipped without an
// error.
bool ComOrvaneATLJSJobSettings::applyCUPSOptions(const platform::Dictionary& options, std::string_view /*ppdPath*/,
                                                 platform::Error* error) {
    bool ok = true;
    auto fail = [&](std::string text) {
        // Only the first failure is stored, so later ones cannot overwrite it.
        if (ok) platform::setError(error, jsError(2, std::move(text)));
        ok = false;
    };
    auto stringOf = [](const platform::Value& v) { return v.string() ? *v.string() : v.description(); };
    // Records an unusable size in a flag setting and leaves the page size itself as it was.
    auto invalidSize = [&] {
        if (auto s = settingWithName(ComOrvanekTLJSInvalidMediaSizeName); s && !s->isLocked()) {
            s->setCurrentValue(s->settingValueWithName(ComOrvanekTLJSTrueName));
            s->setWeight(std::max(s->weight(), kAppliedWeight));
        }
    };
    // An exact match is tried first, so choices that differ only in case stay distinct. For a
    // setting without a PPD option, "ON" then ends up as the True value.
    auto valueFor = [](const ComOrvaneATLJSSetting& s, std::string_view text) {
        if (auto v = s.settingValueWithName(text)) return v;
        for (const auto& v : s.values())
            if (equalsIgnoringCase(v->name(), text)) return v;
        if (!s.isPPDOption()) {
            // Synthetic booleans take the usual spellings of yes and no.
            for (std::string_view yes : {"yes", "on", "1"})
                if (equalsIgnoringCase(text, yes)) return s.settingValueWithName(ComOrvanekTLJSTrueName);
            for (std::string_view no : {"no", "off", "0"})
                if (equalsIgnoringCase(text, no)) return s.settingValueWithName(ComOrvanekTLJSFalseName);
        }
        return ComOrvaneATLJSSetting::ValuePtr();
    };
    auto assign = [&](const std::shared_ptr<ComOrvaneATLJSSetting>& s, const ComOrvaneATLJSSetting::ValuePtr& v) {
        // A locked setting ignores the job's value silently; this does not count as a failure.
        if (s->isLocked()) return;
        s->setCurrentValue(v);
        s->setWeight(std::max(s->weight(), kAppliedWeight));
        impl_->mark(*s);
    };
    auto checkCustomLimits = [&](const ComOrvaneATLJSSettingValue& v) {
        TLMediaSizeRect paper = v.paperRect();
        double w = ComOrvaneTLMediaSizeRectGetWidth(paper), l = ComOrvaneTLMediaSizeRectGetHeight(paper);
        // Both limits are inclusive, and width and length are not swapped to make a size fit.
        return w >= impl_->customMin[0] && l >= impl_->customMin[1] && w <= impl_->customMax[0] &&
               l <= impl_->customMax[1];
    };
    // Returns true when the text has been dealt with, which includes a custom size outside the
    // limits: the flag is set, the page size stays and no error is reported. False means that the
    // text names no known size.
    auto applySize = [&](const std::string& text, bool fromMedia) {
        auto s = settingWithName(kPageSize);
        if (!s) return false;
        auto v = valueFor(*s, text);
        if (!v) {
            // An unknown item from "media" may still be a paper type or a tray, so it raises the
            // flag only if it begins with "Custom.".
            if (!fromMedia || text.rfind("Custom.", 0) == 0) invalidSize();
            return false;
        }
        if (v->isCustomMediaSize() && !checkCustomLimits(*v)) {
            invalidSize();
            return true;
        }
        assign(s, v);
        return true;
    };

    // "media" first, so an explicit PageSize, MediaType or InputSlot wins as in CUPS.
    if (const platform::Value* media = options.find("media")) {
        std::stringstream list(stringOf(*media));
        std::string item;
        while (std::getline(list, item, ',')) {
            if (applySize(item, true)) continue;
            // In "A4,Upper" the first item sets the page size, and "Upper" is tried as a media
            // type, then as a source. An item that matches nothing is ignored.
            for (std::string_view keyword : {ComOrvanekTLJSMediaTypeName, ComOrvanekTLJSMediaSourceName}) {
                auto s = settingWithName(keyword);
                if (!s) continue;
                if (auto v = valueFor(*s, item)) {
                    assign(s, v);
                    break;
                }
            }
        }
    }
    for (const auto& [key, value] : options) {
        if (key == "media") continue;
        const std::string text = stringOf(value);
        // PageRegion sets the same page size setting. If both keys are present, the one that comes
        // later in the dictionary wins.
        if (key == kPageSize || key == "PageRegion") {
            if (!applySize(text, false)) fail("unknown page size " + text);
            continue;
        }
        auto s = settingWithName(key);
        if (!s) continue;  // not ours: options of other filters pass through
        auto v = valueFor(*s, text);
        if (!v) {
            fail("unknown value " + text + " for " + key);
            continue;
        }
        assign(s, v);
    }
    return ok;
}

// Tests a value against one side of a constraint. With an empty choice, "Duplex=On" would match
// and "Duplex=None" would not.
static bool choiceMatches(const ComOrvaneATLJSSettingValue& value, const std::string& choice) {
    if (choice.empty()) {
        const std::string& n = value.name();
        return !(equalsIgnoringCase(n, "None") || equalsIgnoringCase(n, "Off") || equalsIgnoringCase(n, "False"));
    }
    std::string_view name = value.name();
    // Constraints say "Custom" for all custom sizes, while the value's own name carries the
    // dimensions.
    if (choice == "Custom" && value.isCustomMediaSize()) return true;
    return name == choice;
}

// Works on the current values of the model, not on the libcups marks. A PPD that lists the same
// pair in both directions gives two entries, and a constraint naming an unknown setting is
// ignored.
std::vector<std::string> ComOrvaneATLJSJobSettings::conflicts() const {
    std::vector<std::string> out;
    for (const auto& c : impl_->constraints) {
        auto a = settingWithName(c.option1), b = settingWithName(c.option2);
        if (!a || !b || !a->currentValue() || !b->currentValue()) continue;
        if (choiceMatches(*a->currentValue(), c.choice1) && choiceMatches(*b->currentValue(), c.choice2))
            out.push_back(c.option1 + "=" + a->currentValue()->name() + " " + c.option2 + "=" +
                          b->currentValue()->name());
    }
    return out;
}

// Changes settings until no constraint is violated. On failure it returns false, and repairs made
// in earlier passes stay in place.
bool ComOrvaneATLJSJobSettings::resolveConstraintsWithOptions(const platform::Dictionary& options,
                                                              platform::Error* error) {
    bool skipLocked = true;
    // Locked settings are left alone unless the options explicitly turn this off.
    if (const platform::Value* v = options.find(ComOrvanekTLJSSolutionSettingsSkipLockedKey)) skipLocked = v->toBool(true);

    auto violated = [&](const Impl::Constraint& c) {
        auto a = settingWithName(c.option1), b = settingWithName(c.option2);
        if (!a || !b || !a->currentValue() || !b->currentValue()) return false;
        return choiceMatches(*a->currentValue(), c.choice1) && choiceMatches(*b->currentValue(), c.choice2);
    };
    // Checks all constraints that name the setting, so a repair cannot cure one conflict by
    // creating another.
    auto clearFor = [&](const std::string& name) {
        for (const auto& c : impl_->constraints)
            if ((c.option1 == name || c.option2 == name) && violated(c)) return false;
        return true;
    };
    // Tries the setting's default, then its values in order; keeps the first that
    // leaves none of its constraints violated.
    auto repair = [&](const std::shared_ptr<ComOrvaneATLJSSetting>& s) {
        auto original = s->currentValue();
        std::vector<ComOrvaneATLJSSetting::ValuePtr> candidates{s->defaultValue()};
        candidates.insert(candidates.end(), s->values().begin(), s->values().end());
        for (const auto& candidate : candidates) {
            // The original value is part of the conflict, so trying it again would be pointless.
            if (!candidate || candidate == original) continue;
            s->setCurrentValue(candidate);
            if (clearFor(s->name())) {
                // Marks are updated only for the accepted candidate; rejected ones never reach
                // libcups.
                impl_->mark(*s);
                return true;
            }
        }
        // Nothing fitted, so the setting returns to its old value before the other side of the
        // pair is tried.
        s->setCurrentValue(original);
        return false;
    };

    // Every repair clears all constraints of the changed setting and touches no
    // other, so the number of violated constraints falls with each pass.
    for (std::size_t pass = 0; pass <= impl_->constraints.size(); ++pass) {
        auto it = std::find_if(impl_->constraints.begin(), impl_->constraints.end(), violated);
        if (it == impl_->constraints.end()) return true;
        // Neither pointer can be null, because violated returns true only when both settings
        // exist.
        auto a = settingWithName(it->option1), b = settingWithName(it->option2);
        std::vector<std::shared_ptr<ComOrvaneATLJSSetting>> order;
        // The lighter setting is changed first, so a default of weight 0 gives way to a job's
        // choice of weight 500. On equal weights the constraint's second option goes first.
        if (a->weight() < b->weight())
            order = {a, b};
        else
            order = {b, a};
        bool repaired = false;
        for (const auto& s : order) {
            if (skipLocked && s->isLocked()) continue;
            if (repair(s)) {
                repaired = true;
                break;
            }
        }
        if (!repaired) {
            platform::setError(error, jsError(3, "cannot resolve " + it->option1 + "=" + a->currentValue()->name() +
                                                     " against " + it->option2 + "=" + b->currentValue()->name()));
            return false;
        }
    }
    platform::setError(error, jsError(3, "constraints did not settle"));
    return false;
}

// Also clears the weights, so values from an earlier job no longer resist the resolver. Locks are
// not consulted here.
void ComOrvaneATLJSJobSettings::resetValuesToDefaults() {
    for (const auto& s : settings_) {
        s->setCurrentValue(s->defaultValue());
        s->setWeight(0);
    }
    // The marks are reset in one call, which keeps them in step with the settings changed above.
    ppdMarkDefaults(impl_->ppd->ppd());
}

// Uses libcups' own check on the marks, so it reflects a change only after mark has copied it.
int ComOrvaneATLJSJobSettings::markedConflictCount() const { return ppdConflicts(impl_->ppd->ppd()); }

// Lays the current settings over the caller's options. Options unknown to the model pass through,
// so media=A4 with foo=1 comes back as PageSize=A4 with foo=1, plus the other PPD settings.
std::optional<platform::Dictionary> ComOrvaneATLJSJobSettings::rasterizerCUPSOptionsForCUPSOptions(
    const platform::Dictionary& options, const ComOrvaneATLPPDFile& ppd, platform::Error* error) const {
    // The paths are compared as text, so the same file reached by another spelling is refused.
    if (ppd.path() != ppdPath_) {
        platform::setError(error, jsError(1, "job settings were made from " + ppdPath_ + ", not " + ppd.path()));
        return std::nullopt;
    }
    platform::Dictionary out = options;
    for (const auto& s : settings_) {
        if (!s->isPPDOption()) {
            // The model's own booleans are not PPD options, so they are removed from the result.
            out.erase(s->name());
            continue;
        }
        // For these two the caller's value wins over the model; the current setting is used only
        // if the caller gave none.
        if ((s->name() == "Resolution" || s->name() == "ColorModel") && out.contains(s->name())) continue;
        if (!s->currentValue()) continue;
        out.set(s->name(), s->currentValue()->name());
        // PageSize now carries the size, and a leftover "media" could contradict it.
        if (s->name() == kPageSize) out.erase("media");
    }
    return out;
}
