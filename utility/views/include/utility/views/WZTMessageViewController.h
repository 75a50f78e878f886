// WZTMessageViewController: the pane controller of a WZTMessageView, so the tasks host
// can put the message panel into its task holder like any other pane.
#pragma once

#include <string>

#include <QPointer>

#include "common-lib/WZTBaseViewController.h"
#include "utility/views/WZTMessageView.h"

// Registered with platform::ClassRegistry as "WZTMessageViewController". Main thread.
class WZTMessageViewController : public WZTBaseViewController {
public:
    static constexpr const char* kMessageParameterKey = "Message";

    ~WZTMessageViewController() override;

    // The base's steps, then a WZTMessageView of (0, 0, 100, 100) as the view, showing the
    // "Message" parameter.
    bool initWithParameters(const platform::Dictionary& parameters) override;
    void setStatusText(const std::string& text);
    WZTMessageView* messageView() const { return messageView_; }

    QWidget* loadView() override;

private:
    QPointer<WZTMessageView> messageView_;
};
