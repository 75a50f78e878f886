// WZTMonitor: the base class of status monitor plug-ins.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "platform/foundation/Object.h"

class WZTInfo;
class WZTTransport;
namespace platform {
class Bundle;
}

// The extension of monitor plug-in bundles.
inline constexpr std::string_view kWZTMonitorPluginExtension = "orvanemonitor";

// Contract:
// - monitorWithName finds the bundle by its plain name among the plug-in folders
//   (pluginLocationForBundleWithName), loads its code, makes its principal class
//   ("NSPrincipalClass" of its Info.plist, a subclass of WZTMonitor) through ClassRegistry
//   and sends it initWithPrinterConnection. Any failure answers empty.
// - The base keeps the connection in _printerConnection and the monitor tree in _config:
//   the bundle's configuration database (kWZTConfigDataBaseInfoKey) for the connection's
//   model and type, empty when there is none.
// - An initialiser that chooses another monitor for the model answers it in its place
//   (answerInPlace); monitorWithName then hands out that one, or nothing when it is empty.
// - Main thread only. The monitor owns its view while the view has no Qt parent.
class WZTMonitor : public platform::Object, public std::enable_shared_from_this<WZTMonitor> {
public:
    WZTMonitor();
    ~WZTMonitor() override;
    WZTMonitor(const WZTMonitor&) = delete;
    WZTMonitor& operator=(const WZTMonitor&) = delete;

    [[nodiscard]] static std::shared_ptr<WZTMonitor> monitorWithName(std::string_view name,
                                                                     std::shared_ptr<WZTTransport> printerConnection);
    // The text between the parts of a status line.
    static std::string statusLineSeparator();

    // Keeps the connection and reads the tree of bundle; false refuses. Overrides call the base first.
    virtual bool initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                           std::shared_ptr<platform::Bundle> bundle);

    std::shared_ptr<WZTTransport> printerConnection() const { return _printerConnection; }
    const std::shared_ptr<WZTInfo>& config() const { return _config; }
    const std::shared_ptr<platform::Bundle>& bundle() const { return bundle_; }

    // The monitor's view; base: an empty widget made on first need.
    virtual QWidget* view();
    // Base: marks started / stopped.
    virtual void start();
    virtual void stop();
    virtual bool isStarted() const { return started_; }
    // A device text of the host's own, shown while stopped. Base: kept in deviceState().
    virtual void setDeviceState(const std::string& state);
    const std::string& deviceState() const { return deviceState_; }

    // The monitor an initialiser answered in its place (may be empty), or null when it did not.
    const std::shared_ptr<WZTMonitor>* monitorInPlace() const { return answeredInPlace_ ? &inPlace_ : nullptr; }

protected:
    // Called by an initialiser: monitorWithName answers monitor instead of this one.
    void answerInPlace(std::shared_ptr<WZTMonitor> monitor) {
        inPlace_ = std::move(monitor);
        answeredInPlace_ = true;
    }

    std::shared_ptr<WZTTransport> _printerConnection;
    std::shared_ptr<WZTInfo> _config;
    QPointer<QWidget> view_;

private:
    std::shared_ptr<platform::Bundle> bundle_;
    std::string deviceState_;
    bool started_ = false;
    std::shared_ptr<WZTMonitor> inPlace_;
    bool answeredInPlace_ = false;
};
