// DMReleaseScope: a per-thread release scope (an autorelease pool).
//
// References handed to autorelease() are held until the innermost scope open on
// the calling thread ends; with no scope open they are held until the thread ends.
// Scopes nest and must end on the thread that opened them, in reverse order.
// Core opens one around each worker-thread run and each message-queue delivery pass.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <vector>

class DMReleaseScope {
public:
    DMReleaseScope();
    ~DMReleaseScope();
    DMReleaseScope(const DMReleaseScope&) = delete;
    DMReleaseScope& operator=(const DMReleaseScope&) = delete;

    // Keeps object alive until the innermost scope of this thread ends.
    static void autorelease(std::shared_ptr<void> object);

private:
    std::vector<std::shared_ptr<void>> held_;
    DMReleaseScope* outer_;
};

DM_EXPORT_END
