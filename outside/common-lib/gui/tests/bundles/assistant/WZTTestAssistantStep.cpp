// A set-up assistant step for the tests, built once per bundle with its own name. It tells
// what the assistant sends it through the default notification centre and takes its
// answers from the launch options, so the test drives it without linking its code.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTTaskController.h"
#include "platform/foundation/NotificationCenter.h"

#ifndef TEST_STEP_NAME
#error TEST_STEP_NAME names the step
#endif
// Pasting with ## takes its argument as written, so STEP_CLASS first expands TEST_STEP_NAME and
// then hands the result here. With TEST_STEP_NAME set to Resizable the class is
// WZTTestAssistantStep_Resizable; a direct paste would end in _TEST_STEP_NAME in every bundle.
#define STEP_CLASS_(name) WZTTestAssistantStep_##name
#define STEP_CLASS(name) STEP_CLASS_(name)
// The same two stages for the text: STR(TEST_STEP_NAME) gives "Resizable", while STR_ alone would
// give "TEST_STEP_NAME".
#define STR_(x) #x
#define STR(x) STR_(x)

namespace {

constexpr const char* kStepName = STR(TEST_STEP_NAME);

// An absent key reads as an empty string, so a caller that must tell absent from empty asks
// contains() first.
std::string field(const platform::Dictionary& info, std::string_view key) {
    const auto* value = info.find(key);
    return value ? value->stringOr() : std::string();
}

// Launch option keys the tests use.
bool listed(const std::shared_ptr<WZTAssistantController>& assistant, std::string_view key, const std::string& name) {
    // A step without an assistant is in no list, so isBusy() can be asked before the step has
    // joined one.
    if (!assistant) return false;
    const auto* value = assistant->launchOptions().find(key);
    const auto* array = value ? value->array() : nullptr;
    if (!array) return false;
    for (const auto& item : *array)
        if (item.stringOr() == name) return true;
    return false;
}

// Left open for derivation: the registered class inherits all of it, and a group step also makes
// plain Step objects as its subtasks.
class Step : public WZTTaskController {
public:
    explicit Step(std::string name = kStepName) : name_(std::move(name)) {}

    std::string taskName() const override { return name_; }
    std::string taskTOCTitle() const override { return name_; }
    std::string applicabilityProgressTitle() override { return "Checking " + name_; }
    bool canResize() override { return name_ == "Resizable"; }

    bool isBusy() override { return listed(assistantController(), "TestBusySteps", name_); }

    // The first list that holds the name decides. A step in both TestSearchSteps and
    // TestInapplicableSteps answers unsupported mode in mode 3 and TestNotForThisDevice in any
    // other. All answers but the slow one are given before this call returns.
    void getApplicabilityForAssistantController(const std::shared_ptr<WZTAssistantController>& assistant,
                                                std::function<void(double)>, ApplicabilityReplyHandler reply) override {
        tell("applicability");
        if (listed(assistant, "TestSearchSteps", name_) &&
            (!assistant || assistant->assistantMode() == 3)) {
            reply(std::string(kWZTTaskInapplicabilityReasonUnsupportedMode));
        } else if (listed(assistant, "TestInapplicableSteps", name_)) {
            reply(std::string("TestNotForThisDevice"));
        } else if (listed(assistant, "TestSlowSteps", name_)) {
            // The test answers later by posting "WZTTestStepReply" with this step's name.
            pending_ = std::move(reply);
            // The handler keeps a bare this, so the registration must not outlive the step.
            observer_ = platform::NotificationCenter::defaultCenter().addObserver(
                "WZTTestStepReply", nullptr, [this](const platform::Notification& n) {
                    // Every waiting slow step hears the same notice, so each picks out its own
                    // name. Without a pending handler, after a cancel or an earlier answer, the
                    // notice is ignored.
                    if (field(n.userInfo, "step") != name_ || !pending_) return;
                    // The handler is taken out before it is called: a second notice then finds
                    // nothing to answer, and a new request made from inside the handler is not
                    // wiped afterwards.
                    auto handler = std::move(pending_);
                    pending_ = nullptr;
                    // The presence of the key decides, not its text: an empty reason is still
                    // passed on as a reason.
                    if (n.userInfo.contains("reason")) handler(field(n.userInfo, "reason"));
                    else handler(std::nullopt);
                });
        } else {
            reply(std::nullopt);
        }
    }
    // Drops the handler without calling it. The observer may stay registered, since its check of
    // pending_ turns a late answer away.
    void cancelApplicabilityRequest() override {
        tell("cancelApplicability");
        pending_ = nullptr;
    }
    // The event goes out before the base class runs, so the test sees "join" ahead of anything the
    // completion handler causes.
    void joinAssistantWithController(const std::shared_ptr<WZTAssistantController>& assistant,
                                     CompletionHandler done) override {
        tell("join");
        WZTTaskController::joinAssistantWithController(assistant, std::move(done));
    }
    void leaveAssistant() override {
        tell("leave");
        WZTTaskController::leaveAssistant();
    }
    // A listed step G yields G.1, G.2 and G.3. Names are compared whole, so the options can
    // address one subtask alone, and a subtask is not itself a group unless its own full name is
    // listed.
    std::vector<std::shared_ptr<WZTTaskController>> allSubtaskControllersForAssistantWithController(
        const std::shared_ptr<WZTAssistantController>& assistant) override {
        if (!listed(assistant, "TestGroupSteps", name_)) return WZTTaskController::allSubtaskControllersForAssistantWithController(assistant);
        std::vector<std::shared_ptr<WZTTaskController>> subtasks;
        for (int i = 1; i <= 3; ++i) {
            auto sub = std::make_shared<Step>(name_ + "." + std::to_string(i));
            sub->initWithPrinterConnection(printerConnection());
            subtasks.push_back(sub);
        }
        return subtasks;
    }
    void taskDidProgressSubtaskControllersInitializationWithTitle(const std::string& title) override {
        tell("subtaskProgress", title);
    }
    void taskDidCompleteSubtaskControllersInitialization() override { tell("subtaskComplete"); }
    void taskWillBecameActive() override { tell("willBecomeActive"); }
    void taskDidBecameActive() override { tell("didBecomeActive"); }
    // The action is read at the moment of resigning and sent as decimal text; the detail is empty
    // when there is no assistant.
    void taskWillResignActive() override {
        const auto assistant = assistantController();
        tell("willResignActive", assistant ? std::to_string(assistant->lastAssistantAction()) : "");
    }
    // Built on the first call and kept, so later calls return the same widget. The labels are
    // children of the view and go with it.
    QWidget* taskView() override {
        if (!view_) {
            view_ = new QWidget;
            auto* layout = new QVBoxLayout(view_);
            auto* title = new QLabel(QString::fromStdString(name_), view_);
            QFont font = title->font();
            font.setPointSize(font.pointSize() + 4);
            font.setBold(true);
            title->setFont(font);
            layout->addWidget(title);
            auto* text = new QLabel(QStringLiteral("Connect the printer with the USB cable and switch it on. "
                                                   "When its light is steady, press Continue."),
                                    view_);
            text->setWordWrap(true);
            layout->addWidget(text);
            // The stretch takes up spare height, which keeps both labels at the top of a tall
            // view.
            layout->addStretch(1);
        }
        return view_;
    }

private:
    void tell(const std::string& event, const std::string& detail = {}) {
        platform::Dictionary info;
        info.set("step", name_);
        info.set("event", event);
        info.set("detail", detail);
        platform::NotificationCenter::defaultCenter().post("WZTTestStepEvent", nullptr, std::move(info));
    }

    std::string name_;
    // Set only while a slow answer is outstanding.
    ApplicabilityReplyHandler pending_;
    platform::NotificationCenter::Observer observer_;
};

class STEP_CLASS(TEST_STEP_NAME) final : public Step {};

}  // namespace

// The extra layer expands STEP_CLASS(TEST_STEP_NAME) to the finished class name before
// PLATFORM_REGISTER_CLASS receives it, which matters if that macro pastes or quotes its argument.
#define REGISTER_STEP(cls) PLATFORM_REGISTER_CLASS(cls, "WZTTaskController")
REGISTER_STEP(STEP_CLASS(TEST_STEP_NAME));
