// WZTOrvaneSetupGuideAssistantTaskController: the set-up assistant's guide through a QX90's
// first set-up, a numbered sequence of instructions with pictures, four of which act on the
// device (priming, alignment, covers, the hand-back).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "common-lib/WZTTaskController.h"
#include "platform/foundation/Value.h"

class ADMOrvaneStatusProvider;
class QLabel;

// Contract:
// - Main thread, except the priming poll, which runs on DispatchQueue::global() and reads the
//   two std::atomic<bool> flags the main thread sets; its result comes back on the main queue.
// - The step table comes from taskInfoConfig (each configuration info's properties:
//   "instruction", "imageName"); the code uses steps 0 to 11. With fewer than twelve the
//   guide logs it, shows no step and its continue block answers 1.
// - The polls of the priming wait at least kPrimingPollInterval (scaled by TestClock) apart.
// - Resignation and release stop the connection monitoring and the status provider.
class WZTOrvaneSetupGuideAssistantTaskController : public QObject, public WZTTaskController {
    Q_OBJECT
    Q_PROPERTY(qulonglong currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(qulonglong stepsCount READ stepsCount NOTIFY stepsCountChanged)
    Q_PROPERTY(QString currentStepImagePath READ currentStepImagePath NOTIFY currentStepChanged)
    Q_PROPERTY(QString currentStepDescription READ currentStepDescription NOTIFY currentStepChanged)

public:
    static constexpr std::size_t kRequiredSteps = 12;
    static constexpr double kPrimingPollInterval = 0.5;  // seconds between two status queries
    static constexpr double kPrimingSettleDelay = 1.0;   // seconds after the priming ended
    static constexpr std::int64_t kPrimingEndedState = 1021;
    static constexpr std::int64_t kOutOfPaperState = 9;
    static constexpr const char* kAlignCommand = "_PCMDE 0X37\r";

    WZTOrvaneSetupGuideAssistantTaskController();
    ~WZTOrvaneSetupGuideAssistantTaskController() override;

    bool isApplicable() override { return false; }
    QWidget* taskView() override;
    void taskDidBecameActive() override;
    void taskWillResignActive() override;

    bool isDeviceConnected() const { return flags_->deviceConnected.load(); }
    void setDeviceConnected(bool connected) { flags_->deviceConnected = connected; }
    bool shouldCancelPriming() const { return flags_->shouldCancelPriming.load(); }
    void setShouldCancelPriming(bool cancel) { flags_->shouldCancelPriming = cancel; }

    // The step table (made on first request) and the visited steps (starting as [0]).
    const std::vector<platform::Dictionary>& guideSteps();
    const std::vector<std::size_t>& stackedSteps() const { return stacked_; }
    // For tests: a table to use instead of the task configuration's.
    void setGuideStepsForTesting(std::vector<platform::Dictionary> steps);
    bool hasUsableSteps();

    qulonglong currentStep() const { return stacked_.back(); }
    qulonglong stepsCount();
    QString currentStepImagePath();
    QString currentStepDescription();

    // The continue and go-back answers: true when the guide handled the button itself.
    bool goForward();
    bool goBackward();
    void pushStep(std::size_t step);
    void enableControls(bool enabled);
    // The plug-in's bundle: the one its class came from, else the installed (or test-named) one.
    std::shared_ptr<platform::Bundle> bundle() const;

    void primePrintHeadAndCheckIfPrinterHasPaper(std::function<void(bool hasPaper)> completion);
    void primePrintHead(std::function<void()> completion);
    void checkIfPrinterHasPaper(std::function<void(bool hasPaper)> completion);
    void align();
    void assurePrinterCoverIsClosed(std::size_t next);
    void checkIfPrintCoverIsClosed(std::function<void(bool closed)> completion);
    void progressSheetDidEnd(int returnCode);

    std::shared_ptr<ADMOrvaneStatusProvider> orvaneStatusProvider();
    void stopOrvaneStatusProvider();
    // The internal-pages manager is never made here; kept for the contract.
    void stopInternalPagesManager() {}
    // Runs check after 0.1 s on the global queue until it answers true, then completion on
    // the main queue.
    static void periodicCheckWithBlock(std::function<bool()> check, std::function<void()> completion);

    // The status queries the priming poll made (tests).
    int primingQueries() const { return flags_->primingQueries.load(); }
    QLabel* descriptionLabel() const { return description_; }
    QLabel* imageLabel() const { return image_; }

signals:
    void currentStepChanged();
    void stepsCountChanged();

private:
    std::shared_ptr<WZTOrvaneSetupGuideAssistantTaskController> self();
    std::string stepString(std::size_t step, const char* key);
    void refreshView();

    // Shared with the priming poll, which never holds the guide itself.
    struct Flags {
        std::atomic<bool> deviceConnected{false};
        std::atomic<bool> shouldCancelPriming{false};
        std::atomic<int> primingQueries{0};
    };
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    std::optional<std::vector<platform::Dictionary>> steps_;
    std::vector<std::size_t> stacked_{0};
    std::shared_ptr<ADMOrvaneStatusProvider> provider_;
    QLabel* image_ = nullptr;
    QLabel* description_ = nullptr;
    bool loggedShortTable_ = false;
};

// Runs the current thread's loop until done answers true: on the GUI thread in 0.1 s slices of
// a QEventLoop (Qt and the main run loop both served), elsewhere in RunLoop::runMode slices.
void com_orvane_runUntil(const std::function<bool()>& done);
