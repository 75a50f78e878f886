// The QX90's settings plug-in (protocol version 40): its settings are the PPD's options,
// saved to and restored from the print settings under the option keywords.
#include <cups/ppd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pz-plugin.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Setting {
    std::string name;    // the setting name the library sees
    std::string option;  // PPD option keyword ("" for the orientation)
    std::vector<std::pair<std::string, std::string>> values;  // choice, text
    std::string current;
};

struct Session {
    PZNotificationCallback notify = nullptr;
    PZAttributeCallback attribute = nullptr;
    PZPresettaRef presetta = nullptr;
    std::vector<Setting> settings;
    std::vector<std::pair<std::string, std::string>> constraints;  // "option choice" pairs that exclude each other
    bool loaded = false;
};

PZStringRef str(const std::string& s) { return PZStringCreateWithCString(s.c_str()); }
std::string text(PZStringRef s) {
    const char* c = PZStringGetCString(s);
    return c ? c : "";
}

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
    if (!ppd) return;
    s->loaded = true;
    const std::pair<const char*, const char*> options[] = {{"OVNPaperInfo", "PageSize"},
                                                           {"OVNPaperType", "MediaType"},
                                                           {"OVNPaperSource", "InputSlot"},
                                                           {"OVNPrintQuality", "OVNPrintQuality"},
                                                           {"OVNColorMode", "OVNColorMode"}};
    for (const auto& [name, keyword] : options) {
        ppd_option_t* o = ppdFindOption(ppd, keyword);
        if (!o) continue;
        Setting setting{name, keyword, {}, o->defchoice};
        for (int i = 0; i < o->num_choices; ++i) setting.values.emplace_back(o->choices[i].choice, o->choices[i].text);
        s->settings.push_back(std::move(setting));
        if (name == std::string("OVNPaperInfo"))
            s->settings.push_back({"QzPageOrientation", "",
                                   {{"portrait", "Portrait"}, {"landscape", "Landscape"},
                                    {"reverse-portrait", "Reverse portrait"}, {"reverse-landscape", "Reverse landscape"}},
                                   "portrait"});
    }
    for (int i = 0; i < ppd->num_consts; ++i) {
        const ppd_const_t& c = ppd->consts[i];
        s->constraints.emplace_back(std::string(c.option1) + " " + c.choice1, std::string(c.option2) + " " + c.choice2);
    }
}

Setting* find(Session* s, PZStringRef name) {
    load(s);
    const std::string n = text(name);
    for (Setting& setting : s->settings)
        if (setting.name == n) return &setting;
    return nullptr;
}

bool hasValue(const Setting& s, const std::string& v) {
    for (const auto& [choice, label] : s.values)
        if (choice == v) return true;
    return false;
}

// The settings a new value of setting conflicts with, by the PPD's constraints.
std::vector<Setting*> conflicts(Session* s, const Setting& setting, const std::string& value) {
    std::vector<Setting*> out;
    const std::string key = setting.option + " " + value;
    for (const auto& [a, b] : s->constraints) {
        if (a != key) continue;
        for (Setting& other : s->settings)
            if (!other.option.empty() && b == other.option + " " + other.current) out.push_back(&other);
    }
    return out;
}

PMPrintSettings printSettings(Session* s) {
    return static_cast<PMPrintSettings>(PZHandleGetPointer(ask(s, "printSettings"), PZ_HANDLE_PRINT_SETTINGS));
}

std::string keyOf(const Setting& s) { return s.option.empty() ? s.name : s.option; }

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

PZArrayRef strings(const std::vector<std::string>& items) {
    std::vector<PZTypeRef> refs;
    for (const std::string& i : items) refs.push_back(str(i));
    PZArrayRef a = PZArrayCreate(refs.data(), refs.size());
    for (PZTypeRef r : refs) PZRelease(r);
    return a;
}

}  // namespace

EXPORT int32_t PZGetBundleVersion(void) { return 40; }

EXPORT PZSession PZOpenSession(PZNotificationCallback notify, PZAttributeCallback attribute, PZPresettaRef presetta) {
    auto* s = new Session;
    s->notify = notify;
    s->attribute = attribute;
    s->presetta = presetta;
    return s;
}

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

EXPORT PZBoolean PZCanSettingBeChanged(PZSession session, PZStringRef setting) {
    return PZIsSettingApplicable(session, setting);
}

EXPORT PZTypeRef PZSettingQueryAttribute(PZSession session, PZStringRef setting, PZStringRef key) {
    Setting* st = session ? find(static_cast<Session*>(session), setting) : nullptr;
    const std::string k = text(key);
    if (!st) return nullptr;
    if (k == "type") return PZNumberCreateWithInt64(2);
    if (k == "name") return str(st->name);
    if (k == "value") return str(st->current);
    if (k == "PPDOption" && !st->option.empty()) return str(st->option);
    if (k == "supportedValueNames") {
        std::vector<std::string> names;
        for (const auto& [choice, label] : st->values) names.push_back(choice);
        return strings(names);
    }
    return nullptr;
}

EXPORT PZTypeRef PZValueQueryAttribute(PZSession session, PZStringRef setting, PZStringRef value, PZStringRef key) {
    Setting* st = session ? find(static_cast<Session*>(session), setting) : nullptr;
    if (!st) return nullptr;
    for (const auto& [choice, label] : st->values) {
        if (choice != text(value)) continue;
        if (text(key) == "name") return str(choice);
        if (text(key) == "displayName") return str(label);
    }
    return nullptr;
}

EXPORT PZBoolean PZSettingSetValue(PZSession session, PZStringRef setting, PZStringRef value) {
    auto* s = static_cast<Session*>(session);
    Setting* st = s ? find(s, setting) : nullptr;
    const std::string v = text(value);
    if (!st || !hasValue(*st, v)) return PZ_NO;
    if (v == st->current) return PZ_YES;
    const std::vector<Setting*> conflicting = conflicts(s, *st, v);
    if (!conflicting.empty() && s->notify) {
        // The caller decides whether a change the PPD's constraints forbid goes ahead.
        std::vector<std::string> names = {st->name};
        std::vector<std::pair<std::string, PZTypeRef>> before, after;
        before.emplace_back(st->name, str(st->current));
        after.emplace_back(st->name, str(v));
        for (Setting* c : conflicting) {
            names.push_back(c->name);
            before.emplace_back(c->name, str(c->current));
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
        if (!ok) return PZ_NO;
    }
    return PZ_YES;
}

EXPORT PZBoolean PZRestoreSettings(PZSession session, PZTypeRef*) {
    auto* s = static_cast<Session*>(session);
    if (!s) return PZ_NO;
    load(s);
    PMPrintSettings settings = printSettings(s);
    if (!settings) return PZ_NO;
    const bool pageFormatOnly = PZBooleanGetValue(ask(s, "PZ_PageFormatSettingsOnly"));
    for (Setting& st : s->settings) {
        if (pageFormatOnly && st.name != "OVNPaperInfo" && st.name != "QzPageOrientation") continue;
        PZTypeRef v = PZPrintSettingsCopyValue(settings, keyOf(st).c_str());
        const char* choice = PZStringGetCString(v);
        if (choice && hasValue(st, choice)) st.current = choice;
        PZRelease(v);
    }
    return PZ_YES;
}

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

EXPORT PZTypeRef PZTransformerQueryAttribute(PZSession, PZStringRef, PZStringRef, PZStringRef) { return nullptr; }
EXPORT PZTypeRef PZTransformerQueryTransformedValue(PZSession, PZStringRef, PZStringRef, PZStringRef) { return nullptr; }
EXPORT PZStringRef PZTransformerQueryReverseTransformedValue(PZSession, PZStringRef, PZStringRef, PZTypeRef) {
    return nullptr;
}
