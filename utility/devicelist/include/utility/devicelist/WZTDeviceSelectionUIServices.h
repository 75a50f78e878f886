// WZTDeviceSelectionUIServices: the device list's windows: the common library's discovery and
// manual-add windows, and the smart group editor, whose result it applies to the manager.
#pragma once

#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "utility/devicelist/WZTDeviceSelectionItem.h"
#include "utility/devicelist/WZTSmartGroupEditorProtocol.h"

class WZTDeviceSelectionDataSource;
class WZTDeviceSelectionUIServices;

// Told after an editor result changed the manager. Optional; main thread.
class WZTDeviceSelectionUIServicesDelegate {
public:
    virtual ~WZTDeviceSelectionUIServicesDelegate();
    virtual void deviceSelectionUIServicesDidUpdateSmartGroupsManager(WZTDeviceSelectionUIServices& services);
};

// Contract:
// - Main thread. The data source (the device list model) and the delegate are not owned; the
//   model owns the services and clears the delegate before it goes.
// - The editor is made on first use through the factory given (else the process's, see
//   WZTSetSmartGroupEditorFactory) and observed for kWZTSmartGroupWindowDidFinishNotification
//   from itself. When released, the services stop observing and close the editor.
// - An editor's result, on its finish notice: with a represented object (an edit) the name
//   becomes uniqueNameForSmartGroup; when that answers nothing (the group left the manager)
//   the edit is dropped and nobody is told; otherwise updateSmartGroup. Without one (a new
//   group) the name becomes uniqueSmartGroupNameForProposedName and the group is added and
//   all groups re-matched. Then the delegate is told.
class WZTDeviceSelectionUIServices {
public:
    explicit WZTDeviceSelectionUIServices(WZTDeviceSelectionDataSource* dataSource);
    ~WZTDeviceSelectionUIServices();
    WZTDeviceSelectionUIServices(const WZTDeviceSelectionUIServices&) = delete;
    WZTDeviceSelectionUIServices& operator=(const WZTDeviceSelectionUIServices&) = delete;

    WZTDeviceSelectionDataSource* dataSource() const { return dataSource_; }
    WZTDeviceSelectionUIServicesDelegate* delegate() const { return delegate_; }
    void setDelegate(WZTDeviceSelectionUIServicesDelegate* delegate) { delegate_ = delegate; }
    // Replaces the process's editor factory for these services (before the first use).
    void setSmartGroupEditorFactory(WZTSmartGroupEditorFactory factory) { factory_ = std::move(factory); }

    // The device selection's discovery window (the common library's, installed when the
    // selection has none); nothing without a device selection.
    void showDiscoveryUI();
    // The device selection's manual-add window (the common library's address sheet, installed
    // when the selection has none); an accepted address is added to the selection.
    void showAddDeviceUI();
    // The editor for a new group (modal; returns when it has closed).
    void showAddSmartGroupUI();
    // The editor for the item's smart group; nothing for an item without one.
    void showEditUIForSmartGroupItem(const WZTDeviceSelectionItemPtr& item);

    // The editor, made on first use; empty when no factory makes one.
    std::shared_ptr<WZTSmartGroupEditorProtocol> smartGroupController();
    // Applies the editor's result (what the finish notice does).
    void smartGroupWindowControllerDidFinish(WZTSmartGroupEditorProtocol& editor);

private:
    WZTDeviceSelectionDataSource* dataSource_;
    WZTDeviceSelectionUIServicesDelegate* delegate_ = nullptr;
    WZTSmartGroupEditorFactory factory_;
    std::shared_ptr<WZTSmartGroupEditorProtocol> editor_;
    platform::NotificationCenter::Observer finishObserver_;
};
