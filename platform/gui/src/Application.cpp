// The Qt application object and its servicing of the main run loop.
#include "platform/gui/Application.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QWidget>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

namespace platform::gui {

namespace {

Application* gInstance = nullptr;

bool applicationModalUp() {
    QWidget* top = QApplication::activeModalWidget();
    if (!top) return false;
    if (top->windowModality() == Qt::ApplicationModal) return true;
    // A sheet on top of an application-modal panel: the panel still rules.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->isVisible() && w->windowModality() == Qt::ApplicationModal) return true;
    }
    return false;
}

// Watches the events that change the modal or popup state.
class ModalWatcher final : public QObject {
public:
    explicit ModalWatcher(Application* app) : app_(app) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
            if (!checkPosted_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                checkPosted_ = true;
                QMetaObject::invokeMethod(this, [this] { recheck(); }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void recheck() {
        checkPosted_ = false;
        if (Application::currentMode() != app_->lastPassMode()) app_->serviceRunLoop();
    }

    Application* app_;
    bool checkPosted_ = false;
};

}  // namespace

struct Application::Impl {
    std::unique_ptr<QApplication> qt;
    std::shared_ptr<RunLoop> loop;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<ModalWatcher> watcher;
    std::shared_ptr<CustomSource> keeper;  // keeps both modes non-empty, so every pass drains the descriptor
    std::string lastMode;
    unsigned long long passes = 0;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    impl_->qt = std::make_unique<QApplication>(argc, argv);
    impl_->loop = RunLoop::main();
    // An empty mode returns before it drains the wake-up and timer descriptors, which
    // would leave the epoll descriptor readable and Qt calling back in a spin.
    impl_->keeper = CustomSource::create([] {});
    impl_->loop->addSource(impl_->keeper, kDefaultRunLoopMode);
    impl_->loop->addSource(impl_->keeper, kModalPanelRunLoopMode);
    impl_->watcher = std::make_unique<ModalWatcher>(this);
    impl_->qt->installEventFilter(impl_->watcher.get());
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->loop->epollFd(), QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->watcher.get(),
                     [this] { serviceRunLoop(); });
    gInstance = this;
    // Work queued before the Application existed goes out on the first turn of Qt's loop.
    QMetaObject::invokeMethod(impl_->watcher.get(), [this] { serviceRunLoop(); }, Qt::QueuedConnection);
}

Application::~Application() {
    gInstance = nullptr;
    impl_->notifier.reset();
    if (impl_->qt) impl_->qt->removeEventFilter(impl_->watcher.get());
    impl_->watcher.reset();
    impl_->keeper->invalidate();
    impl_->qt.reset();
}

Application* Application::instance() { return gInstance; }

QApplication* Application::qtApplication() const { return impl_->qt.get(); }

int Application::exec() { return QApplication::exec(); }

std::string Application::currentMode() {
    if (!qApp) return std::string(kDefaultRunLoopMode);
    if (QApplication::activePopupWidget() || applicationModalUp()) return std::string(kModalPanelRunLoopMode);
    return std::string(kDefaultRunLoopMode);
}

const std::string& Application::lastPassMode() const { return impl_->lastMode; }

unsigned long long Application::passCount() const { return impl_->passes; }

void Application::serviceRunLoop() {
    std::string mode = currentMode();
    impl_->lastMode = mode;
    ++impl_->passes;
    impl_->loop->runMode(mode, 0.0);
    // A nested pass of another mode may have armed the descriptor last.
    impl_->lastMode = mode;
}

}  // namespace platform::gui
