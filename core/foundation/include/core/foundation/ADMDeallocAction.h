// ADMDeallocAction: runs a closure once when it is destroyed.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>

class ADMDeallocAction {
public:
    using Block = std::function<void()>;

    // An action held by the calling thread's current DMReleaseScope (so the closure
    // runs when that scope ends); empty when block is empty.
    static std::shared_ptr<ADMDeallocAction> deallocActionWithBlock(Block block);
    // Keeps the closure; empty when block is empty.
    [[nodiscard]] static std::shared_ptr<ADMDeallocAction> createWithBlock(Block block);

    ~ADMDeallocAction();
    ADMDeallocAction(const ADMDeallocAction&) = delete;
    ADMDeallocAction& operator=(const ADMDeallocAction&) = delete;

private:
    explicit ADMDeallocAction(Block block) : block_(std::move(block)) {}
    Block block_;
};

DM_EXPORT_END
