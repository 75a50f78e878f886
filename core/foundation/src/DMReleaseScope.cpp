#include "core/foundation/DMReleaseScope.h"

namespace {
thread_local DMReleaseScope* tCurrentScope = nullptr;
// References autoreleased with no scope open; released when the thread ends.
thread_local std::vector<std::shared_ptr<void>> tThreadHeld;
}  // namespace

DMReleaseScope::DMReleaseScope() : outer_(tCurrentScope) { tCurrentScope = this; }

DMReleaseScope::~DMReleaseScope() {
    tCurrentScope = outer_;
    // Releasing may autorelease more; those go to the outer scope.
    auto held = std::move(held_);
    held.clear();
}

void DMReleaseScope::autorelease(std::shared_ptr<void> object) {
    if (!object) return;
    if (tCurrentScope) {
        tCurrentScope->held_.push_back(std::move(object));
    } else {
        tThreadHeld.push_back(std::move(object));
    }
}
