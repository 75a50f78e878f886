// Model documents: parsing and inheritance through "Parent".
#include "core/modelinfo/ADMModelInfoHandler.h"

#include <algorithm>
#include <vector>

#include "ModelInfoLog.h"
#include "core/modelinfo/ADMPlistInfoElement.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/modelinfo/ADMXMLParserFactory.h"
#include "core/modelinfo/DMModelInfoConstants.h"
#include "platform/foundation/PropertyList.h"

using platform::Dictionary;
using platform::Value;

namespace {

// One lock for building every tree: a parent chain is built by the thread
// that asked first, so two chains never lock each other's handlers in
// opposite orders.
std::recursive_mutex& buildMutex() {
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

}  // namespace

// Gives back the parent taken in acquireParent(). It is held for this handler's whole life, so the
// parent stays acquired as long as a child uses it.
ADMModelInfoHandler::~ADMModelInfoHandler() {
    if (parentInfoHandler_)
        if (auto manager = ADMPrivateModelInfoManager::sharedManager())
            manager->relinquishModelInfoHandler(std::move(parentInfoHandler_));
}

std::shared_ptr<ADMInfo> ADMModelInfoHandler::info() {
    std::lock_guard<std::recursive_mutex> guard(buildMutex());
    // built_ is the test, not info_, because a document that failed to parse ends up built with a
    // null info_ and must not be parsed again.
    if (built_) return info_;
    // Walk up to the first ancestor already built (or the end of the chain),
    // parsing each document once; then build from the top down, so every
    // document merges with a finished parent and nothing recurses.
    std::vector<ADMModelInfoHandler*> chain{this};
    // Handlers on the current walk, used to detect a cycle. The raw pointers stay valid because
    // each child stores its parent in parentInfoHandler_ before the parent joins the chain.
    std::unordered_set<const ADMModelInfoHandler*> inChain{this};
    for (;;) {
        ADMModelInfoHandler* at = chain.back();
        const std::optional<std::string> key = at->parseOwn();
        if (!key) break;
        // The chain includes this document, so kMaxParentChain parents may be walked and the next
        // one is refused. The documents gathered so far are still built, the topmost without a
        // parent.
        if (chain.size() > kMaxParentChain) {
            modelinfo_log::error(fmt::format(
                "ModelInfo: ignoring parent '{}' in '{}' table: the chain of parents is longer than {}", *key,
                table_, kMaxParentChain));
            break;
        }
        auto parent = at->acquireParent(*key, inChain);
        // A built parent needs no further walk; its finished info_ is picked up in the loop below.
        if (!parent || parent->built_) break;
        chain.push_back(parent.get());
        inChain.insert(parent.get());
    }
    // For A with parent B and B with parent C, the chain is A, B, C and the build order C, B, A. B
    // has thus merged C before A merges B.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        ADMModelInfoHandler* at = *it;
        at->info_ = at->inherit(at->parentInfoHandler_ ? at->parentInfoHandler_->info_ : nullptr);
        at->built_ = true;
    }
    return info_;
}

std::shared_ptr<ADMModelInfoHandler> ADMModelInfoHandler::acquireParent(
    const std::string& key, const std::unordered_set<const ADMModelInfoHandler*>& chain) {
    auto manager = ADMPrivateModelInfoManager::sharedManager();
    if (!manager || key.empty()) return nullptr;
    auto parent = manager->acquireModelInfoHandlerForFile(key, table_);
    if (!parent) return nullptr;
    // With A naming B and B naming A, the second request yields a handler already in the chain.
    // Keeping it would make the two own each other, so it is given back and B is built without a
    // parent.
    if (chain.count(parent.get())) {
        modelinfo_log::error(fmt::format(
            "ModelInfo: ignoring parent '{}' in '{}' table: the document inherits from itself", key, table_));
        manager->relinquishModelInfoHandler(std::move(parent));
        return nullptr;
    }
    parentInfoHandler_ = parent;
    return parent;
}

// ---- property lists ------------------------------------------------------

std::shared_ptr<ADMPlistModelInfoHandler> ADMPlistModelInfoHandler::create(platform::Data data, std::string table) {
    if (data.empty() || table.empty()) return nullptr;
    return std::shared_ptr<ADMPlistModelInfoHandler>(new ADMPlistModelInfoHandler(std::move(data), std::move(table)));
}

// Fills own with what only the parent has and merges dictionaries present in both; for other
// values the document's own wins. Own {a:1, d:{x:1}} with parent {a:2, b:3, d:{y:2}} gives {a:1,
// b:3, d:{x:1, y:2}}.
Dictionary ADMPlistModelInfoHandler::mergeModelInfo(Dictionary own, const Dictionary& parent) {
    for (const auto& [key, parentValue] : parent) {
        Value* ownValue = own.find(key);
        if (!ownValue) {
            own.set(key, parentValue);
        } else if (ownValue->isDictionary() && parentValue.isDictionary()) {
            Dictionary merged = mergeModelInfo(*ownValue->dictionary(), *parentValue.dictionary());
            *ownValue = Value(std::move(merged));
        }
    }
    // Runs after the merge, since inherited keys are not in own before it. The list acts on its
    // own level only, because nested dictionaries handle theirs in the recursive call. With
    // removedKeys ["b"], the b:3 of the example above disappears again.
    if (const Value* removed = own.find(kDMRemovedKeysKey)) {
        if (const platform::Array* keys = removed->array()) {
            // Copied because erasing from own can move or destroy the array being read, for
            // instance when the list names removedKeys itself.
            const platform::Array listed = *keys;
            for (const Value& k : listed)
                if (const std::string* name = k.string()) own.erase(*name);
        }
        own.erase(kDMRemovedKeysKey);
    }
    return own;
}

std::optional<std::string> ADMPlistModelInfoHandler::parseOwn() {
    own_ = platform::PropertyList::read(data_);
    // A document whose root is no dictionary has no parent, but own_ is kept and inherit() still
    // wraps it.
    if (!own_ || !own_->dictionary()) return std::nullopt;
    if (const std::string* parentKey = (*own_)[kDMParentNameKey].string()) return *parentKey;
    return std::nullopt;
}

std::shared_ptr<ADMInfo> ADMPlistModelInfoHandler::inherit(const std::shared_ptr<ADMInfo>& parentInfo) {
    // Unreadable data gives an element around an empty value, whereas the XML handler returns
    // null.
    if (!own_) return ADMPlistInfoElement::plistInfoWithName(std::nullopt, Value());
    Value root = std::move(*own_);
    own_.reset();
    if (const Dictionary* dict = root.dictionary(); dict && parentInfo) {
        // Held in a local because parentDict points into it during the merge. mergeModelInfo()
        // takes its first argument by value, so root can be replaced although dict points into it.
        const Value parentValue = parentInfo->value();
        if (const Dictionary* parentDict = parentValue.dictionary()) root = Value(mergeModelInfo(*dict, *parentDict));
    }
    return ADMPlistInfoElement::plistInfoWithName(std::nullopt, std::move(root));
}

// ---- XML -----------------------------------------------------------------

std::shared_ptr<ADMXMLModelInfoHandler> ADMXMLModelInfoHandler::create(platform::Data data, std::string table) {
    if (data.empty() || table.empty()) return nullptr;
    return std::shared_ptr<ADMXMLModelInfoHandler>(new ADMXMLModelInfoHandler(std::move(data), std::move(table)));
}

namespace {
// Only the exact text "true" counts; "TRUE" or "1" leaves inheritance on.
bool hasOverride(const ADMXMLElementImp& element) {
    return element.attribute(std::string(kDMOverrideAttribute)) == std::optional<std::string>("true");
}
}  // namespace

// Appends the parent's elements without looking for counterparts. Copies are added because the
// parent's tree remains in use as its own info_.
void ADMXMLModelInfoHandler::addXMLElements(const std::vector<std::shared_ptr<ADMXMLElementImp>>& elements,
                                            ADMXMLElementImp& target) {
    if (hasOverride(target)) return;
    for (const auto& element : elements)
        if (element) target.addElement(element->copyForMerge());
}

// Merges level by level. A parent child without a counterpart is copied in; one with a counterpart
// is dropped if it is a leaf, merged recursively if both sides are matrices, and otherwise has its
// children appended. An own element with override="true" stops this for its whole subtree.
void ADMXMLModelInfoHandler::mergeXMLElement(ADMXMLElementImp& own, const ADMXMLElementImp& parent) {
    if (hasOverride(own)) return;
    for (const auto& parentChild : parent.elements()) {
        ADMAttributes wanted = parentChild->attributes();
        // The override mark steers merging and does not identify an element, so a parent's <S
        // name="a" override="true"> is looked up by name="a" alone.
        wanted.erase(std::string(kDMOverrideAttribute));
        auto ownChild = own.elementNamedWithAttributes(parentChild->ADMXMLNodeImp::name().value_or(""), wanted);
        if (!ownChild) {
            own.addElement(parentChild->copyForMerge());
        } else if (parentChild->isLeaf()) {
            // the document's own value wins
        } else if (ownChild->isMatrix() && parentChild->isMatrix()) {
            mergeXMLElement(*ownChild, *parentChild);
        } else {
            addXMLElements(parentChild->elements(), *ownChild);
        }
    }
}

std::optional<std::string> ADMXMLModelInfoHandler::parseOwn() {
    auto parser = ADMXMLParserFactory::defaultFactory().defaultParser();
    std::string errorText;
    own_ = parser ? parser->parseData(data_, &errorText) : nullptr;
    // Swapping with a temporary frees the buffer, which clear() need not do. The text is gone
    // afterwards, so this can run only once per handler; info() ensures that through built_.
    platform::Data().swap(data_);
    if (!own_) {
        modelinfo_log::error(fmt::format("ModelInfo: cannot parse a model info file in '{}' table: {}", table(),
                                         errorText.empty() ? "no XML parser" : errorText));
        return std::nullopt;
    }
    if (auto parentElement = own_->elementNamed(std::string(kDMParentNameKey))) {
        const Value parentKey = parentElement->value();
        if (const std::string* key = parentKey.string()) return *key;
    }
    return std::nullopt;
}

std::shared_ptr<ADMInfo> ADMXMLModelInfoHandler::inherit(const std::shared_ptr<ADMInfo>& parentInfo) {
    std::shared_ptr<ADMXMLElementImp> root = std::move(own_);
    if (!root) return nullptr;
    // A parent that failed to parse, or that is not an XML tree, gives null here, and the document
    // then stands alone.
    if (auto parentRoot = std::dynamic_pointer_cast<ADMXMLElementImp>(parentInfo)) {
        if (!parentRoot->isMatrix() || !root->isMatrix())
            addXMLElements(parentRoot->elements(), *root);
        else
            mergeXMLElement(*root, *parentRoot);
    }
    return root;
}
