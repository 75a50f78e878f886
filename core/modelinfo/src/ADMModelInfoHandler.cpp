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
// Handlers whose trees this thread is building, innermost last.
thread_local std::vector<const ADMModelInfoHandler*> tBuildChain;

}  // namespace

ADMModelInfoHandler::~ADMModelInfoHandler() {
    if (parentInfoHandler_)
        if (auto manager = ADMPrivateModelInfoManager::sharedManager())
            manager->relinquishModelInfoHandler(std::move(parentInfoHandler_));
}

std::shared_ptr<ADMInfo> ADMModelInfoHandler::info() {
    std::lock_guard<std::recursive_mutex> guard(buildMutex());
    if (built_) return info_;
    if (std::find(tBuildChain.begin(), tBuildChain.end(), this) != tBuildChain.end()) return nullptr;
    tBuildChain.push_back(this);
    info_ = buildInfo();
    tBuildChain.pop_back();
    built_ = true;
    return info_;
}

std::shared_ptr<ADMModelInfoHandler> ADMModelInfoHandler::acquireParent(const std::string& key) {
    auto manager = ADMPrivateModelInfoManager::sharedManager();
    if (!manager || key.empty()) return nullptr;
    auto parent = manager->acquireModelInfoHandlerForFile(key, table_);
    if (!parent) return nullptr;
    if (parent.get() == this ||
        std::find(tBuildChain.begin(), tBuildChain.end(), parent.get()) != tBuildChain.end()) {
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
    if (const Value* removed = own.find(kDMRemovedKeysKey)) {
        if (const platform::Array* keys = removed->array()) {
            const platform::Array listed = *keys;
            for (const Value& k : listed)
                if (const std::string* name = k.string()) own.erase(*name);
        }
        own.erase(kDMRemovedKeysKey);
    }
    return own;
}

std::shared_ptr<ADMInfo> ADMPlistModelInfoHandler::buildInfo() {
    std::optional<Value> root = platform::PropertyList::read(data_);
    if (!root) return ADMPlistInfoElement::plistInfoWithName(std::nullopt, Value());
    if (const Dictionary* dict = root->dictionary()) {
        if (const std::string* parentKey = (*root)[kDMParentNameKey].string()) {
            if (auto parent = acquireParent(*parentKey)) {
                auto parentInfo = parent->info();
                const Value parentValue = parentInfo ? parentInfo->value() : Value();
                if (const Dictionary* parentDict = parentValue.dictionary())
                    root = Value(mergeModelInfo(*dict, *parentDict));
            }
        }
    }
    return ADMPlistInfoElement::plistInfoWithName(std::nullopt, std::move(*root));
}

// ---- XML -----------------------------------------------------------------

std::shared_ptr<ADMXMLModelInfoHandler> ADMXMLModelInfoHandler::create(platform::Data data, std::string table) {
    if (data.empty() || table.empty()) return nullptr;
    return std::shared_ptr<ADMXMLModelInfoHandler>(new ADMXMLModelInfoHandler(std::move(data), std::move(table)));
}

namespace {
bool hasOverride(const ADMXMLElementImp& element) {
    return element.attribute(std::string(kDMOverrideAttribute)) == std::optional<std::string>("true");
}
}  // namespace

void ADMXMLModelInfoHandler::addXMLElements(const std::vector<std::shared_ptr<ADMXMLElementImp>>& elements,
                                            ADMXMLElementImp& target) {
    if (hasOverride(target)) return;
    for (const auto& element : elements)
        if (element) target.addElement(element->copyForMerge());
}

void ADMXMLModelInfoHandler::mergeXMLElement(ADMXMLElementImp& own, const ADMXMLElementImp& parent) {
    if (hasOverride(own)) return;
    for (const auto& parentChild : parent.elements()) {
        ADMAttributes wanted = parentChild->attributes();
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

std::shared_ptr<ADMInfo> ADMXMLModelInfoHandler::buildInfo() {
    auto parser = ADMXMLParserFactory::defaultFactory().defaultParser();
    std::string errorText;
    std::shared_ptr<ADMXMLElementImp> root = parser ? parser->parseData(data_, &errorText) : nullptr;
    platform::Data().swap(data_);
    if (!root) {
        modelinfo_log::error(fmt::format("ModelInfo: cannot parse a model info file in '{}' table: {}", table(),
                                         errorText.empty() ? "no XML parser" : errorText));
        return nullptr;
    }
    if (auto parentElement = root->elementNamed(std::string(kDMParentNameKey))) {
        const Value parentKey = parentElement->value();
        if (const std::string* key = parentKey.string()) {
            if (auto parent = acquireParent(*key)) {
                if (auto parentRoot = std::dynamic_pointer_cast<ADMXMLElementImp>(parent->info())) {
                    if (!parentRoot->isMatrix() || !root->isMatrix())
                        addXMLElements(parentRoot->elements(), *root);
                    else
                        mergeXMLElement(*root, *parentRoot);
                }
            }
        }
    }
    return root;
}
