// The stand-in for the outside wireless-setup plug-in "Skyhitch": a principal that answers a
// fixed number of steps, each a plain task with a label naming it and the printer it serves.
// The suite builds the one-step form; tests build others with SKYHITCH_STEP_COUNT.
#include <QLabel>
#include <QVBoxLayout>

#include "common-lib/WZTTaskController.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/ClassRegistry.h"

#ifndef SKYHITCH_STEP_COUNT
#define SKYHITCH_STEP_COUNT 1
#endif
#define SKYHITCH_CONCAT_(a, b) a##b
#define SKYHITCH_CONCAT(a, b) SKYHITCH_CONCAT_(a, b)
#define SkyhitchStep SKYHITCH_CONCAT(SkyhitchStep, SKYHITCH_STEP_COUNT)
#define SkyhitchTaskController SKYHITCH_CONCAT(SkyhitchTaskController, SKYHITCH_STEP_COUNT)
#define SKYHITCH_STR_(x) #x
#define SKYHITCH_STR(x) SKYHITCH_STR_(x)

namespace {

class SkyhitchStep : public WZTTaskController {
public:
    std::string taskName() const override { return "Wireless set-up"; }
    QWidget* taskView() override {
        if (!view_) {
            view_ = new QWidget;
            auto* layout = new QVBoxLayout(view_);
            auto connection = printerConnection();
            layout->addWidget(new QLabel(connection ? QStringLiteral("Wireless set-up of the chosen printer")
                                                    : QStringLiteral("Wireless set-up"), view_));
        }
        return view_;
    }
};

class SkyhitchTaskController : public WZTTaskController {
public:
    std::vector<std::shared_ptr<WZTTaskController>> allSubtaskControllersForAssistantWithController(
        const std::shared_ptr<WZTAssistantController>&) override {
        std::vector<std::shared_ptr<WZTTaskController>> steps;
        for (int i = 0; i < SKYHITCH_STEP_COUNT; ++i) {
            // Through the registry, so each step keeps its class and can be made anew.
            auto step = WZTTaskController::taskWithClassName(SKYHITCH_STR(SkyhitchStep), nullptr);
            if (step) steps.push_back(std::move(step));
        }
        return steps;
    }
};

}  // namespace

// One level more, so the class names are expanded before they are registered.
#define SKYHITCH_REGISTER(name) PLATFORM_REGISTER_CLASS(name, "WZTTaskController")
SKYHITCH_REGISTER(SkyhitchStep);
SKYHITCH_REGISTER(SkyhitchTaskController);
