// Cancellable block operations.
#include "common-lib/WZTCancellable.h"

std::shared_ptr<WZTBlockOperation> WZTBlockOperation::create(Block block) {
    if (!block) return nullptr;
    return std::shared_ptr<WZTBlockOperation>(new WZTBlockOperation(std::move(block)));
}

void WZTBlockOperation::start() {
    if (started_.exchange(true)) return;
    if (!cancelled_.load()) {
        // Keep the operation alive while its block runs, whoever drops it meanwhile.
        auto self = shared_from_this();
        block_(*this);
    }
    block_ = nullptr;
    finished_.store(true);
}

void com_orvane_ch_cancel(const std::shared_ptr<WZTCancellable>& operation) {
    if (operation) operation->cancel();
}
