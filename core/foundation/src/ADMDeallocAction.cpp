/*
 * Runs a closure when the last reference to the object holding it goes away, which
 * deallocActionWithBlock() puts off at least until the calling thread's innermost release scope
 * ends; an empty closure gives null.
 */
#include "core/foundation/ADMDeallocAction.h"

#include "core/foundation/DMReleaseScope.h"

std::shared_ptr<ADMDeallocAction> ADMDeallocAction::createWithBlock(Block block) {
    if (!block) return nullptr;
    return std::shared_ptr<ADMDeallocAction>(new ADMDeallocAction(std::move(block)));
}

std::shared_ptr<ADMDeallocAction> ADMDeallocAction::deallocActionWithBlock(Block block) {
    auto action = createWithBlock(std::move(block));
    if (action) DMReleaseScope::autorelease(action);
    return action;
}

ADMDeallocAction::~ADMDeallocAction() {
    if (block_) {
        try {
            block_();
        } catch (...) {
            // A destructor must not throw; the closure's failure has nowhere to go.
        }
    }
}
