/*
 * Carries the application from launch to exit and leads the closing of the last window, Qt's Quit
 * event, SIGTERM and SIGINT into terminate(). That asks applicationShouldTerminate: Now finishes
 * at once, Later waits for replyToApplicationShouldTerminate, and Cancel lets the program run on.
 * finish() calls applicationWillTerminate and leaves the event loop.
 */
#include "common-lib/WZTApplication.h"

#include <csignal>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/gui/Application.h"

namespace {
WZTApplication* gShared = nullptr;
}

// Turns Qt's own quit requests (the platform's quit, QApplication::quit through a Quit
// event) into the termination path.
class WZTApplication::QuitFilter final : public QObject {
public:
    explicit QuitFilter(WZTApplication& owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // After finish() the Quit event passes through, so Qt can complete its own quit.
        if (watched == qApp && event->type() == QEvent::Quit && !owner_.terminated_) {
            owner_.terminate();
            return true;
        }
        return false;
    }

private:
    WZTApplication& owner_;
};

WZTApplication::WZTApplication(platform::gui::Application& host) : host_(host) {
    gShared = this;
    QApplication* app = host_.qtApplication();
    // Qt would otherwise quit by itself here, before applicationShouldTerminate could say no.
    app->setQuitOnLastWindowClosed(false);
    lastWindowClosed_ = QObject::connect(app, &QGuiApplication::lastWindowClosed, app, [this] { terminate(); });
    quitFilter_ = std::make_unique<QuitFilter>(*this);
    app->installEventFilter(quitFilter_.get());
    for (int signo : {SIGTERM, SIGINT}) {
        auto source = platform::SignalSource::create(signo, [this](int, int) { terminate(); });
        if (!source) continue;
        auto loop = platform::RunLoop::main();
        loop->addSource(source, platform::kDefaultRunLoopMode);
        // Added to both modes, so that a signal is also served while a modal panel runs the loop.
        loop->addSource(source, platform::kModalPanelRunLoopMode);
        signals_.push_back(std::move(source));
    }
}

WZTApplication::~WZTApplication() {
    QObject::disconnect(lastWindowClosed_);
    for (auto& source : signals_) source->invalidate();
    if (QApplication* app = host_.qtApplication()) app->removeEventFilter(quitFilter_.get());
    if (gShared == this) gShared = nullptr;
}

WZTApplication* WZTApplication::sharedApplication() { return gShared; }

bool WZTApplication::applicationOpenFile(const std::string&) { return false; }

std::shared_ptr<WZTAssistantController> WZTApplication::assistantController() const { return nullptr; }

void WZTApplication::finishLaunching(const std::vector<std::string>& filesToOpen) {
    applicationWillFinishLaunching();
    for (const std::string& file : filesToOpen) applicationOpenFile(file);
    applicationDidFinishLaunching();
}

int WZTApplication::run(const std::vector<std::string>& filesToOpen) {
    finishLaunching(filesToOpen);
    // A terminate() during launch has already called exit(0), which has no effect before the loop
    // runs; exec() would then start a loop nobody ends.
    if (terminated_) return 0;
    return host_.exec();
}

void WZTApplication::terminate() {
    // While a Later answer is open, further requests are ignored and the question is not asked
    // twice.
    if (terminated_ || pending_) return;
    switch (applicationShouldTerminate()) {
    case WZTTerminateReply::Now:
        finish();
        break;
    case WZTTerminateReply::Later:
        pending_ = true;
        break;
    case WZTTerminateReply::Cancel:
        break;
    }
}

void WZTApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!pending_) return;
    pending_ = false;
    if (shouldTerminate) finish();
}

void WZTApplication::finish() {
    if (terminated_) return;
    // Set before the callback, so a terminate() from inside applicationWillTerminate returns at
    // once.
    terminated_ = true;
    applicationWillTerminate();
    QCoreApplication::exit(0);
}
