/*
 * Puts a message view behind a view controller and takes its text from the start parameters.
 * Initialisation makes the message view, asks the base for view() and then sets the text;
 * loadView() makes the message view itself if there is none yet.
 */
#include "utility/views/WZTMessageViewController.h"

#include "platform/foundation/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(WZTMessageViewController, "WZTBaseViewController");

WZTMessageViewController::~WZTMessageViewController() {
    // A view the base never took (view() not yet asked) is still ours.
    if (messageView_ && !isViewLoaded() && !messageView_->parent()) delete messageView_.data();
}

bool WZTMessageViewController::initWithParameters(const platform::Dictionary& parameters) {
    if (!WZTBaseViewController::initWithParameters(parameters)) return false;
    messageView_ = new WZTMessageView(QRect(0, 0, 100, 100));
    view();
    const platform::Value* message = parameters.find(kMessageParameterKey);
    // A missing message clears the label's initial text instead of leaving it.
    setStatusText(message ? message->stringOr() : std::string());
    return true;
}

void WZTMessageViewController::setStatusText(const std::string& text) {
    if (messageView_) messageView_->setStatusText(text);
}

QWidget* WZTMessageViewController::loadView() {
    if (!messageView_) messageView_ = new WZTMessageView(QRect(0, 0, 100, 100));
    return messageView_;
}
