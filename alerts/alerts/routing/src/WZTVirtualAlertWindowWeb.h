// The web view of the virtual alert window (built with ORVANE_WEBENGINE).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <string>

#include "routing/WZTVirtualAlertWindowController.h"

class WZTRoutePost;
class QWebChannel;

// What the page sees as "QzAlertWindow": close() and nothing else of ours.
class QzAlertWindowBridge final : public QObject {
    Q_OBJECT
public:
    explicit QzAlertWindowBridge(std::function<void()> close) : close_(std::move(close)) {}
    Q_INVOKABLE void close() {
        if (close_) close_();
    }

private:
    std::function<void()> close_;
};

// The page's view: its context menu opens links and images in the user's browser, offers no
// downloads, and Reload only with a current history item.
class WZTVirtualAlertWebView final : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;
    std::function<void()> closed;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// Contract: see WZTVirtualAlertWindowController.h. Main thread.
class WZTWebVirtualAlertWindowController final : public WZTVirtualAlertWindowController,
                                                 public std::enable_shared_from_this<WZTWebVirtualAlertWindowController> {
public:
    WZTWebVirtualAlertWindowController();
    ~WZTWebVirtualAlertWindowController() override;
    void setTitle(const std::string& title) override;
    void loadAlertWithRequest(const WZTRoutingWebServiceRequest::VirtualRequest& request,
                              std::function<void(bool)> completionHandler) override;
    void cancelLoading() override;
    void close() override;
    void setWillClose(std::function<void()> willClose) override { willClose_ = std::move(willClose); }

    WZTVirtualAlertWebView* webView() const { return view_; }
    // The page as handed to the view: the close function appended to the last head.
    static std::string pageWithCloseFunction(const std::string& html);

private:
    void pageArrived(const std::string& html, const std::string& finalURL);

    QPointer<WZTVirtualAlertWebView> view_;
    QWebChannel* channel_ = nullptr;
    QzAlertWindowBridge* bridge_ = nullptr;
    std::shared_ptr<WZTRoutePost> connection_;
    std::function<void(bool)> completionHandler_;
    std::function<void()> willClose_;
    std::uint64_t load_ = 0;
    QMetaObject::Connection finished_;
};
