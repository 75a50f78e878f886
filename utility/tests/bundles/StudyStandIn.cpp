// The stand-in study plug-in: a principal class adopting KVRTaskController whose validation
// and run follow the test's script (StudyStandIn.h).
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "StudyStandIn.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace {

// One script per loaded bundle, made on first use. Studies and validations share it, so its
// counters run on across instances until reset().
StudyStandInScript& script() {
    static StudyStandInScript s;
    return s;
}

// One validation: answers once, from a main-loop timer (or at once).
class StandInValidation final : public KVRTaskApplicabilityValidation,
                                public std::enable_shared_from_this<StandInValidation> {
public:
    KVRTaskController::ValidationHandler handler;
    std::shared_ptr<KVRTaskController> task;
    std::shared_ptr<platform::Timer> timer;

    // The handler is moved out and cleared before the call, so a cancel or second answer from
    // inside it finds nothing to call. A moved-from std::function has no specified content, hence
    // the explicit nullptr.
    void answer() {
        if (!handler) return;
        auto h = std::move(handler);
        handler = nullptr;
        ++script().answers;
        // The code is read now, not when the validation started, so a test may change it during
        // the delay: 0 hands over task, 5 gives no task and an error with code 5.
        if (script().errorCode == 0) h(task, platform::Error());
        else h(nullptr, platform::Error(std::string(kKVRErrorDomain), script().errorCode));
    }
    // Counts even after the answer is out. The timer is stopped first; then a handler still
    // waiting is called with error 2 or dropped without a call.
    void cancelTaskApplicabilityValidation() override {
        ++script().cancellations;
        if (timer) timer->invalidate();
        if (script().completesOnCancel && handler) {
            auto h = std::move(handler);
            handler = nullptr;
            ++script().answers;
            h(nullptr, platform::Error(std::string(kKVRErrorDomain), 2));
        }
        handler = nullptr;
    }
};

class StandInStudy final : public KVRTaskController {
public:
    std::shared_ptr<KVRTaskApplicabilityValidation> startValidatingTaskApplicabilityForDeviceURIs(
        const std::vector<std::string>& uris, KVRTaskHost* host, unsigned long long, unsigned long long,
        ProgressHandler progressHandler, ValidationHandler completionHandler) override {
        StudyStandInScript& s = script();
        // An empty handler marks a validation as answered or cancelled. Such entries stay in
        // pending_ until the next validation starts.
        std::erase_if(pending_, [](const auto& v) { return !v->handler; });
        ++s.validations;
        s.validatedURIs.push_back(uris);
        // Kept in the script because the study handed over on success is another instance, whose
        // start reads the postal code through it. It is not owned, so it must still be alive then.
        s.host = host;
        auto validation = std::make_shared<StandInValidation>();
        validation->handler = std::move(completionHandler);
        validation->task = std::make_shared<StandInStudy>();
        for (const auto& title : s.progressTitles)
            if (progressHandler) progressHandler(-1.0, title);
        // Here the handler runs before the caller has the returned object. A delay of 0 still goes
        // through the timer and answers after this call.
        if (s.delay < 0) {
            validation->answer();
            return validation;
        }
        // The validation owns the timer, whose callback would close an ownership cycle if it held
        // a strong pointer back.
        std::weak_ptr<StandInValidation> weak = validation;
        validation->timer = platform::Timer::createWithDelay(platform::secondsToDuration(s.delay), false,
                                                             [weak](platform::Timer&) {
                                                                 if (auto v = weak.lock()) v->answer();
                                                             });
        platform::RunLoop::main()->addTimer(validation->timer, platform::kDefaultRunLoopMode);
        // The validation lives until it answered or was cancelled, as a real one does.
        pending_.push_back(validation);
        return validation;
    }

    void startTaskWithViewHost(KVRTaskViewHost* host, EndHandler completionHandler) override {
        StudyStandInScript& s = script();
        ++s.starts;
        s.viewHost = host;
        s.end = std::move(completionHandler);
        s.postalCodeAtStart = s.host ? s.host->attributeForName(kKVRHostPostalCode) : platform::Value();
        if (!s.showsView || !host) return;
        // The QPointer turns null when the widget is deleted, so a later start builds a new view
        // instead of using a dangling pointer.
        if (!view_) {
            view_ = new QWidget;
            view_->setObjectName("StudyStandInView");
            view_->setMinimumSize(520, 320);
            auto* layout = new QVBoxLayout(view_);
            auto* heading = new QLabel("<h2>Help improve the QX90 software</h2>", view_);
            layout->addWidget(heading);
            auto* text = new QLabel("The study looks at how your printers are used: which tasks you open, how "
                                    "often you print and which supplies run out first. Nothing you print is "
                                    "collected.", view_);
            text->setWordWrap(true);
            layout->addWidget(text);
            layout->addStretch(1);
        }
        host->transitionToView(view_, "ignored title");
    }

    std::string taskName() override { return script().taskName; }

private:
    static inline std::vector<std::shared_ptr<StandInValidation>> pending_;
    QPointer<QWidget> view_;  // the host's window owns it once shown
};

}  // namespace

// Unmangled and exported, so it can be found by name even in a bundle built with hidden
// visibility.
extern "C" __attribute__((visibility("default"))) StudyStandInScript* KVRStudyStandInScript() { return &script(); }

static const ::platform::ClassRegistration studyRegistration{::platform::ClassDescription{
    "StandInStudy", "", {"KVRTaskController"},
    [] { return std::static_pointer_cast<::platform::Object>(std::make_shared<StandInStudy>()); }}};
