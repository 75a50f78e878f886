// QzEventManagerFactory: loads and caches the handler plug-ins; QzEventAlertControllerFactory:
// the one theme controller per theme id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "alerts/QzAlertHandler.h"

class QzAlertController;
class QzDecoratedEvent;

inline constexpr std::string_view kQzAlertHandlerExtension = "AlertHandler";
inline constexpr std::string_view kQzEventHandlerExtension = "EventHandler";
// The program's bundle, below platform::paths::bundles(); its Contents/PlugIns holds the handlers.
inline constexpr std::string_view kQzAlertsProgramBundleName = "Orvane Alerts.app";

// Contract:
// - One instance per process, never freed; main thread only, no lock.
// - A handler name must be a plain name of letters, digits and "_": it comes from the shared
//   event store, so anything else (empty, ".", "/", "..") loads nothing.
// - A bundle loads through platform::Bundle (code only from allowed folders); its principal
//   class is the one ClassRegistry holds under the bundle's "NSPrincipalClass" (else the
//   bundle's name), registered by that bundle. A miss caches nothing, so a bundle installed
//   later is found on the next request.
class QzEventManagerFactory {
public:
    static QzEventManagerFactory& sharedEventManager();

    std::shared_ptr<platform::Object> eventHandlerWithName(std::string_view name, std::string_view extension);
    // <program bundle>/Contents/PlugIns/<name>.
    std::string pathForPluginWithName(std::string_view pluginName) const;
    std::shared_ptr<QzBezelEvent> bezelEventFromQzEvent(const std::shared_ptr<QzEvent>& event);
    // The decorated event of the event's "EventHandler" plug-in, or none (the alert handlers
    // ask for it; the program itself does not).
    std::shared_ptr<QzDecoratedEvent> decoratedEventFromQzEvent(const std::shared_ptr<QzEvent>& event);
    // True when a loaded alert handler answers hasQueuedAlerts YES.
    bool hasQueuedAlerts() const;

    // Tests: where the plug-ins are looked for (empty: the installed folder).
    void setPlugInsFolder(std::string folder) { plugInsFolder_ = std::move(folder); }
    std::size_t cachedCount() const { return m_pEventManagementPluginCache.size(); }

    static bool isPlainHandlerName(std::string_view name);

private:
    QzEventManagerFactory() = default;
    std::map<std::string, std::shared_ptr<platform::Object>> m_pEventManagementPluginCache;
    std::string plugInsFolder_;
};

class QzEventAlertControllerFactory {
public:
    QzEventAlertControllerFactory() = delete;
    // The theme's controller, made once; only "Theme_macAlert" has one.
    static std::shared_ptr<QzAlertController> alertWindowControllerForThemeID(std::string_view themeID);
};
