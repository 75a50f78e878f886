/*
 * Provides the controller that create() hands out when ORVANE_WEBENGINE is not defined: a load is
 * answered with false through the main run loop, and gets no answer at all if a newer load, a
 * cancelLoading or the destructor comes first.
 */
#include "routing/WZTVirtualAlertWindowController.h"

#include "platform/foundation/RunLoop.h"

namespace {

// Without the web component: nothing can be shown, so every load fails (on the next turn, as
// a real load would answer).
class NoWebView final : public WZTVirtualAlertWindowController {
public:
    void setTitle(const std::string&) override {}
    void loadAlertWithRequest(const WZTRoutingWebServiceRequest::VirtualRequest&,
                              std::function<void(bool)> completionHandler) override {
        auto generation = ++generation_;
        auto alive = alive_;
        platform::RunLoop::main()->performInModes(
            [this, alive, generation, completionHandler] {
                // alive is a shared copy that outlives the controller, so it has to be tested
                // first: generation_ is read through this, which may be gone by the time the run
                // loop gets here.
                if (*alive && generation == generation_ && completionHandler) completionHandler(false);
            },
            {std::string(platform::kCommonRunLoopModes)});
    }
    void cancelLoading() override { ++generation_; }
    void close() override {}
    void setWillClose(std::function<void()>) override {}
    ~NoWebView() override { *alive_ = false; }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned generation_ = 0;
};

}  // namespace

#ifndef ORVANE_WEBENGINE
std::shared_ptr<WZTVirtualAlertWindowController> WZTVirtualAlertWindowController::create() {
    return std::make_shared<NoWebView>();
}
#endif
