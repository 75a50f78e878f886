// WZTSmartGroupEditorAdapter: the smart group editor window as the device list's UI services
// use it (WZTSmartGroupEditorProtocol); the process's editor factory makes it by default.
#pragma once

#include <memory>

#include <QDialog>

#include "platform/foundation/NotificationCenter.h"
#include "utility/devicelist/WZTSmartGroupEditorProtocol.h"
#include "utility/smartgroup-editor/WZTSmartGroupWindowController.h"

// Contract: main thread. Owns one editor window controller; its OK notice (sender: the
// controller) is handed on at once as postDidFinish, so the services read the result before
// the window closes. The window is a separate object, so the two notices never share a
// sender and a result is applied once.
class WZTSmartGroupEditorAdapter final : public WZTSmartGroupEditorProtocol {
public:
    WZTSmartGroupEditorAdapter();
    ~WZTSmartGroupEditorAdapter() override;
    WZTSmartGroupEditorAdapter(const WZTSmartGroupEditorAdapter&) = delete;
    WZTSmartGroupEditorAdapter& operator=(const WZTSmartGroupEditorAdapter&) = delete;

    WZTSmartGroupWindowController& controller() { return *controller_; }

    void updateWithSmartGroup(const std::shared_ptr<WZTSmartGroup>& group) override { controller_->updateWithSmartGroup(group); }
    void setRepresentedObject(std::shared_ptr<WZTSmartGroup> object) override {
        controller_->setRepresentedObject(std::move(object));
    }
    std::shared_ptr<WZTSmartGroup> representedObject() const override { return controller_->representedObject(); }
    std::string smartGroupName() const override { return controller_->smartGroupName(); }
    WZTSmartGroupRules smartGroupRules() const override { return controller_->smartGroupRules(); }
    long long matchStyle() const override { return controller_->matchStyle(); }
    void showWindow() override { controller_->showWindow(); }
    void closeWindow() override { controller_->closeWindow(); }

private:
    std::unique_ptr<WZTSmartGroupWindowController> controller_;
    platform::NotificationCenter::Observer finished_;
};
