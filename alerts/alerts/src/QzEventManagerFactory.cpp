/*
 * Turns stored events into displayable objects by means of plugins, and hands out the theme
 * controller that displays them. An event names its handler; eventHandlerWithName checks that
 * name, loads the matching bundle, creates the bundle's principal object and caches it. The same
 * handler name can stand for two plugins, one per extension: one builds alerts, the other
 * decorated events. Cached plugins stay for the life of the process, which hasQueuedAlerts relies
 * on when the alert manager decides whether it may quit.
 */
#include "alerts/QzEventManagerFactory.h"

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts/QzMacAlertThemeController.h"
#include "event-plugins/QzEventPluginContract.h"
#include "event-store/QzEvent.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"

namespace {
using Log = QzAlerts_ActivityLogger;
}

QzEventManagerFactory& QzEventManagerFactory::sharedEventManager() {
    static QzEventManagerFactory* shared = new QzEventManagerFactory;  // never freed
    return *shared;
}

// Accepts ASCII letters, digits and underscores. Since dots and slashes are excluded, "../x" and
// "a.b" fail, and a name that passes cannot leave the plugin folder. An empty name fails too.
bool QzEventManagerFactory::isPlainHandlerName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A configured folder wins over the one inside the installed alerts bundle. The name must already
// include its extension and have been checked, because it is appended unchanged.
std::string QzEventManagerFactory::pathForPluginWithName(std::string_view pluginName) const {
    std::string folder = !plugInsFolder_.empty()
                             ? plugInsFolder_
                             : platform::paths::bundles() + "/" + std::string(kQzAlertsProgramBundleName) + "/Contents/PlugIns";
    return folder + "/" + std::string(pluginName);
}

std::shared_ptr<platform::Object> QzEventManagerFactory::eventHandlerWithName(std::string_view name,
                                                                             std::string_view extension) {
    // The name comes from the shared store: a plain name only, never a path.
    if (!isPlainHandlerName(name) || (extension != kQzAlertHandlerExtension && extension != kQzEventHandlerExtension))
        return nullptr;
    // Name and extension together form both the cache key and the file name, so the two plugins of
    // one handler are cached separately.
    std::string key = std::string(name) + "." + std::string(extension);
    if (auto it = m_pEventManagementPluginCache.find(key); it != m_pEventManagementPluginCache.end()) return it->second;

    std::string path = pathForPluginWithName(key);
    Log::WriteNSStringToLog("Plugin Path : [%@]", {path});
    auto bundle = platform::Bundle::open(path);
    // Failures are not cached: a plugin that could not be opened or loaded is tried again at the
    // next event.
    if (!bundle || !bundle->load()) return nullptr;
    // A bundle that declares no principal class is expected to name the class after itself.
    std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr(bundle->name());
    std::shared_ptr<platform::Object> object;
    for (const auto& cls : platform::ClassRegistry::shared().classesNamed(principal)) {
        // Several bundles may register a class under the same name. Only the one that came from
        // this bundle is accepted, so one plugin cannot stand in for another.
        if (cls->bundle != bundle) continue;
        object = cls->make();
        break;
    }
    if (!object) return nullptr;
    Log::WriteNSStringToLog("Cached plugin. %@", {key});
    // Later calls get this same object, so whatever a plugin keeps between events, such as queued
    // alerts, is preserved.
    m_pEventManagementPluginCache.emplace(key, object);
    return object;
}

// The result is null if the plugin is missing, does not implement the alert interface or declines
// the event; the caller then shows nothing.
std::shared_ptr<QzBezelEvent> QzEventManagerFactory::bezelEventFromQzEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event) return nullptr;
    auto provider = std::dynamic_pointer_cast<QzBezelEventProvider>(
        eventHandlerWithName(event->handler(), kQzAlertHandlerExtension));
    std::shared_ptr<QzBezelEvent> alert = provider ? provider->bezelEventFromQzEvent(event) : nullptr;
    Log::WriteNSStringToLog("QzEventManagerFactory - bezelEventFromQzEvent:  %@",
                            {alert && alert->representedEvent() ? alert->representedEvent()->description() : std::string("(null)")});
    return alert;
}

// Works like bezelEventFromQzEvent but uses the other extension, and therefore a different plugin
// object and interface.
std::shared_ptr<QzDecoratedEvent> QzEventManagerFactory::decoratedEventFromQzEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event) return nullptr;
    Log::WriteNSStringToLog("QzEventManagerFactory decoratedEventFromQzEvent eventHandler:%@", {event->handler()});
    auto manager = std::dynamic_pointer_cast<QzEventManager>(eventHandlerWithName(event->handler(), kQzEventHandlerExtension));
    return manager ? manager->decoratedEventFromQzEvent(event) : nullptr;
}

// Only plugins already in the cache are asked; none is loaded for the question. Cached objects
// without the alert interface fail the cast and are skipped.
bool QzEventManagerFactory::hasQueuedAlerts() const {
    for (const auto& [key, object] : m_pEventManagementPluginCache)
        if (auto provider = std::dynamic_pointer_cast<QzBezelEventProvider>(object); provider && provider->hasQueuedAlerts())
            return true;
    return false;
}

// One controller exists per theme ID and is shared by all callers, who therefore also share its
// delegate and its windows. Only the Mac theme can be created; another ID gives null, and the
// caller must cope with that.
std::shared_ptr<QzAlertController> QzEventAlertControllerFactory::alertWindowControllerForThemeID(std::string_view themeID) {
    static auto& controllers = *new std::map<std::string, std::shared_ptr<QzAlertController>, std::less<>>;  // never freed
    Log::WriteNSStringToLog("Alert Controller for theme : [%@].", {std::string(themeID)});
    if (auto it = controllers.find(themeID); it != controllers.end()) return it->second;
    if (themeID != kQzMacAlertThemeID) return nullptr;
    Log::WriteNSStringToLog("Creating Mac Alert Controller.");
    auto controller = std::make_shared<QzMacAlertThemeController>();
    controllers.emplace(std::string(themeID), controller);
    return controller;
}
