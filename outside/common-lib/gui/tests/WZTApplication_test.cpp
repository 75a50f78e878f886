// labels: gui
// The application delegate: launch order, and every way of quitting (SIGTERM, the last
// window closing, Qt's quit) through one termination path with now, cancel and later.
#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "common-lib/WZTApplication.h"
#include "platform/gui/Application.h"
#include "platform/gui/testing/EventWait.h"

namespace {

// Notes each callback in the order it arrives and answers the termination question with whatever
// the test put in reply, so a test can compare the whole sequence of calls.
class Delegate final : public WZTApplication {
public:
    using WZTApplication::WZTApplication;
    void applicationWillFinishLaunching() override { calls.push_back("willFinish"); }
    void applicationDidFinishLaunching() override { calls.push_back("didFinish"); }
    bool applicationOpenFile(const std::string& path) override {
        calls.push_back("open " + path);
        return true;
    }
    WZTTerminateReply applicationShouldTerminate() override {
        calls.push_back("shouldTerminate");
        return reply;
    }
    void applicationWillTerminate() override { calls.push_back("willTerminate"); }
    WZTTerminateReply reply = WZTTerminateReply::Now;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(WZTApplication, SharedApplicationIsTheDelegateWhileItLives) {
    EXPECT_EQ(WZTApplication::sharedApplication(), nullptr);
    {
        Delegate delegate(*platform::gui::Application::instance());
        EXPECT_EQ(WZTApplication::sharedApplication(), &delegate);
        delegate.finishLaunching({"/tmp/a file.vystore"});
        // The file is opened between the two launch callbacks, and its path arrives in one piece
        // despite the space.
        EXPECT_EQ(delegate.calls, (Calls{"willFinish", "open /tmp/a file.vystore", "didFinish"}));
        EXPECT_FALSE(delegate.assistantController());
    }
    EXPECT_EQ(WZTApplication::sharedApplication(), nullptr);
}

TEST(WZTApplication, EveryQuitGoesThroughTheTerminationPath) {
    struct Case {
        const char* how;
        std::function<void()> quit;
    };
    // The "last window" case captures this pointer by reference, so it closes whichever window the
    // current round has made.
    QWidget* window = nullptr;
    const Case cases[] = {
        {"SIGTERM", [] { ::raise(SIGTERM); }},
        {"last window", [&] { window->close(); }},
        {"Qt quit", [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        for (WZTTerminateReply reply : {WZTTerminateReply::Cancel, WZTTerminateReply::Now}) {
            // The window goes after the delegate: a window closing while the delegate lives counts.
            QWidget w;
            window = &w;
            Delegate delegate(*platform::gui::Application::instance());
            delegate.reply = reply;
            w.show();
            int exitCode = -1;
            // Posted to the event loop because a quit can only end exec() once exec() is running.
            QTimer::singleShot(0, [&] { c.quit(); });
            // Cancel keeps running: the loop is ended by hand after a while.
            QTimer::singleShot(500, [&] {
                if (!delegate.hasTerminated()) QCoreApplication::exit(7);
            });
            exitCode = QApplication::exec();
            if (reply == WZTTerminateReply::Now) {
                EXPECT_EQ(exitCode, 0);
                // One question and then one farewell: a quit that went down the path twice would
                // list shouldTerminate a second time.
                EXPECT_EQ(delegate.calls, (Calls{"shouldTerminate", "willTerminate"}));
            } else {
                // 7 is given only by the fallback timer, so the refused quit did not end the loop
                // itself.
                EXPECT_EQ(exitCode, 7);
                EXPECT_EQ(delegate.calls, Calls{"shouldTerminate"});
            }
        }
    }
}

TEST(WZTApplication, LaterWaitsForTheReply) {
    for (bool answer : {false, true}) {
        Delegate delegate(*platform::gui::Application::instance());
        delegate.reply = WZTTerminateReply::Later;
        // Later leaves the question open: terminate() returns with the delegate neither terminated
        // nor refused, and the reply decides.
        delegate.terminate();
        EXPECT_TRUE(delegate.isTerminationPending());
        delegate.terminate();  // ignored while pending
        EXPECT_EQ(delegate.calls, Calls{"shouldTerminate"});
        // Answered from inside the loop, so that a yes has a running exec() to end with code 0.
        QTimer::singleShot(0, [&] { delegate.replyToApplicationShouldTerminate(answer); });
        QTimer::singleShot(300, [&] {
            if (!delegate.hasTerminated()) QCoreApplication::exit(7);
        });
        const int exitCode = QApplication::exec();
        // Either answer closes the question; only a yes also terminates.
        EXPECT_FALSE(delegate.isTerminationPending());
        EXPECT_EQ(delegate.hasTerminated(), answer);
        EXPECT_EQ(exitCode, answer ? 0 : 7);
        delegate.replyToApplicationShouldTerminate(true);  // no question pending: nothing
        // After a yes the list holds shouldTerminate and willTerminate, so 2; after a no just the
        // question, so 1. The late reply above adds nothing to either.
        EXPECT_EQ(delegate.calls.size(), answer ? 2u : 1u);
    }
}
