/*
 * Tests whether a dictionary contains what a pattern asks for. The pattern matcher recurses
 * through nested dictionaries, with dictionaryMatches and valueMatches calling each other and
 * passing the depth along. The alert matcher is flat and compares text without regard to case; its
 * XML form first gathers the child elements into a list and then uses the list form. In both,
 * extra receiver entries do no harm.
 */
#include "core/foundation/DMDictionaryExtension.h"

#include <libxml/tree.h>

#include <algorithm>

#include "DMText.h"
#include "platform/foundation/Format.h"

namespace {

bool arrayContains(const platform::Array& array, const platform::Value& value) {
    return std::find(array.begin(), array.end(), value) != array.end();
}

bool valueMatches(const platform::Value& have, const std::string& key, const platform::Value& pattern, int depth);

// Every pattern key must be present and match, so an empty pattern matches any receiver.
bool dictionaryMatches(const platform::Dictionary& receiver, const platform::Dictionary& pattern, int depth) {
    // Bounded: patterns are data, and a deep one must not exhaust the stack.
    if (depth > 64) return false;
    for (const auto& [key, value] : pattern) {
        const platform::Value* have = receiver.find(key);
        if (!have || !valueMatches(*have, key, value, depth)) return false;
    }
    return true;
}

bool valueMatches(const platform::Value& have, const std::string& key, const platform::Value& pattern, int depth) {
    // An array matches an array when each wanted element occurs in it, in any order and without
    // counting duplicates. A single wanted value needs only to be a member. Elements are compared
    // whole, not as partial patterns.
    if (const auto* array = have.array()) {
        if (const auto* wanted = pattern.array()) {
            return std::all_of(wanted->begin(), wanted->end(),
                               [&](const platform::Value& v) { return arrayContains(*array, v); });
        }
        return arrayContains(*array, pattern);
    }
    if (const auto* dict = have.dictionary()) {
        if (const auto* wanted = pattern.dictionary()) return dictionaryMatches(*dict, *wanted, depth + 1);
        // A plain value sought in a dictionary is looked up under the same key one level down, so
        // {a: {a: 1}} matches the pattern {a: 1}.
        return dictionaryMatches(*dict, platform::Dictionary{{key, pattern}}, depth + 1);
    }
    return have == pattern;
}

}  // namespace

bool com_qz_kpw_containsObjectsFromDictionary(const platform::Dictionary& receiver,
                                              const platform::Dictionary& pattern) {
    return dictionaryMatches(receiver, pattern, 0);
}

bool com_qz_kpw_matchesModelInfoAlert(const platform::Dictionary& receiver, const DMModelInfoAlertChildren* element) {
    // Returns early when the receiver has fewer entries than the list.
    if (!element || receiver.size() < element->size()) return false;
    for (const auto& [name, text] : *element) {
        const platform::Value* value = receiver.find(name);
        if (!value || value->isNull()) return false;
        if (dmtext::uppercase(platform::plainText(*value)) != dmtext::uppercase(text)) return false;
    }
    return true;
}

bool com_qz_kpw_matchesModelInfoAlert(const platform::Dictionary& receiver, const _xmlNode* element) {
    if (!element) return false;
    DMModelInfoAlertChildren children;
    for (const xmlNode* child = element->children; child; child = child->next) {
        // Skips the text nodes that white space between elements produces, as well as comments.
        if (child->type != XML_ELEMENT_NODE) continue;
        std::string name;
        // libxml2 returns allocated copies of the attribute and of the content, so each is copied
        // into a string and then released with xmlFree. A child without the attribute is listed
        // under an empty name.
        if (xmlChar* prop = xmlGetProp(child, reinterpret_cast<const xmlChar*>("name"))) {
            name = reinterpret_cast<const char*>(prop);
            xmlFree(prop);
        }
        std::string text;
        if (xmlChar* content = xmlNodeGetContent(child)) {
            text = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
        children.emplace_back(std::move(name), std::move(text));
    }
    return com_qz_kpw_matchesModelInfoAlert(receiver, &children);
}
