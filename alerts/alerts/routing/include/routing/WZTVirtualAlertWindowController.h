// WZTVirtualAlertWindowController: the window that shows a page of the supplies service in
// place of the normal alert.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "routing/WZTRoutingWebServiceRequest.h"

// Contract:
// - Main thread. loadAlertWithRequest drops a load under way (its handler is never called),
//   then loads; the handler is called at most once per load: YES once the page is shown, NO
//   when it could not be loaded (no window is shown then).
// - setWillClose's callback runs once when the shown window closes (by the user, the page's
//   closeHostWindow() or close()).
// - Built with ORVANE_WEBENGINE the page is a Qt WebEngine view; without it every load
//   answers NO at once (the caller shows its normal alert).
class WZTVirtualAlertWindowController {
public:
    virtual ~WZTVirtualAlertWindowController() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void loadAlertWithRequest(const WZTRoutingWebServiceRequest::VirtualRequest& request,
                                      std::function<void(bool loaded)> completionHandler) = 0;
    virtual void cancelLoading() = 0;
    virtual void close() = 0;
    virtual void setWillClose(std::function<void()> willClose) = 0;

    // The build's controller.
    static std::shared_ptr<WZTVirtualAlertWindowController> create();
};
