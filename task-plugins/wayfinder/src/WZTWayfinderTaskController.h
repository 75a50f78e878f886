// WZTWayfinderTaskController: the principal class of the Wayfinder plug-in, which gives the
// set-up assistant its steps for finding and adding a printer.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common-lib/WZTTaskController.h"

// Contract:
// - Main thread only. Never listed by the utility (isApplicable is false).
// - The step list is [search step, proxy(Skyhitch step 1), ..., proxy(Skyhitch step n-1)],
//   built on the first request, all or nothing. Later requests answer the same list; after a
//   give-up they answer nothing, without trying again.
class WZTWayfinderTaskController final : public WZTTaskController {
public:
    // The wireless-setup plug-in whose steps follow the search step.
    static constexpr const char* kSkyhitchPluginName = "Skyhitch";

    bool isApplicable() override { return false; }
    void getApplicabilityForAssistantController(const std::shared_ptr<WZTAssistantController>& assistant,
                                                std::function<void(double progress)> progressHandler,
                                                ApplicabilityReplyHandler replyHandler) override;
    std::vector<std::shared_ptr<WZTTaskController>> allSubtaskControllersForAssistantWithController(
        const std::shared_ptr<WZTAssistantController>& assistant) override;

    // Whether the list was asked for (built or given up).
    bool wasAsked() const { return built_.has_value(); }

private:
    std::vector<std::shared_ptr<WZTTaskController>> build(const std::shared_ptr<WZTAssistantController>& assistant);

    std::optional<std::vector<std::shared_ptr<WZTTaskController>>> built_;  // empty list: given up
};
