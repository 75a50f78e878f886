/*
 * Puts an event controller's view into a top-level window and tells the delegate when the user
 * closes it. Closing by program hides the window without that notice, and closedByProgram_ keeps
 * the two cases apart. The window belongs to the frame, while the view stays the controller's.
 */
#include "alerts/QzAlertFrame.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "event-store/QzEvent.h"

namespace {

// A top-level window that tells its owner when the user closes it.
class FrameWidget final : public QWidget {
public:
    explicit FrameWidget(std::function<void()> closed) : closed_(std::move(closed)) {}
    std::function<void()> closed_;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (closed_) closed_();
        event->accept();
    }
};

int cascadeStep = 0;

}  // namespace

// Frames are made through a shared_ptr because userClosed calls shared_from_this. No controller
// gives no frame.
std::shared_ptr<QzAlertFrame> QzAlertFrame::create(const QzEventControllerRef& controller) {
    if (!controller) return nullptr;
    return std::shared_ptr<QzAlertFrame>(new QzAlertFrame(controller));
}

QzAlertFrame::QzAlertFrame(QzEventControllerRef controller) : controller_(std::move(controller)) {
    auto* frame = new FrameWidget({});
    window_ = frame;
    auto event = controller_->representedObject();
    frame->setWindowTitle(event && event->source() ? QString::fromStdString(event->source()->alternateName()) : QString());
    auto* layout = new QVBoxLayout(frame);
    controller_->setupView();
    if (QWidget* view = controller_->view()) {
        view_ = view;
        layout->addWidget(view);
    }
    QSize min = controller_->minFrameSize();
    if (min.isValid()) frame->setMinimumSize(min);
    // Set last, so a close during construction reports nothing.
    frame->closed_ = [this] { userClosed(); };
}

QzAlertFrame::~QzAlertFrame() {
    if (window_) {
        // The callback holds a bare this, so it is cleared before the window is deleted.
        if (auto* frame = dynamic_cast<FrameWidget*>(window_.data())) frame->closed_ = nullptr;
        // The view is the controller's: give it back before the window goes.
        if (view_) view_->setParent(nullptr);
        delete window_.data();
    }
}

void QzAlertFrame::cascade() {
    if (!window_) return;
    // The step runs from 0 to 9 and is shared by all frames: the first window lands at 102, 82,
    // the tenth back at 80, 60.
    cascadeStep = (cascadeStep + 1) % 10;
    window_->move(80 + cascadeStep * 22, 60 + cascadeStep * 22);
}

void QzAlertFrame::showWindow() {
    if (!window_) return;
    // Showing the window again lets the next user close be reported.
    closedByProgram_ = false;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void QzAlertFrame::closeWindow() {
    closedByProgram_ = true;
    if (window_) window_->hide();
}

void QzAlertFrame::userClosed() {
    if (closedByProgram_) return;
    // Set before the delegate is called, so a close made from inside that call is not reported a
    // second time.
    closedByProgram_ = true;
    // The delegate may drop this frame; keep it alive for the call.
    auto self = shared_from_this();
    if (delegate_) delegate_->windowWillCloseForEvent(controller_);
}
