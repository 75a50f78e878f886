/*
 * Fetches a virtual alert page with a WZTRoutePost and shows it in a web view once it has loaded.
 * loadAlertWithRequest starts the post, pageArrived gives its body to the view, and the view's
 * loadFinished signal shows the window and answers the completion handler. load_ ties these steps
 * together: the callbacks keep the number they were started under and give up once cancelLoading
 * has raised it. Closing runs from the page's close() through a DOM event, the web channel and the
 * bridge to the view's close event and the willClose callback.
 */
#include "WZTVirtualAlertWindowWeb.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/xpath.h>

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "alerts-common/QzUtilities.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Workspace.h"
#include "routing/WZTRoutePost.h"

namespace {

// Runs as a script of the page itself, so the QzAlertWindow it names is the frozen object from
// pageObjectScript, not the channel's object.
constexpr const char* kCloseFunction = "function closeHostWindow() {window.QzAlertWindow.close();}";

// Falls back to the key itself when the main bundle can't be opened, so a window title or menu
// entry still has some text.
std::string localized(const char* key) {
    if (auto bundle = platform::Bundle::open(QzUtilities::mainBundlePath()))
        return bundle->localizedString(key, "Localizable", {QzUtilities::languageCode()});
    return key;
}

// The channel lives in a world of its own, out of the page's reach (a channel object also
// offers QObject's slots, deleteLater among them). The page gets a frozen object whose one
// method asks for the close through a DOM event, which the channel's world passes on.
constexpr const char* kCloseEvent = "qzalertwindowclose";

// The library text has to come first, because it defines the QWebChannel constructor that the
// appended code calls.
QString channelScript() {
    QFile api(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (api.open(QIODevice::ReadOnly)) source = QString::fromUtf8(api.readAll());
    return source + QStringLiteral(
                        "\nnew QWebChannel(qt.webChannelTransport, function(channel) {"
                        " document.addEventListener('%1', function() { channel.objects.QzAlertWindow.close(); }); });\n")
                        .arg(QLatin1String(kCloseEvent));
}

// Script worlds share the document but not their globals, which is why an event on document
// reaches the channel's listener while the channel object stays invisible to the page. Both
// scripts take the event name from kCloseEvent and must go on doing so.
QString pageObjectScript() {
    return QStringLiteral(
               "Object.defineProperty(window, 'QzAlertWindow', {value: Object.freeze({close: function() {"
               " document.dispatchEvent(new CustomEvent('%1')); }}), writable: false, configurable: false});")
        .arg(QLatin1String(kCloseEvent));
}

}  // namespace

// Builds a menu of its own from the standard one: the unwanted actions are left out, the rest are
// added in their order, and the browser entries go on top. The new menu deletes itself when it
// closes.
void WZTVirtualAlertWebView::contextMenuEvent(QContextMenuEvent* event) {
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    QMenu* standard = createStandardContextMenu();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool hasHistory = page()->history()->currentItem().isValid();
    // Without a request both addresses stay invalid, which also keeps the two browser entries
    // below out of the menu.
    const QUrl link = request ? request->linkUrl() : QUrl();
    const QUrl media = request ? request->mediaUrl() : QUrl();
    const bool image = request && request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage;
    auto openInBrowser = [](const QUrl& url) {
        // Only web pages go to the browser.
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            platform::system::Workspace::openURL(url.toString().toStdString());
    };
    for (QAction* a : standard->actions()) {
        // pageAction returns the page's single action object for each kind, so comparing pointers
        // is enough to recognise an entry, whatever its text or language.
        if (a == pageAction(QWebEnginePage::OpenLinkInNewWindow) || a == pageAction(QWebEnginePage::OpenLinkInNewTab) ||
            a == pageAction(QWebEnginePage::OpenLinkInNewBackgroundTab) || a == pageAction(QWebEnginePage::DownloadLinkToDisk) ||
            a == pageAction(QWebEnginePage::DownloadImageToDisk) || a == pageAction(QWebEnginePage::DownloadMediaToDisk) ||
            a == pageAction(QWebEnginePage::SavePage) || a == pageAction(QWebEnginePage::ViewSource) ||
            a == pageAction(QWebEnginePage::InspectElement))
            continue;
        if (a == pageAction(QWebEnginePage::Reload) && !hasHistory) continue;
        menu->addAction(a);
    }
    if (link.isValid()) {
        QAction* open = new QAction(QString::fromStdString(localized("OpenLinkInBrowser")), menu);
        open->setObjectName(QStringLiteral("OpenLinkInBrowser"));
        QObject::connect(open, &QAction::triggered, menu, [openInBrowser, link] { openInBrowser(link); });
        // value(0) is null for an empty menu, and insertAction then appends. The image entry is
        // inserted the same way later, so on a linked image it ends up above the link entry.
        menu->insertAction(menu->actions().value(0), open);
    }
    if (image && media.isValid()) {
        QAction* open = new QAction(QString::fromStdString(localized("OpenImageInBrowser")), menu);
        open->setObjectName(QStringLiteral("OpenImageInBrowser"));
        QObject::connect(open, &QAction::triggered, menu, [openInBrowser, media] { openInBrowser(media); });
        menu->insertAction(menu->actions().value(0), open);
    }
    // The caller owns the menu that createStandardContextMenu returns. The page actions shown in
    // the new menu belong to the page, so they survive this.
    standard->deleteLater();
    menu->popup(event->globalPos());
}

void WZTVirtualAlertWebView::closeEvent(QCloseEvent* event) {
    QWebEngineView::closeEvent(event);
    // Calls a copy, so that replacing closed from inside the callback doesn't destroy the function
    // while it runs.
    if (auto c = closed) c();
}

WZTWebVirtualAlertWindowController::WZTWebVirtualAlertWindowController() {
    // The view has no parent, so the destructor deletes it. view_ is a QPointer and turns null if
    // something else deletes the view earlier, hence the tests of view_ elsewhere.
    view_ = new WZTVirtualAlertWebView;
    view_->resize(800, 600);
    view_->setWindowTitle(QString::fromStdString(localized("VirtualAlertWindowTitle")));
    QWebEngineSettings* s = view_->page()->settings();
    // The page is the service's: no local files, no plug-ins, no windows of its own.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // The signal belongs to the profile, so it also reports downloads of other pages that share
    // it. With view_ as the context, the connection ends with the view.
    QObject::connect(view_->page()->profile(), &QWebEngineProfile::downloadRequested, view_,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    // The lambda holds a plain this. That works because the bridge becomes a child of the view,
    // which the destructor deletes before the controller's members go.
    bridge_ = new QzAlertWindowBridge([this] { close(); });
    bridge_->setParent(view_);
    channel_ = new QWebChannel(view_);
    channel_->registerObject(QStringLiteral("QzAlertWindow"), bridge_);
    // This world must be the one the channel script is injected into, since qt.webChannelTransport
    // exists only there.
    view_->page()->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    QWebEngineScript channel;
    channel.setName(QStringLiteral("QzAlertWindowChannel"));
    // DocumentCreation runs the script before the page's own ones. Both scripts have to be in the
    // collection before a page is loaded, so they are added here and not per load.
    channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channel.setWorldId(QWebEngineScript::ApplicationWorld);
    channel.setSourceCode(channelScript());
    view_->page()->scripts().insert(channel);
    QWebEngineScript object;
    object.setName(QStringLiteral("QzAlertWindow"));
    object.setInjectionPoint(QWebEngineScript::DocumentCreation);
    object.setWorldId(QWebEngineScript::MainWorld);
    object.setSourceCode(pageObjectScript());
    view_->page()->scripts().insert(object);
    // willClose_ is looked up at the time of closing, so setWillClose may be called or changed
    // after construction.
    view_->closed = [this] {
        if (auto c = willClose_) c();
    };
}

WZTWebVirtualAlertWindowController::~WZTWebVirtualAlertWindowController() {
    cancelLoading();
    if (view_) {
        // The function reaches into this controller, so it is cleared before the view is torn
        // down.
        view_->closed = nullptr;
        delete view_.data();
    }
}

void WZTWebVirtualAlertWindowController::setTitle(const std::string& title) {
    if (view_) view_->setWindowTitle(QString::fromStdString(title));
}

// Drops the current load without calling its handler, so a cancelled load gets no answer. load_ is
// raised first: if load 1 is running it becomes 2, and a callback that kept 1 returns early, even
// if it is already queued. Calling this with no load running does no harm beyond using up a
// number.
void WZTWebVirtualAlertWindowController::cancelLoading() {
    ++load_;
    completionHandler_ = nullptr;
    if (connection_) connection_->cancel();
    connection_.reset();
    if (finished_) QObject::disconnect(finished_);
}

void WZTWebVirtualAlertWindowController::close() {
    if (view_) view_->close();
}

void WZTWebVirtualAlertWindowController::loadAlertWithRequest(const WZTRoutingWebServiceRequest::VirtualRequest& request,
                                                              std::function<void(bool)> completionHandler) {
    // The number is read after the cancel, so the new callbacks carry the raised value and those
    // of the previous load no longer match.
    cancelLoading();
    const std::uint64_t load = load_;
    // Weak, so that a pending post or queued call doesn't keep the controller alive.
    std::weak_ptr<WZTWebVirtualAlertWindowController> weak = weak_from_this();
    auto post = WZTRoutePost::create(request.url, request.body, request.contentType,
                                     WZTRoutingWebServiceRequest::settings().caFile, request.method, true);
    const bool started = post && post->start(
        [weak, load](long status) {
            // An error page would stand in for the alert: anything but 2xx is a failure.
            if (status >= 200 && status < 300) return true;
            // The failure is answered on a later turn and not from inside the post's callback. A
            // cancel or a new load can come in between, so load_ is compared there and not here.
            platform::RunLoop::main()->performInModes(
                [weak, load] {
                    auto me = weak.lock();
                    if (!me || me->load_ != load) return;
                    me->connection_.reset();
                    // The exchange empties the member before the call, so the handler runs at most
                    // once and may itself start another load without having its new handler wiped.
                    if (auto h = std::exchange(me->completionHandler_, nullptr)) h(false);
                },
                {std::string(platform::kCommonRunLoopModes)});
            return false;
        },
        [weak, load](const WZTRoutePost::Result& result) {
            auto me = weak.lock();
            if (!me || me->load_ != load) return;
            me->connection_.reset();
            if (!result.error.empty() || result.status < 200 || result.status >= 300) {
                if (auto h = std::exchange(me->completionHandler_, nullptr)) h(false);
                return;
            }
            me->pageArrived(result.body, result.finalURL);
        });
    // Here the handler is called before loadAlertWithRequest returns, unlike the other failures.
    // connection_ stays empty, as cancelLoading left it.
    if (!started) {
        if (completionHandler) completionHandler(false);
        return;
    }
    connection_ = post;
    completionHandler_ = std::move(completionHandler);
}

// Parses the page in recovery mode, so broken markup still gives a tree, and writes the tree out
// again. Empty or unparsable input gives an empty string. If the tree has no head, the page comes
// back without the close function.
std::string WZTWebVirtualAlertWindowController::pageWithCloseFunction(const std::string& html) {
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    htmlDocPtr doc = html.empty() ? nullptr
                                  : htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html", "UTF-8", options);
    if (!doc) return {};
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr heads = ctx ? xmlXPathEvalExpression(BAD_CAST "//html/head", ctx) : nullptr;
    if (heads && heads->nodesetval && heads->nodesetval->nodeNr > 0) {
        xmlNodePtr head = heads->nodesetval->nodeTab[heads->nodesetval->nodeNr - 1];
        xmlNodePtr script = xmlNewNode(nullptr, BAD_CAST "script");
        xmlNodeAddContent(script, BAD_CAST kCloseFunction);
        // The tree takes over the script node, which is then freed with the document.
        xmlAddChild(head, script);
    }
    // The node set points into the document, so the document is freed last, after its text has
    // been copied out.
    if (heads) xmlXPathFreeObject(heads);
    if (ctx) xmlXPathFreeContext(ctx);
    xmlChar* out = nullptr;
    int size = 0;
    htmlDocDumpMemoryFormat(doc, &out, &size, 0);
    std::string text = out ? std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size)) : std::string();
    xmlFree(out);
    xmlFreeDoc(doc);
    return text;
}

void WZTWebVirtualAlertWindowController::pageArrived(const std::string& html, const std::string& finalURL) {
    if (!view_) {
        if (auto h = std::exchange(completionHandler_, nullptr)) h(false);
        return;
    }
    const std::uint64_t load = load_;
    std::weak_ptr<WZTWebVirtualAlertWindowController> weak = weak_from_this();
    // Connected before setHtml, so the signal of this load can't be missed.
    finished_ = QObject::connect(view_, &QWebEngineView::loadFinished, view_, [weak, load](bool) {
        auto me = weak.lock();
        if (!me || me->load_ != load) return;
        // The view emits loadFinished again for later loads, such as a Reload from the context
        // menu. Those must not raise the window again.
        QObject::disconnect(me->finished_);
        me->view_->show();
        me->view_->raise();
        if (auto h = std::exchange(me->completionHandler_, nullptr)) h(true);
    });
    // The address serves as the base for relative ones: in a page from /a/b.html, c.png is fetched
    // from /a/c.png.
    view_->setHtml(QString::fromStdString(pageWithCloseFunction(html)), QUrl(QString::fromStdString(finalURL)));
}

std::shared_ptr<WZTVirtualAlertWindowController> WZTVirtualAlertWindowController::create() {
    // Shared ownership is required, since weak_from_this gives an empty pointer otherwise and the
    // callbacks would all give up.
    return std::make_shared<WZTWebVirtualAlertWindowController>();
}
