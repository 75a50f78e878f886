// WZTDiscoveryWindowController: the window that finds printers on the connections Core knows
// and adds the chosen ones to the device list.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <QPointer>

#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelectionWindowControllerProtocol.h"

class ADMDataChannelFactory;
class ADMServiceInfo;
class QDialog;
class QLabel;
class QPushButton;
class QTreeWidget;
class WZTDeviceSelection;

// Contract:
// - Main thread. showWindow() shows the window (not modal) and, unless it runs, starts the
//   factory's discovery of the "Print" channel on the main run loop with an empty list;
//   closing the window (Close, Escape or the title bar) stops it.
// - A found device is listed (name, model, connection) when its record has a URI, its model
//   has a model description (WZTConfig) and the selection does not hold it yet; found again,
//   its row is updated; removed, its row goes. At most kMaxListedDevices rows, later finds
//   are dropped.
// - Add puts the selected rows' records in the selection (addDevices, in list order) and takes
//   them off the list. The selection is held weakly: gone, Add does nothing.
// - What Core reports as not discovered is shown as the status text (plain text).
class WZTDiscoveryWindowController final : public WZTDeviceSelectionWindowControllerProtocol {
public:
    static constexpr std::size_t kMaxListedDevices = 256;

    // A null factory is a new one of Core's (ADMDataChannelFactory::create()).
    explicit WZTDiscoveryWindowController(std::shared_ptr<WZTDeviceSelection> selection,
                                          std::shared_ptr<ADMDataChannelFactory> factory = nullptr);
    ~WZTDiscoveryWindowController() override;
    WZTDiscoveryWindowController(const WZTDiscoveryWindowController&) = delete;
    WZTDiscoveryWindowController& operator=(const WZTDiscoveryWindowController&) = delete;

    // Makes a window for the selection (the library's shared one when null) and gives it to
    // the selection as its discovery window.
    static std::shared_ptr<WZTDiscoveryWindowController> installInDeviceSelection(
        std::shared_ptr<WZTDeviceSelection> selection = nullptr);

    void showWindow() override;
    void close();
    bool isDiscovering() const { return discovering_; }

    // The listed records, in list order.
    std::vector<std::shared_ptr<WZTDeviceInfo>> listedDevices() const;
    // What Add does.
    void addSelectedDevices();

    QDialog* window() const { return window_; }
    QTreeWidget* deviceList() const { return list_; }
    QLabel* statusField() const { return status_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* closeButton() const { return close_; }

private:
    class Reporter;
    friend class Reporter;

    void found(const std::shared_ptr<ADMServiceInfo>& service);
    void removed(const std::shared_ptr<ADMServiceInfo>& service);
    void notDiscovered(const std::string& description);
    void stopDiscovery();
    void updateStatus();
    int rowOf(const WZTDeviceInfo& record) const;

    std::weak_ptr<WZTDeviceSelection> selection_;
    std::shared_ptr<ADMDataChannelFactory> factory_;
    std::shared_ptr<Reporter> reporter_;
    std::vector<std::shared_ptr<WZTDeviceInfo>> rows_;  // one per list row
    bool discovering_ = false;
    bool scheduled_ = false;
    QPointer<QDialog> window_;
    QTreeWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* close_ = nullptr;
};
