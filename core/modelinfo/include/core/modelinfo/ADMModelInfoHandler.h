// ADMModelInfoHandler and its two document handlers, ADMPlistModelInfoHandler
// and ADMXMLModelInfoHandler: one parsed model document after inheritance.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/modelinfo/ADMInfo.h"
#include "core/modelinfo/ADMXMLElementImp.h"
#include "platform/foundation/Value.h"

// Contract:
// - info() builds the tree once (parse, then inherit from the document named
//   by "Parent" in the same table) and keeps it; concurrent first calls get
//   the same tree. Trees of every handler are built under one process-wide
//   recursive build lock, so parent chains never wait on each other in
//   opposite orders. The chain is walked without recursion: a parent that
//   would close a cycle (a self-parent too), or the parent past
//   kMaxParentChain ancestors, is dropped with a log line.
// - Merging never changes the parent's tree: what a child merges into is a copy.
// - A handler holds its parent handler (one count at the manager) until it is destroyed.
class ADMModelInfoHandler {
public:
    virtual ~ADMModelInfoHandler();
    ADMModelInfoHandler(const ADMModelInfoHandler&) = delete;
    ADMModelInfoHandler& operator=(const ADMModelInfoHandler&) = delete;

    // Ancestors a document inherits from at most; a longer chain ends there.
    static constexpr std::size_t kMaxParentChain = 64;

    // The document's root after inheritance, or empty (unparsable XML).
    std::shared_ptr<ADMInfo> info();
    const std::string& table() const { return table_; }

protected:
    ADMModelInfoHandler(platform::Data data, std::string table) : data_(std::move(data)), table_(std::move(table)) {}
    // Parses the document alone and answers the key of its parent, if it names one.
    virtual std::optional<std::string> parseOwn() = 0;
    // The document's tree after inheriting from parentInfo (empty: no parent);
    // called once, after parseOwn.
    virtual std::shared_ptr<ADMInfo> inherit(const std::shared_ptr<ADMInfo>& parentInfo) = 0;

    platform::Data data_;

private:
    // Acquires the parent's handler for key and holds it until this handler goes;
    // empty when it is missing or already in chain (a cycle).
    std::shared_ptr<ADMModelInfoHandler> acquireParent(const std::string& key,
                                                       const std::unordered_set<const ADMModelInfoHandler*>& chain);

    std::string table_;
    bool built_ = false;                                     // guarded by the build lock
    std::shared_ptr<ADMInfo> info_;                          // guarded by the build lock
    std::shared_ptr<ADMModelInfoHandler> parentInfoHandler_;  // guarded by the build lock
};

class ADMPlistModelInfoHandler final : public ADMModelInfoHandler {
public:
    // Empty unless both are given.
    [[nodiscard]] static std::shared_ptr<ADMPlistModelInfoHandler> create(platform::Data data, std::string table);
    // own with every parent entry it lacks; maps merge recursively; then the
    // keys listed in own's "removedKeys" (and that key itself) are removed.
    static platform::Dictionary mergeModelInfo(platform::Dictionary own, const platform::Dictionary& parent);

private:
    using ADMModelInfoHandler::ADMModelInfoHandler;
    std::optional<std::string> parseOwn() override;
    std::shared_ptr<ADMInfo> inherit(const std::shared_ptr<ADMInfo>& parentInfo) override;

    std::optional<platform::Value> own_;  // the parsed document until inherit
};

class ADMXMLModelInfoHandler final : public ADMModelInfoHandler {
public:
    [[nodiscard]] static std::shared_ptr<ADMXMLModelInfoHandler> create(platform::Data data, std::string table);
    // Merges parent's children into own (own wins on leaves; matrices merge;
    // override="true" on own keeps the parent out). parent is not changed.
    static void mergeXMLElement(ADMXMLElementImp& own, const ADMXMLElementImp& parent);
    // Appends copies of elements to target unless target has override="true".
    static void addXMLElements(const std::vector<std::shared_ptr<ADMXMLElementImp>>& elements,
                               ADMXMLElementImp& target);

private:
    using ADMModelInfoHandler::ADMModelInfoHandler;
    std::optional<std::string> parseOwn() override;
    std::shared_ptr<ADMInfo> inherit(const std::shared_ptr<ADMInfo>& parentInfo) override;

    std::shared_ptr<ADMXMLElementImp> own_;  // the parsed document until inherit
};

DM_EXPORT_END
