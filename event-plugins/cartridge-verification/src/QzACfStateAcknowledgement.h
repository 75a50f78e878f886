// QzACfStateAcknowledgement: the user's answer to a cartridge-verification question sent to
// the printer as a supply-state action, and the watch of the supply's substates for the
// printer's verdict.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event-store/QzEvent.h"

class ADMServiceInfo;
class ADMSuppliesStatus;
class ADMSuppliesStateAcknowledgment;

// Receives the ACf status the printer's answer implies, on the main queue.
class QzACfStateAcknowledgementDelegate {
public:
    virtual ~QzACfStateAcknowledgementDelegate() = default;
    virtual void deviceDidUpdateAcfStatus(int status) = 0;
};

// The supply state an ACf status answers: 2 refilled, 1 counterfeit, -1 or 0 the question;
// none for any other status.
std::optional<std::string> QzACfSupplyStateForStatus(int acfStatus);

// The first substate from 35 to 37; else the last one; 0 for none.
long long acfStateInSupplySubStates(const std::vector<long long>& substates);

// One step of the substate watch: report a status, end without one, or read again.
struct QzACfWatchStep {
    enum class Kind { Report, End, ReadAgain } kind;
    int status = 0;       // Report only
    bool cancelled = false;  // End because the last answer was Cancel
};
QzACfWatchStep QzACfDecide(const std::string& state, long long substate, const std::string& lastAction);

// Contract:
// - Made and answered on the main thread. The device interfaces are set up on the first
//   answer and shared with the watches, which run on threads of their own with copies of the
//   state, the action and the supply identifier, so a later answer or setAcfEvent never races
//   a running watch.
// - A watch reads the supply's substates every kWatchPause seconds until a verdict, a read
//   that fails, or kWatchLimit seconds in all (both through platform::TestClock). Its report
//   goes to the main queue, to the delegate of that moment; the delegate is held weakly, so a
//   view that has gone is not called. A watch outliving its acknowledgement ends at its next
//   read.
class QzACfStateAcknowledgement : public std::enable_shared_from_this<QzACfStateAcknowledgement> {
public:
    static constexpr double kDeviceStatusOperationTimeout = 60.0;  // seconds
    static constexpr double kWatchPause = 2.0;                     // seconds between substate reads
    static constexpr double kWatchLimit = 120.0;                   // seconds a watch reads in all

    // Finds a device's service record from its serial number and model name.
    using ServiceInfoFinder = std::function<std::shared_ptr<ADMServiceInfo>(const std::string& serialNumber,
                                                                            const std::string& modelName)>;

    [[nodiscard]] static std::shared_ptr<QzACfStateAcknowledgement> create(std::shared_ptr<QzEvent> acfEvent);
    ~QzACfStateAcknowledgement();
    QzACfStateAcknowledgement(const QzACfStateAcknowledgement&) = delete;
    QzACfStateAcknowledgement& operator=(const QzACfStateAcknowledgement&) = delete;

    // A newer copy of the event: the supply state is derived again.
    void setAcfEvent(std::shared_ptr<QzEvent> acfEvent);
    const std::optional<std::string>& currentSupplyState() const { return currentSupplyState_; }

    bool setUserActionPressYES();
    bool setUserActionPressNO();
    bool setUserActionPressCancel();
    bool setUserActionPressContinue();
    bool setUserActionPressOK();
    // Whether the action was sent to the device (a state that needs it, no error back).
    bool setUserAction(const std::string& action, const std::optional<std::string>& state);

    void setDelegate(std::weak_ptr<QzACfStateAcknowledgementDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<QzACfStateAcknowledgementDelegate> delegate() const { return delegate_.lock(); }

    // The device's service record: the finder's answer when one was set (the plug-in's
    // notification centre, or a test), else a record of the first URI the monitor agent knows
    // for the serial number (with the model name).
    std::shared_ptr<ADMServiceInfo> serviceInfoForDeviceWithID(const std::string& serialNumber,
                                                               const std::string& modelName);
    static void setServiceInfoFinder(ServiceInfoFinder finder);

    const std::optional<std::string>& supplyIdentifier() const { return supplyIdentifier_; }
    // Watches started so far (tests).
    int watchesStarted() const { return watchesStarted_; }

private:
    explicit QzACfStateAcknowledgement(std::shared_ptr<QzEvent> acfEvent);
    void setCurrentSupplySatus(int acfStatus);
    void setSuppliesStatusAndIdentifer();
    struct Interfaces;
    static void retrieveSupplySubState(std::weak_ptr<QzACfStateAcknowledgement> owner, std::shared_ptr<Interfaces> interfaces,
                                       std::shared_ptr<std::atomic<bool>> alive, std::string state, std::string action,
                                       std::string identifier);

    std::optional<std::string> currentSupplyState_;
    std::shared_ptr<QzEvent> acfEvent_;
    std::weak_ptr<QzACfStateAcknowledgementDelegate> delegate_;
    std::optional<std::string> supplyIdentifier_;
    std::shared_ptr<Interfaces> interfaces_;  // shared with the watches
    std::string userAction_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    int watchesStarted_ = 0;
};
