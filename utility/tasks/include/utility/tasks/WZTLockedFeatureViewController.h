// WZTLockedFeatureViewController: the panel shown in place of a task whose feature the
// printer's administrator switched off, with a Go button to the page that unlocks it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPointer>

class QLabel;
class QPushButton;
class QWidget;
class WZTTransport;

// Main thread. The panel is a widget the controller owns until it has a Qt parent.
class WZTLockedFeatureViewController {
public:
    WZTLockedFeatureViewController();
    ~WZTLockedFeatureViewController();
    WZTLockedFeatureViewController(const WZTLockedFeatureViewController&) = delete;
    WZTLockedFeatureViewController& operator=(const WZTLockedFeatureViewController&) = delete;

    // The panel, made on first need ("WZTLockedFeatureView").
    QWidget* view();
    const std::optional<std::string>& featureUnlockLink() const { return link_; }
    // A format with one "%@" for the embedded web server's base address, "NOLINK", or none.
    void setFeatureUnlockLink(std::optional<std::string> link) { link_ = std::move(link); }

    // go: for connection: the model's "AdminDisabledFeatures" task when it has one (through
    // the window's applyLaunchOptions), else the unlock page in the browser. The page opens
    // only when it is an http or https URL on the device's own host. Returns the URL opened
    // ("" when none), for the log and tests.
    std::string go(const std::shared_ptr<WZTTransport>& connection);
    // The page go opens for connection: the link with its one "%@" replaced literally by the
    // base address, or "" when it is not http(s) on the device's host.
    std::string unlockURLForConnection(const std::shared_ptr<WZTTransport>& connection) const;
    static std::string unlockURL(const std::string& format, const std::string& baseEwsUrl);
    // Whether the model of connection lists the "AdminDisabledFeatures" task.
    static bool isInkjetsSolutionForPrinter(const std::shared_ptr<WZTTransport>& connection);

    QPushButton* goButton() const { return goButton_; }
    QLabel* descriptionLabel() const { return description_; }
    QSize preferredLayoutSize();

private:
    void setupLayout();

    QPointer<QWidget> view_;
    QLabel* image_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* goButton_ = nullptr;
    std::optional<std::string> link_;
};
