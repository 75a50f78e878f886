// WZTPreferencesController: the utility's about box.
#pragma once

#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

class QLabel;
namespace platform {
class Bundle;
}

// Contract: main thread only; the window is made on first use and deleted with the controller.
class WZTPreferencesController {
public:
    // bundle: the application bundle (its Info.plist gives version and copyright); may be null.
    explicit WZTPreferencesController(std::shared_ptr<platform::Bundle> bundle);
    ~WZTPreferencesController();
    WZTPreferencesController(const WZTPreferencesController&) = delete;
    WZTPreferencesController& operator=(const WZTPreferencesController&) = delete;

    // Builds the window: the version field's localized text followed by
    // "CFBundleShortVersionString", the copyright field "NSHumanReadableCopyright".
    void awakeFromNib();
    // Brings the about window to front.
    void showAboutBox();

    QDialog* aboutWindow() const { return window_; }
    QLabel* versionField() const { return version_; }
    QLabel* copyrightField() const { return copyright_; }

private:
    std::shared_ptr<platform::Bundle> bundle_;
    QPointer<QDialog> window_;
    QLabel* version_ = nullptr;
    QLabel* copyright_ = nullptr;
};
