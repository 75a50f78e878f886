// ADMCallback: the result of a queued operation, performed on its owner's run loop.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>

// A callback is made on a worker thread and performed once, on the thread of a run
// loop its queue's port is scheduled in.
class ADMCallback {
public:
    virtual ~ADMCallback() = default;
    virtual void performCallback() = 0;
};

// A callback over a prepared invocation, which it owns.
class ADMInvocationCallback final : public ADMCallback {
public:
    using Invocation = std::function<void()>;

    // Empty when no invocation is given.
    [[nodiscard]] static std::shared_ptr<ADMInvocationCallback> callbackWithInvocation(Invocation invocation);
    explicit ADMInvocationCallback(Invocation invocation) : invocation_(std::move(invocation)) {}

    const Invocation& invocation() const { return invocation_; }
    void performCallback() override {
        if (invocation_) invocation_();
    }

private:
    Invocation invocation_;
};

DM_EXPORT_END
