/*
 * Loads a monitor from a named plug-in bundle and supplies the base behaviour for such monitors.
 * monitorWithName opens the bundle, makes an object of its principal class and initialises it with
 * the printer connection, which also looks up the configuration. Here start, stop and
 * setDeviceState only record what they are told. The view is created on first request, and the
 * monitor deletes it only while it has no Qt parent to do so.
 */
#include "common-lib/WZTMonitor.h"

#include <QWidget>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTaskController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

WZTMonitor::WZTMonitor() = default;

WZTMonitor::~WZTMonitor() {
    if (view_ && !view_->parent()) delete view_.data();
}

std::shared_ptr<WZTMonitor> WZTMonitor::monitorWithName(std::string_view name,
                                                        std::shared_ptr<WZTTransport> printerConnection) {
    const std::optional<std::string> location = pluginLocationForBundleWithName(name);
    if (!location) return nullptr;
    platform::Error error;
    auto bundle = platform::Bundle::open(*location, &error);
    if (!bundle || !bundle->load(&error)) {
        WZTLogLine("WZTMonitor: the monitor \"" + std::string(name) + "\" could not be loaded: " + error.localizedDescription());
        return nullptr;
    }
    const std::string className = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
    // The principal class is the bundle's own, so a class of another bundle under the same name is never taken.
    std::shared_ptr<WZTMonitor> monitor;
    for (const platform::ClassRef& cls : platform::ClassRegistry::shared().classesNamed(className)) {
        if (cls->bundle != bundle) continue;
        // The cast gives null for a class that isn't a monitor, and the check below then ends the
        // call with nullptr.
        monitor = std::dynamic_pointer_cast<WZTMonitor>(cls->make());
        break;
    }
    if (!monitor || !monitor->initWithPrinterConnection(std::move(printerConnection), bundle)) return nullptr;
    // An initialiser can name another monitor as the answer; the object made here is then dropped.
    if (monitor->answeredInPlace_) return std::move(monitor->inPlace_);
    return monitor;
}

std::string WZTMonitor::statusLineSeparator() { return ", "; }

bool WZTMonitor::initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                           std::shared_ptr<platform::Bundle> bundle) {
    _printerConnection = std::move(printerConnection);
    bundle_ = std::move(bundle);
    // Must follow the two moves above, since it reads both members. A missing configuration leaves
    // _config null but doesn't fail the initialisation.
    _config = WZTConfigForBundle(bundle_, _printerConnection);
    return true;
}

QWidget* WZTMonitor::view() {
    if (!view_) view_ = new QWidget;
    return view_;
}

void WZTMonitor::start() { started_ = true; }

void WZTMonitor::stop() { started_ = false; }

void WZTMonitor::setDeviceState(const std::string& state) { deviceState_ = state; }

PLATFORM_REGISTER_CLASS(WZTMonitor, "");
