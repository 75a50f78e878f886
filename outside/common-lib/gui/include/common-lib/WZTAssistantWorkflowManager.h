// WZTAssistantWorkflowManager: what the current step of the set-up assistant says about
// moving on, going back, cancelling and a lost connection, and the state of the buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>

class WZTAssistantController;
class WZTReachabilityVerifier;
namespace platform {
class Timer;
}

// Answers of the connection-lost block and of replyToConnectionLost.
inline constexpr int kWZTConnectionLostShowAssistantSheet = 1;
inline constexpr int kWZTConnectionLostStepShowsSheet = 2;

// Contract:
// - Main thread only; made and owned by one assistant, which clears the link when it goes.
// - Blocks belong to the current step: the assistant clears them before the next step
//   becomes active (the cancel block is kept with the step it leaves, see the assistant).
// - Continue block: 0 stays, 1 moves to the next step, -1 moves past the remaining
//   sub-steps of the same step. Go-back block: 0 stays, anything else goes back.
//   Connection-lost block: kWZTConnectionLostShowAssistantSheet (also without a block) or
//   kWZTConnectionLostStepShowsSheet (the step answers later with replyToConnectionLost).
// - Monitoring checks the assistant's cached connection every kMonitoringInterval (scaled by
//   platform::TestClock) with a WZTReachabilityVerifier; lost and restored are told once
//   per change.
class WZTAssistantWorkflowManager : public std::enable_shared_from_this<WZTAssistantWorkflowManager> {
public:
    using IntBlock = std::function<int()>;
    using VoidBlock = std::function<void()>;
    static constexpr double kMonitoringInterval = 2.0;  // seconds

    explicit WZTAssistantWorkflowManager(WZTAssistantController* assistant);
    ~WZTAssistantWorkflowManager();
    WZTAssistantWorkflowManager(const WZTAssistantWorkflowManager&) = delete;
    WZTAssistantWorkflowManager& operator=(const WZTAssistantWorkflowManager&) = delete;

    void setContinueBlock(IntBlock block) { continue_ = std::move(block); }
    void setGoBackBlock(IntBlock block) { goBack_ = std::move(block); }
    void setCancelBlock(VoidBlock block) { cancel_ = std::move(block); }
    void setConnectionLostBlock(IntBlock block) { lost_ = std::move(block); }
    void setConnectionRestoredBlock(VoidBlock block) { restored_ = std::move(block); }
    const IntBlock& continueBlock() const { return continue_; }
    const IntBlock& goBackBlock() const { return goBack_; }
    const VoidBlock& cancelBlock() const { return cancel_; }
    const IntBlock& connectionLostBlockForAssistant() const { return lost_; }
    const VoidBlock& connectionRestoredBlockForAssistant() const { return restored_; }
    // Takes the cancel block away (the assistant keeps it with the step it leaves).
    VoidBlock takeCancelBlock();
    void clearBlocks();

    // As the buttons, whatever their state.
    void forceContinueToNextStep();
    void forceSkipCurrentStep();

    void setSkipButtonEnabled(bool enabled);
    void setSkipButtonHidden(bool hidden);
    void setGoBackButtonEnabled(bool enabled);
    void setContinueButtonEnabled(bool enabled);
    bool isSkipButtonEnabled() const { return skipEnabled_; }
    bool isSkipButtonHidden() const { return skipHidden_; }
    bool isGoBackButtonEnabled() const { return goBackEnabled_; }
    bool isContinueButtonEnabled() const { return continueEnabled_; }
    // The state a step starts with: Skip hidden and disabled, Go Back and Continue enabled.
    void resetButtons();

    void startMonitoringConnection();
    void stopMonitoringConnection();
    bool isMonitoringConnection() const { return timer_ != nullptr; }
    bool isConnectionLost() const { return lostState_; }
    // The step's answer after a kWZTConnectionLostStepShowsSheet: 1 lets the assistant show
    // its sheet; other answers leave it to the step.
    void replyToConnectionLost(int reply);
    // Checks the connection at once (the Retry of the assistant's sheet).
    void checkNow();

    void detach() { assistant_ = nullptr; }

private:
    class VerifierDelegate;
    void check();
    void reachabilityAnswered(bool reachable);

    WZTAssistantController* assistant_;
    IntBlock continue_, goBack_, lost_;
    VoidBlock cancel_, restored_;
    bool skipEnabled_ = false, skipHidden_ = true, goBackEnabled_ = true, continueEnabled_ = true;
    std::shared_ptr<platform::Timer> timer_;
    std::unique_ptr<WZTReachabilityVerifier> verifier_;
    std::shared_ptr<VerifierDelegate> delegate_;
    bool lostState_ = false;
    bool checking_ = false;
    bool retry_ = false;
};
