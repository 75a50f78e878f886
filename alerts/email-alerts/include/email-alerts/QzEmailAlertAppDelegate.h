// QzEmailAlertAppDelegate: the e-mail alert program's launch, its e-mail requests and the mails
// in flight; it quits whenever nothing is pending.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "email-alerts/QzMailManager.h"

class QzEvent;
namespace platform {
class LaunchRequestServer;
}

// Contract:
// - Main thread (the main run loop is the program's loop), except sendNewMail, which runs on a
//   detached thread of its own per mail and hands the mail back with sentMail through the main
//   run loop. Only the main thread changes the pending list.
// - A request is a "vyevent" URL read strictly (KVRNSURLExtensions.h) whose action is the
//   e-mail action; its "event-id" is only looked up in the store.
// - A mail whose send failed (no mail program, a failed start, an exit status other than 0)
//   undoes its own record entry, so the condition is mailed when it comes again.
class QzEmailAlertAppDelegate {
public:
    struct Options {
        QzMailManager::Options manager;
        std::function<std::shared_ptr<QzEvent>(const std::string& eventID)> eventWithEventID;  // null: the store
        bool serveLaunchRequests = true;  // take the bus name
        bool installSignals = true;       // SIGINT and SIGTERM sources, the USB exit wait
        std::function<void()> terminate;  // null: stop the main run loop
    };

    QzEmailAlertAppDelegate();
    explicit QzEmailAlertAppDelegate(Options options);
    ~QzEmailAlertAppDelegate();
    QzEmailAlertAppDelegate(const QzEmailAlertAppDelegate&) = delete;
    QzEmailAlertAppDelegate& operator=(const QzEmailAlertAppDelegate&) = delete;

    // False when the bus name cannot be taken.
    bool applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void handleGetURLEvent(const std::string& url);
    void processEventWithID(const std::string& eventID);
    // Quits when nothing is pending.
    void resignApp();

    std::size_t pendingMailCount() const { return mEmailEvents.size(); }
    QzMailManager* mailManager() const { return mMailManager.get(); }
    bool hasTerminated() const { return terminated_; }

private:
    struct Shared;
    static void sendNewMail(std::shared_ptr<Shared> shared, std::shared_ptr<QzMail> mail);
    void sentMail(const std::shared_ptr<QzMail>& mail, bool sent);

    Options options_;
    std::shared_ptr<QzMailManager> mMailManager;
    std::vector<std::shared_ptr<QzMail>> mEmailEvents;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::LaunchRequestServer> server_;
    bool terminated_ = false;
    bool starting_ = false;
};
