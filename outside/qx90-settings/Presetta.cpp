// The QX90's settings plug-in (protocol version 40): its settings are the PPD's options,
// saved to and restored from the print settings under the option keywords.
#include <cups/ppd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pz-plugin.h"

// Keeps a per-session table of printer settings and answers a host library's queries about them
// through the exported C functions. A session starts empty; the first call that needs the table
// fills it from the PPD, and later calls work on that copy. Changes by the user, a restore or a
// changed PPD option all end as a new current choice in the table, which saving writes out. The
// host is reached through two callbacks stored at opening: one supplies objects such as the PPD
// and print settings, the other hears about changes and can refuse a conflicting one.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One row of the table. The name is what the library asks for, while the option is what the PPD's
// constraints and the saved settings use, so the two must not be swapped.
struct Setting {
    std::string name;    // the setting name the library sees
    std::string option;  // PPD option keyword ("" for the orientation)
    std::vector<std::pair<std::string, std::string>> values;  // choice, text
    // Starts as the PPD's default; after loading, it is replaced only by a choice found in values.
    std::string current;
    std::string label;         // the option's text
    std::string defaultValue;  // the PPD's default choice
};

// What the PPD says of one paper size or media type.
struct Paper {
    double width = 0, length = 0;              // points
    // Right and top are coordinates measured from the left and bottom edges, not margin widths.
    double left = 0, bottom = 0, right = 0, top = 0;  // imageable area, from the bottom left
    bool fullBleed = false, banner = false;
};
struct Media {
    std::string id;
    // True only when all four margins were read, so the margins mean nothing while this is false.
    bool limited = false;
    double margins[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

struct Session {
    PZNotificationCallback notify = nullptr;
    PZAttributeCallback attribute = nullptr;
    PZPresettaRef presetta = nullptr;
    std::vector<Setting> settings;
    // Each side is joined with one space, the same form conflicts() builds, so a plain string
    // comparison is enough.
    std::vector<std::pair<std::string, std::string>> constraints;  // "option choice" pairs that exclude each other
    std::map<std::string, Paper> papers;                           // by PageSize choice
    std::map<std::string, Media> media;                            // by MediaType choice
    // Stay zero when the PPD has no variable sizes; a maximum above zero is what marks custom
    // sizes as supported.
    double customMin[2] = {0, 0}, customMax[2] = {0, 0};           // custom paper width, length
    // Set once a PPD has been read, after which the settings vector no longer grows and pointers
    // into it stay valid until the session closes.
    bool loaded = false;
};

// The match is exact: a missing value, "true" or "TRUE" all count as false.
bool isTrue(const char* v) { return v && std::strcmp(v, "True") == 0; }

PZStringRef str(const std::string& s) { return PZStringCreateWithCString(s.c_str()); }
// Turns a string without C characters into "", so callers can compare the result without a null
// check.
std::string text(PZStringRef s) {
    const char* c = PZStringGetCString(s);
    return c ? c : "";
}

// Fetches an object from the host by key. Gives null when no attribute callback was supplied, so
// callers must handle a null answer.
PZTypeRef ask(Session* s, const char* key) {
    if (!s->attribute) return nullptr;
    PZStringRef k = str(key);
    PZTypeRef v = s->attribute(k, s->presetta);
    PZRelease(k);
    return v;
}

// The table, from the context's PPD on first need.
void load(Session* s) {
    if (s->loaded) return;
    auto* ppd = static_cast<ppd_file_t*>(PZHandleGetPointer(ask(s, "PPDFile"), PZ_HANDLE_PPD_FILE));
    // Without a PPD the loaded flag stays false, so the next call tries again instead of keeping
    // an empty table.
    if (!ppd) return;
    s->loaded = true;
    // Library name on the left, PPD keyword on the right. This order is also the order in which
    // names are listed, saved and restored.
    const std::pair<const char*, const char*> options[] = {{"OVNPaperInfo", "PageSize"},
                                                           {"OVNPaperType", "MediaType"},
                                                           {"OVNPaperSource", "InputSlot"},
                                                           {"OVNPrintQuality", "OVNPrintQuality"},
                                                           {"OVNColorMode", "OVNColorMode"}};
    for (const auto& [name, keyword] : options) {
        ppd_option_t* o = ppdFindOption(ppd, keyword);
        // An option the PPD lacks gets no row, so queries about it answer as for an unknown
        // setting.
        if (!o) continue;
        // The default choice is used twice: as the starting current value and as the default
        // reported later. The texts are copied, so the table does not depend on the PPD staying
        // open.
        Setting setting{name, keyword, {}, o->defchoice, o->text, o->defchoice};
        for (int i = 0; i < o->num_choices; ++i) setting.values.emplace_back(o->choices[i].choice, o->choices[i].text);
        s->settings.push_back(std::move(setting));
        // Orientation is no PPD option here, so it gets a fixed row straight after the paper size
        // and exists only if PageSize does. Its four values must keep this order, because
        // PZRestoreSettings picks them by number.
        if (name == std::string("OVNPaperInfo"))
            s->settings.push_back({"QzPageOrientation", "",
                                   {{"Portrait", "Portrait"}, {"Landscape", "Landscape"},
                                    {"Reverse Portrait", "Reverse portrait"}, {"Reverse Landscape", "Reverse landscape"}},
                                   "Portrait", "Orientation", "Portrait"});
    }
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t& z = ppd->sizes[i];
        Paper p{z.width, z.length, z.left, z.bottom, z.right, z.top, false, false};
        // The attribute is looked up with the size name as its specifier, so each paper has its
        // own flag; a size without the attribute counts as false.
        p.fullBleed = isTrue(ppdFindAttr(ppd, "OVNFullBleed", z.name) ? ppdFindAttr(ppd, "OVNFullBleed", z.name)->value
                                                                       : nullptr);
        p.banner = isTrue(ppdFindAttr(ppd, "OVNBanner", z.name) ? ppdFindAttr(ppd, "OVNBanner", z.name)->value : nullptr);
        s->papers[z.name] = p;
    }
    if (ppd_option_t* o = ppdFindOption(ppd, "MediaType"))
        for (int i = 0; i < o->num_choices; ++i) {
            Media m;
            if (ppd_attr_t* id = ppdFindAttr(ppd, "OVNMediaID", o->choices[i].choice); id && id->value) m.id = id->value;
            // The text must hold four numbers in the order left, top, right, bottom. With "10 10
            // 10" sscanf returns 3, limited stays false and the margins are never reported.
            if (ppd_attr_t* lim = ppdFindAttr(ppd, "OVNMarginsLimitation", o->choices[i].choice); lim && lim->value)
                m.limited = std::sscanf(lim->value, "%lf %lf %lf %lf", &m.margins[0], &m.margins[1], &m.margins[2],
                                        &m.margins[3]) == 4;
            s->media[o->choices[i].choice] = m;
        }
    if (ppd->variable_sizes) {
        s->customMin[0] = ppd->custom_min[0], s->customMin[1] = ppd->custom_min[1];
        s->customMax[0] = ppd->custom_max[0], s->customMax[1] = ppd->custom_max[1];
    }
    for (int i = 0; i < ppd->num_consts; ++i) {
        const ppd_const_t& c = ppd->consts[i];
        s->constraints.emplace_back(std::string(c.option1) + " " + c.choice1, std::string(c.option2) + " " + c.choice2);
    }
}

// Looks a setting up by its library name, not its PPD keyword, and loads the table first, so
// callers need no load of their own. Null means the name is unknown or no PPD was available.
Setting* find(Session* s, PZStringRef name) {
    load(s);
    const std::string n = text(name);
    for (Setting& setting : s->settings)
        if (setting.name == n) return &setting;
    return nullptr;
}

// Compares choice keywords, not the display texts beside them.
bool hasValue(const Setting& s, const std::string& v) {
    for (const auto& [choice, label] : s.values)
        if (choice == v) return true;
    return false;
}

// The settings a new value of setting conflicts with, by the PPD's constraints.
std::vector<Setting*> conflicts(Session* s, const Setting& setting, const std::string& value) {
    std::vector<Setting*> out;
    // Setting MediaType to Glossy, for example, gives the key "MediaType Glossy". A pair whose
    // first side equals it conflicts if its second side, say "InputSlot Tray2", matches that
    // option's current choice. The orientation has no keyword and is left out.
    const std::string key = setting.option + " " + value;
    for (const auto& [a, b] : s->constraints) {
        if (a != key) continue;
        for (Setting& other : s->settings)
            if (!other.option.empty() && b == other.option + " " + other.current) out.push_back(&other);
    }
    return out;
}

// Asks the host anew each time rather than keeping the pointer; null when the host gives none.
PMPrintSettings printSettings(Session* s) {
    return static_cast<PMPrintSettings>(PZHandleGetPointer(ask(s, "printSettings"), PZ_HANDLE_PRINT_SETTINGS));
}

// The key for saving and restoring. Both must use it, or values would be written under one key and
// sought under another; the orientation falls back to its name.
std::string keyOf(const Setting& s) { return s.option.empty() ? s.name : s.option; }

// Takes over the values: they are released here along with the keys. Callers pass fresh
// references, must not release them afterwards, and release only the dictionary.
PZDictionaryRef dictionary(const std::vector<std::pair<std::string, PZTypeRef>>& entries) {
    std::vector<PZStringRef> keys;
    std::vector<PZTypeRef> values;
    for (const auto& [k, v] : entries) {
        keys.push_back(str(k));
        values.push_back(v);
    }
    PZDictionaryRef d = PZDictionaryCreate(keys.data(), values.data(), keys.size());
    for (PZStringRef k : keys) PZRelease(k);
    for (PZTypeRef v : values) PZRelease(v);
    return d;
}

// Releases its own string references once the array is made; the caller releases the array.
PZArrayRef strings(const std::vector<std::string>& items) {
    std::vector<PZTypeRef> refs;
    for (const std::string& i : items) refs.push_back(str(i));
    PZArrayRef a = PZArrayCreate(refs.data(), refs.size());
    for (PZTypeRef r : refs) PZRelease(r);
    return a;
}

}  // namespace

EXPORT int32_t PZGetBundleVersion(void) { return 40; }

// Only stores the callbacks. The PPD is not asked for until a later call needs the table. The
// session belongs to the caller until PZCloseSession.
EXPORT PZSession PZOpenSession(PZNotificationCallback notify, PZAttributeCallback attribute, PZPresettaRef presetta) {
    auto* s = new Session;
    s->notify = notify;
    s->attribute = attribute;
    s->presetta = presetta;
    return s;
}

// Frees the table too, so no Setting pointer outlives this call. Deleting a null session does
// nothing and still answers yes.
EXPORT PZBoolean PZCloseSession(PZSession session) {
    delete static_cast<Session*>(session);
    return PZ_YES;
}

EXPORT PZArrayRef PZQuerySettingNames(PZSession session) {
    auto* s = static_cast<Session*>(session);
    if (!s) return nullptr;
    load(s);
    std::vector<std::string> names;
    for (const Setting& setting : s->settings) names.push_back(setting.name);
    return strings(names);
}

EXPORT PZBoolean PZIsSettingApplicable(PZSession session, PZStringRef setting) {
    return session && find(static_cast<Session*>(session), setting) ? PZ_YES : PZ_NO;
}

// Every setting in the table can be changed; constraints come in only when a value is set.
EXPORT PZBoolean PZCanSettingBeChanged(PZSession session, PZStringRef setting) {
    return PZIsSettingApplicable(session, setting);
}

EXPORT PZTypeRef PZSettingQueryAttribute(PZSession session, PZStringRef setting, PZStringRef key) {
    Setting* st = session ? find(static_cast<Session*>(session), setting) : nullptr;
    const std::string k = text(key);
    if (!st) return nullptr;
    if (k == "type") return PZNumberCreateWithInt64(2);
    if (k == "name") return str(st->name);
    if (k == "value" || k == "valueName") return str(st->current);
    if (k == "defaultValueName") return str(st->defaultValue);
    if (k == "humanReadableName") return str(st->label);
    if (k == "isApplicable" || k == "canBeChanged") return PZBooleanCreate(PZ_YES);
    if (k == "PPDOption" && !st->option.empty()) return str(st->option);
    // Both keys give the choice keywords in PPD order, the same strings PZSettingSetValue accepts.
    if (k == "supportedValueNames" || k == "value/name") {
        std::vector<std::string> names;
        for (const auto& [choice, label] : st->values) names.push_back(choice);
        return strings(names);
    }
    return nullptr;
}

namespace {

// Edges of a rectangle, top-down, as the library reads them.
PZDictionaryRef edges(double left, double top, double right, double bottom) {
    return dictionary({{"left", PZNumberCreateWithDouble(left)},
                       {"top", PZNumberCreateWithDouble(top)},
                       {"right", PZNumberCreateWithDouble(right)},
                       {"bottom", PZNumberCreateWithDouble(bottom)}});
}

PZDictionaryRef size(double width, double height) {
    return dictionary({{"width", PZNumberCreateWithDouble(width)}, {"height", PZNumberCreateWithDouble(height)}});
}

}  // namespace

// Finds the setting, then the choice, then answers the key. General keys come first and work for
// every setting; the rest depend on the setting's name. An unknown setting, choice or key gives
// null.
EXPORT PZTypeRef PZValueQueryAttribute(PZSession session, PZStringRef setting, PZStringRef value, PZStringRef key) {
    auto* s = static_cast<Session*>(session);
    Setting* st = s ? find(s, setting) : nullptr;
    if (!st) return nullptr;
    const std::string k = text(key), v = text(value);
    for (const auto& [choice, label] : st->values) {
        if (choice != v) continue;
        if (k == "name") return str(choice);
        if (k == "displayName" || k == "humanReadableName") return str(label);
        if (k == "isAvailable" || k == "isAvailableInPDE") return PZBooleanCreate(PZ_YES);
        if (st->name == "OVNPaperInfo") {
            auto p = s->papers.find(choice);
            if (k == "PZPaperSizeValuePPDName") return str(choice);
            if (k == "isCustom") return PZBooleanCreate(choice == "Custom" ? PZ_YES : PZ_NO);
            // The keys above need only the choice itself, so they work even for a choice without a
            // size entry; those below need its measurements.
            if (p == s->papers.end()) return nullptr;
            const Paper& z = p->second;
            if (k == "paperRect") return edges(0, 0, z.width, z.length);
            // Flips the PPD's bottom-up coordinates to top-down. On a page 792 points long with
            // bottom 18 and top 774, the top edge becomes 792 - 774 = 18 and the bottom edge 792 -
            // 18 = 774. Left and right stay as they are.
            if (k == "pageRect") return edges(z.left, z.length - z.top, z.right, z.length - z.bottom);
            if (k == "isFullBleedSupported") return PZBooleanCreate(z.fullBleed ? PZ_YES : PZ_NO);
            if (k == "isBannerPaper") return PZBooleanCreate(z.banner ? PZ_YES : PZ_NO);
            if (k == "isValid") return PZBooleanCreate(PZ_YES);
        }
        if (st->name == "OVNPaperType") {
            auto m = s->media.find(choice);
            if (m == s->media.end()) return nullptr;
            // The PPD holds the ID as text; atoll reads its leading digits and gives 0 if there
            // are none.
            if (k == "deviceDefinedID" && !m->second.id.empty()) return PZNumberCreateWithInt64(std::atoll(m->second.id.c_str()));
            if (k == "marginsLimitation" && m->second.limited)
                return edges(m->second.margins[0], m->second.margins[1], m->second.margins[2], m->second.margins[3]);
        }
        // The custom size limits belong to the whole printer, so every paper source reports the
        // same ones.
        if (st->name == "OVNPaperSource" && (s->customMax[0] > 0 || s->customMax[1] > 0)) {
            if (k == "minSupportedPaperSize") return size(s->customMin[0], s->customMin[1]);
            if (k == "maxSupportedPaperSize") return size(s->customMax[0], s->customMax[1]);
        }
    }
    return nullptr;
}

// Order matters: the value is checked, an unchanged one succeeds silently, a conflict is put to
// the host, and only then is the table changed and the change announced.
EXPORT PZBoolean PZSettingSetValue(PZSession session, PZStringRef setting, PZStringRef value) {
    auto* s = static_cast<Session*>(session);
    Setting* st = s ? find(s, setting) : nullptr;
    const std::string v = text(value);
    if (!st || !hasValue(*st, v)) return PZ_NO;
    if (v == st->current) return PZ_YES;
    const std::vector<Setting*> conflicting = conflicts(s, *st, v);
    // Without a notification callback nobody can be asked, and the change goes ahead despite a
    // conflict.
    if (!conflicting.empty() && s->notify) {
        // The caller decides whether a change the PPD's constraints forbid goes ahead.
        std::vector<std::string> names = {st->name};
        std::vector<std::pair<std::string, PZTypeRef>> before, after;
        before.emplace_back(st->name, str(st->current));
        after.emplace_back(st->name, str(v));
        for (Setting* c : conflicting) {
            names.push_back(c->name);
            before.emplace_back(c->name, str(c->current));
            // Conflicting settings appear with the same value before and after, since only the
            // requested setting will change. If the host agrees, they keep their current choices.
            after.emplace_back(c->name, str(c->current));
        }
        PZStringRef name = str("PZNotificationNameShouldChangeSetting");
        PZDictionaryRef info = dictionary({{"PZNotificationInfoSettingName", str(st->name)},
                                           {"PZNotificationInfoSettingValueName", str(st->current)},
                                           {"PZNotificationInfoNewValueName", str(v)},
                                           {"PZNotificationInfoSettingNames", strings(names)},
                                           {"PZNotificationInfoValueNames", dictionary(before)},
                                           {"PZNotificationInfoNewValueNames", dictionary(after)}});
        const PZBoolean allowed = PZBooleanGetValue(s->notify(name, info, s->presetta));
        PZRelease(name);
        PZRelease(info);
        // A refusal leaves the table untouched, and no change notice is sent.
        if (!allowed) return PZ_NO;
    }
    st->current = v;
    if (s->notify) {
        PZStringRef name = str("PZNotificationNameDidChangeSetting");
        PZDictionaryRef info = dictionary({{"PZNotificationInfoSettingNames", strings({st->name})}});
        s->notify(name, info, s->presetta);
        PZRelease(name);
        PZRelease(info);
    }
    return PZ_YES;
}

EXPORT PZBoolean PZSaveSettings(PZSession session, PZTypeRef*) {
    auto* s = static_cast<Session*>(session);
    if (!s) return PZ_NO;
    load(s);
    PMPrintSettings settings = printSettings(s);
    if (!settings) return PZ_NO;
    for (const Setting& st : s->settings) {
        PZStringRef v = str(st.current);
        const PZBoolean ok = PZPrintSettingsSetValue(settings, keyOf(st).c_str(), v);
        PZRelease(v);
        // Stops at the first value that cannot be stored; those written before it remain in the
        // print settings.
        if (!ok) return PZ_NO;
    }
    return PZ_YES;
}

namespace {

// Tells the library which settings a restore changed.
void reportChanges(Session* s, const std::vector<std::string>& before) {
    std::vector<std::string> changed;
    // Compares by position, which works because rows are neither added nor reordered after
    // loading.
    for (std::size_t i = 0; i < s->settings.size() && i < before.size(); ++i)
        if (s->settings[i].current != before[i]) changed.push_back(s->settings[i].name);
    // Sends one notice naming all changed settings, and none when the restore changed nothing.
    if (changed.empty() || !s->notify) return;
    PZStringRef name = str("PZNotificationNameDidChangeSetting");
    PZDictionaryRef info = dictionary({{"PZNotificationInfoSettingNames", strings(changed)}});
    s->notify(name, info, s->presetta);
    PZRelease(name);
    PZRelease(info);
}

std::vector<std::string> currentValues(const Session* s) {
    std::vector<std::string> out;
    for (const Setting& st : s->settings) out.push_back(st.current);
    return out;
}

}  // namespace

EXPORT PZBoolean PZRestoreSettings(PZSession session, PZTypeRef*) {
    auto* s = static_cast<Session*>(session);
    if (!s) return PZ_NO;
    load(s);
    // Must be taken after load() and before any change: an earlier copy could be empty, a later
    // one would hide the differences.
    const std::vector<std::string> before = currentValues(s);
    PMPrintSettings settings = printSettings(s);
    if (!settings) return PZ_NO;
    const bool pageFormatOnly = PZBooleanGetValue(ask(s, "PZ_PageFormatSettingsOnly"));
    if (pageFormatOnly) {
        // A new page format: its orientation and paper are ours now.
        auto* format = static_cast<PMPageFormat>(PZHandleGetPointer(ask(s, "pageFormat"), PZ_HANDLE_PAGE_FORMAT));
        const int orientation = PZPageFormatGetOrientation(format);
        PZStringRef paper = PZPageFormatCopyPaperName(format);
        for (Setting& st : s->settings) {
            // Orientation numbers start at 1 and the values at 0, so 2 picks values[1],
            // "Landscape". A number outside 1 to 4 leaves the orientation alone.
            if (st.name == "QzPageOrientation" && orientation >= 1 && orientation <= 4)
                st.current = st.values[static_cast<std::size_t>(orientation - 1)].first;
            // A paper name the PPD does not list is ignored and the current size kept.
            if (st.name == "OVNPaperInfo" && hasValue(st, text(paper))) st.current = text(paper);
        }
        PZRelease(paper);
        reportChanges(s, before);
        return format ? PZ_YES : PZ_NO;
    }
    for (Setting& st : s->settings) {
        PZTypeRef v = PZPrintSettingsCopyValue(settings, keyOf(st).c_str());
        const char* choice = PZStringGetCString(v);
        // A setting with no saved value, or one this PPD does not offer, keeps its current choice.
        // The text is copied into the table before v is released, and constraints are not checked
        // here.
        if (choice && hasValue(st, choice)) st.current = choice;
        PZRelease(v);
    }
    reportChanges(s, before);
    return PZ_YES;
}

// Handles one request: the host reports that a PPD option changed, and the matching row follows.
// Other requests answer no.
EXPORT PZBoolean PZDispatchRequest(PZSession session, PZStringRef request, PZDictionaryRef info) {
    auto* s = static_cast<Session*>(session);
    if (!s) return PZ_NO;
    if (text(request) == "PZRequestNameUpdateSettingsAccordingToChangedPPDOption") {
        const std::string option = PZStringGetCString(PZDictionaryGetValueForCString(info, "PZRequestInfoPPDOption"))
                                       ? PZStringGetCString(PZDictionaryGetValueForCString(info, "PZRequestInfoPPDOption"))
                                       : "";
        const char* choice = PZStringGetCString(PZDictionaryGetValueForCString(info, "PZRequestInfoPPDChoice"));
        load(s);
        for (Setting& st : s->settings)
            if (st.option == option && choice && hasValue(st, choice)) st.current = choice;
        return PZ_YES;
    }
    return PZ_NO;
}

// This plug-in offers no value transformers, so all three queries give null whatever is asked.
EXPORT PZTypeRef PZTransformerQueryAttribute(PZSession, PZStringRef, PZStringRef, PZStringRef) { return nullptr; }
EXPORT PZTypeRef PZTransformerQueryTransformedValue(PZSession, PZStringRef, PZStringRef, PZStringRef) { return nullptr; }
EXPORT PZStringRef PZTransformerQueryReverseTransformedValue(PZSession, PZStringRef, PZStringRef, PZTypeRef) {
    return nullptr;
}
