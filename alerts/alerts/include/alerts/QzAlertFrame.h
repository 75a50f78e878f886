// QzAlertFrame: the plain alert window, the controller's view in a top-level widget titled by
// the device's alternate name, reporting the user's closes.
#pragma once

#include <memory>

#include <QPointer>

#include "alerts/QzAlertController.h"

class QWidget;

class QzAlertFrame final : public QzMacAlertWindowController, public std::enable_shared_from_this<QzAlertFrame> {
public:
    static std::shared_ptr<QzAlertFrame> create(const QzEventControllerRef& controller);
    ~QzAlertFrame() override;

    const QzEventControllerRef& eventManagementController() const override { return controller_; }
    void setDelegate(QzAlertWindowControllerDelegate* delegate) override { delegate_ = delegate; }
    void cascade() override;
    void showWindow() override;
    void closeWindow() override;
    void setClosedByProgram(bool closed) override { closedByProgram_ = closed; }

    QWidget* window() const { return window_; }

private:
    explicit QzAlertFrame(QzEventControllerRef controller);
    void userClosed();

    QzEventControllerRef controller_;
    QzAlertWindowControllerDelegate* delegate_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<QWidget> view_;
    bool closedByProgram_ = false;
};
