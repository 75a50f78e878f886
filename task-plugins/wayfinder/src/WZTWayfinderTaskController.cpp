/*
 * Builds the assistant's step list by loading another plug-in, asking it for its steps and
 * wrapping all but the first in proxies behind a search step. The result is kept in built_, so the
 * plug-in is loaded and queried at most once per controller.
 */
#include "WZTWayfinderTaskController.h"

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WZTWayfinderSHCTaskControllerProxy.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTPluginLocation.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

void WZTWayfinderTaskController::getApplicabilityForAssistantController(
    const std::shared_ptr<WZTAssistantController>& assistant, std::function<void(double)>,
    ApplicabilityReplyHandler replyHandler) {
    // Without a handler there is nobody to answer. Otherwise the reply is made before this method
    // returns, and std::nullopt means there is no reason against applicability.
    if (!replyHandler) return;
    if (!assistant || assistant->assistantMode() == WZTAssistantModeTaskControllers)
        replyHandler(std::string(kWZTTaskInapplicabilityReasonUnsupportedMode));
    else
        replyHandler(std::nullopt);
}

std::vector<std::shared_ptr<WZTTaskController>> WZTWayfinderTaskController::allSubtaskControllersForAssistantWithController(
    const std::shared_ptr<WZTAssistantController>& assistant) {
    // An engaged but empty list records a failed build, so testing the optional rather than the
    // list prevents a retry. Only the first request's assistant reaches build.
    if (!built_) built_ = build(assistant);
    return *built_;
}

std::vector<std::shared_ptr<WZTTaskController>> WZTWayfinderTaskController::build(
    const std::shared_ptr<WZTAssistantController>& assistant) {
    const auto location = pluginLocationForTaskWithName(kSkyhitchPluginName);
    if (!location) return {};
    auto bundle = platform::Bundle::open(*location);
    if (!bundle || !bundle->load()) return {};
    const auto principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass");
    if (!principal.string()) return {};
    std::shared_ptr<WZTTaskController> plugin;
    for (const auto& cls : platform::ClassRegistry::shared().classesNamed(*principal.string())) {
        // Several bundles may register the same class name, so a class counts only if its bundle
        // is this object or has the same path.
        if (cls->bundle != bundle && !(cls->bundle && cls->bundle->path() == bundle->path())) continue;
        plugin = WZTTaskController::allocWithClass(cls);
        break;
    }
    if (!plugin) return {};
    const auto steps = plugin->allSubtaskControllersForAssistantWithController(assistant);
    const std::size_t n = steps.size();

    std::vector<std::shared_ptr<WZTTaskController>> list;
    list.reserve(n);
    auto search = std::make_shared<WZTDeviceDiscoverySearchAssistantTaskController>();
    if (!search->initWithPrinterConnection(nullptr, false)) return {};
    list.push_back(std::move(search));
    // The plug-in's own first step is replaced by the search step.
    for (std::size_t i = 1; i < n; ++i) {
        auto proxy = WZTWayfinderSHCTaskControllerProxy::initWithSubtaskController(steps[i]);
        if (!proxy) break;
        list.push_back(std::move(proxy));
    }
    // With 4 plug-in steps the list is the search step plus 3 proxies, so the sizes match. A null
    // step ends the loop early and leaves it short; with 0 steps the search step alone makes it
    // too long. Both give up.
    if (list.size() != n) return {};
    return list;
}
