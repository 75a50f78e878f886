// labels: gui
// The virtual alert window on Qt WebEngine, pages served over HTTPS in this process: the close
// function, the bridge's one method, error pages, two loads in a row and a redirect.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>

#include <cstdlib>
#include <optional>

#include "WZTVirtualAlertWindowWeb.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "routing/WZTRoutingWebServiceRequest.h"
#include "testing/HttpsTestServer.h"

using platform::gui::testing::waitUntil;

namespace {

// The link's address is relative, so its resolved form shows which base URL the view was given.
// The single </head> is the spot where the close function goes in.
const char* kPage =
    "<html><head><title>Supplies</title></head><body style=\"font-family: sans-serif\">"
    "<h2>Black ink is low</h2><p>Order a cartridge for your QX90.</p>"
    "<a id=\"l\" href=\"next.html\">Order now</a> <img id=\"i\" src=\"ink.png\" width=\"10\" height=\"10\"></body></html>";

// Each test gets its own certificates and server. The server is built from pki and declared after
// it, so it is destroyed first.
class VirtualAlertWindow : public ::testing::Test {
protected:
    testing_https::TestPKI pki;
    std::unique_ptr<testing_https::HttpsServer> server;
    void SetUp() override {
        // An empty DISPLAY counts as none. A skip here keeps the test body from running, while
        // TearDown still runs.
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (Xvfb)";
        server = std::make_unique<testing_https::HttpsServer>(pki);
        ASSERT_TRUE(server->isRunning());
        // The settings outlive a single request, so the test's own CA goes in before the first
        // load. Without it the server's certificate has no root to be verified against.
        WZTRoutingWebServiceRequest::settings().caFile = pki.caFile();
    }
    // Back to defaults, so that the next test does not inherit a CA file belonging to this one's
    // pki.
    void TearDown() override { WZTRoutingWebServiceRequest::settings() = WZTRouteSettings{}; }
    // The body is a fixed marker, which lets a test check that the POST data reached the server
    // unchanged.
    WZTRoutingWebServiceRequest::VirtualRequest request(const std::string& path) {
        WZTRoutingWebServiceRequest::VirtualRequest r;
        r.url = "https://" + server->hostAndPort() + path;
        r.method = "POST";
        r.body = "<qzXdmShopForSupplies/>";
        return r;
    }
    // runJavaScript answers later through the event loop, so this spins until the callback has
    // filled the answer. The result comes back as text, and nullopt means that no answer came in
    // time.
    static std::optional<std::string> script(WZTWebVirtualAlertWindowController& w, const QString& code) {
        std::optional<std::string> answer;
        w.webView()->page()->runJavaScript(code, [&](const QVariant& v) { answer = v.toString().toStdString(); });
        waitUntil([&] { return answer.has_value(); }, 10);
        return answer;
    }
};

TEST_F(VirtualAlertWindow, ThePageClosesItsWindowOnlyThroughClose) {
    server->route("/page", 200, kPage);
    auto window = std::make_shared<WZTWebVirtualAlertWindowController>();
    // Counters instead of flags, so that a second load answer or a second close would show up in
    // the checks at the end.
    int calls = 0, closes = 0;
    bool loaded = false;
    window->setWillClose([&] { ++closes; });
    window->setTitle("QX90 (SN1)");
    window->loadAlertWithRequest(request("/page"), [&](bool ok) {
        ++calls;
        loaded = ok;
    });
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 30));
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(window->webView()->isVisible());
    EXPECT_EQ(server->received().at(0).body, "<qzXdmShopForSupplies/>");
    // The load's answer does not prove that the bridge object is already in the page, so poll for
    // it before calling it.
    waitUntil([&] { return script(*window, "typeof window.QzAlertWindow") == std::optional<std::string>("object"); }, 10);
    platform::gui::testing::spinFor(0.5);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window->webView(), "docs/images/virtual-alert.png"));
    // Only close() is ours to call.
    EXPECT_EQ(script(*window, "try { window.QzAlertWindow.deleteLater(); 'called' } catch (e) { 'refused' }"),
              std::optional<std::string>("refused"));
    // A missing member reads as "undefined" without throwing, so no try is needed here, unlike the
    // call above.
    EXPECT_EQ(script(*window, "typeof window.QzAlertWindow.setObjectName"), std::optional<std::string>("undefined"));
    // deleteLater acts when the event loop runs. Had the page reached it, this spin would let the
    // deletion happen before the visibility check.
    platform::gui::testing::spinFor(0.3);
    EXPECT_TRUE(window->webView()->isVisible());
    // closeHostWindow is the function put into the page's head. The trailing 'done' gives the
    // script a value to answer with.
    script(*window, "closeHostWindow(); 'done'");
    EXPECT_TRUE(waitUntil([&] { return !window->webView()->isVisible(); }, 10));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(VirtualAlertWindow, AnErrorPageGivesNo) {
    // The body is ordinary HTML, so the 500 status is what has to make the load answer no.
    server->route("/broken", 500, "<html><head></head><body>Internal error</body></html>");
    auto window = std::make_shared<WZTWebVirtualAlertWindowController>();
    // Empty means no answer yet, which a plain bool could not tell from an answer of no.
    std::optional<bool> loaded;
    window->loadAlertWithRequest(request("/broken"), [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }, 20));
    EXPECT_FALSE(*loaded);
    EXPECT_FALSE(window->webView()->isVisible());
}

TEST_F(VirtualAlertWindow, OfTwoLoadsOnlyTheSecondAnswers) {
    server->route("/page", 200, kPage);
    auto window = std::make_shared<WZTWebVirtualAlertWindowController>();
    int first = 0, second = 0;
    window->loadAlertWithRequest(request("/page"), [&](bool) { ++first; });
    // Started before the event loop has had a turn here, so the first load is still pending and
    // its callback has to be dropped.
    window->loadAlertWithRequest(request("/page"), [&](bool) { ++second; });
    ASSERT_TRUE(waitUntil([&] { return second > 0; }, 30));
    // Leaves time for a late answer from the first load, or a repeated one from the second, to be
    // counted.
    platform::gui::testing::spinFor(0.5);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(VirtualAlertWindow, RelativeLinksResolveAgainstTheFinalURL) {
    // The two paths differ in directory on purpose: next.html resolves to /next.html against
    // /start, but to /final/next.html against the redirect's target.
    server->route("/start", 302, "", "/final/page.html");
    server->route("/final/page.html", 200, kPage);
    auto window = std::make_shared<WZTWebVirtualAlertWindowController>();
    std::optional<bool> loaded;
    window->loadAlertWithRequest(request("/start"), [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }, 30));
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(script(*window, "document.getElementById('l').href"),
              std::optional<std::string>("https://" + server->hostAndPort() + "/final/next.html"));
}

TEST_F(VirtualAlertWindow, TheLinksMenuOpensInTheBrowserAndOffersNoDownload) {
    server->route("/page", 200, kPage);
    auto window = std::make_shared<WZTWebVirtualAlertWindowController>();
    std::optional<bool> loaded;
    window->loadAlertWithRequest(request("/page"), [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }, 30));
    ASSERT_TRUE(*loaded);
    platform::gui::testing::spinFor(0.5);
    // Picks a point 3 pixels inside the link's left edge and halfway down it. With left 8, top 70
    // and height 18 the answer is "11,79".
    auto rect = script(*window, "var r = document.getElementById('l').getBoundingClientRect();"
                                " Math.round(r.left + 3) + ',' + Math.round(r.top + r.height / 2)");
    ASSERT_TRUE(rect);
    const auto comma = rect->find(',');
    const QPoint at(std::stoi(rect->substr(0, comma)), std::stoi(rect->substr(comma + 1)));
    // Qt WebEngine handles input in a child widget, which is the view's focus proxy. A click sent
    // to the view itself would not reach the page.
    QWidget* target = window->webView()->focusProxy() ? window->webView()->focusProxy() : window->webView();
    QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, at);
    QMenu* menu = nullptr;
    // The menu opens some time after the click, once the page has reported what lies under the
    // pointer. The assignment inside the condition leaves the menu found in the variable.
    waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 10);
    ASSERT_TRUE(menu);
    QStringList names, texts;
    for (QAction* a : menu->actions()) {
        names << a->objectName();
        texts << a->text();
    }
    // The action is recognised by its object name, so its label may change freely. The labels are
    // printed to help when the check fails.
    EXPECT_TRUE(names.contains("OpenLinkInBrowser")) << texts.join('|').toStdString();
    for (const QString& t : texts) {
        EXPECT_FALSE(t.contains("Download", Qt::CaseInsensitive)) << t.toStdString();
        EXPECT_FALSE(t.contains("New Window", Qt::CaseInsensitive)) << t.toStdString();
    }
    // Reload only with a current history item.
    EXPECT_EQ(menu->actions().contains(window->webView()->pageAction(QWebEnginePage::Reload)),
              window->webView()->page()->history()->currentItem().isValid());
    menu->close();
}

// Works on strings alone, so it needs neither the fixture's server nor a display.
TEST(VirtualAlertPage, TheCloseFunctionGoesIntoTheLastHead) {
    std::string page = WZTWebVirtualAlertWindowController::pageWithCloseFunction(kPage);
    // The exact text is compared, spaces included, so a change to the injected function has to be
    // made here too.
    const std::string fn = "function closeHostWindow() {window.QzAlertWindow.close();}";
    EXPECT_NE(page.find("<script>" + fn + "</script></head>"), std::string::npos) << page;
    // Without a </head> there is no place for the script, and the page must come back without the
    // function.
    std::string headless = WZTWebVirtualAlertWindowController::pageWithCloseFunction("<p>no head</p>");
    EXPECT_EQ(headless.find("closeHostWindow"), std::string::npos) << headless;
    EXPECT_EQ(WZTWebVirtualAlertWindowController::pageWithCloseFunction(""), "");
}

}  // namespace
