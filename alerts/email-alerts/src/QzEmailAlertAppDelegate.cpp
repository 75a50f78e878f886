/*
 * Turns a launch URL that carries an event id into a mail, and ends the program once no mail is
 * waiting. The URL handler looks up the event, asks the manager for a mail, has it recorded as
 * mailed, and passes it to a detached thread, whose result returns through the main run loop.
 * mEmailEvents holds the mails in flight, and resignApp refuses to quit while it has entries.
 * applicationWillFinishLaunching has to come first, because it makes the manager without which an
 * event is dropped.
 */
#include "email-alerts/QzEmailAlertAppDelegate.h"

#include <mutex>
#include <thread>

#include "alerts-common/KVRNSURLExtensions.h"
#include "alerts-common/QzAlertsProcess.h"
#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "email-alerts/QzEmailAlertConstants.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/LaunchRequest.h"

namespace {
using Log = QzAlerts_ActivityLogger;
}

// What the mail threads share with the delegate: the manager, and the delegate while it lives.
struct QzEmailAlertAppDelegate::Shared {
    // Set before a mail thread starts and left alone afterwards, so the threads read it without
    // the lock. applicationWillTerminate drops the delegate's own pointer but not this one, which
    // keeps the manager alive for a send still running.
    std::shared_ptr<QzMailManager> manager;
    std::mutex lock;  // guards owner
    QzEmailAlertAppDelegate* owner = nullptr;
};

QzEmailAlertAppDelegate::QzEmailAlertAppDelegate() : QzEmailAlertAppDelegate(Options{}) {}

QzEmailAlertAppDelegate::QzEmailAlertAppDelegate(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

QzEmailAlertAppDelegate::~QzEmailAlertAppDelegate() {
    {
        // Waits for a sentMail call that is running under the lock; results that arrive later find
        // no owner and do nothing.
        std::lock_guard hold(shared_->lock);
        shared_->owner = nullptr;
    }
    if (server_) server_->stop();
}

bool QzEmailAlertAppDelegate::applicationWillFinishLaunching() {
    if (options_.installSignals) {
        QzAlertsRegisterUSBExitWait();
        QzAlertsInstallTerminationSignals(this);
    }
    // The script maker is made here, before any mail thread can read it.
    mMailManager = std::make_shared<QzMailManager>(options_.manager);
    shared_->manager = mMailManager;
    if (!options_.serveLaunchRequests) return true;
    platform::LaunchRequestServer::Handlers handlers;
    handlers.openURL = [this](const std::string& url) { handleGetURLEvent(url); };
    server_ = std::make_unique<platform::LaunchRequestServer>(std::string(kQzEmailAlertsBusName), std::move(handlers),
                                                              platform::RunLoop::main());
    platform::Error error;
    starting_ = true;  // start() runs the request that activated the program
    const bool started = server_->start(&error);
    starting_ = false;
    if (!started) {
        Log::WriteNSStringToLog("Cannot take the bus name: %@", {error.localizedDescription()});
        server_.reset();
        return false;
    }
    // Inside start(), resignApp could only set terminated_ and return. The flag is cleared here so
    // that the second call gets past its own guard and, with starting_ now false, really stops the
    // server and the loop.
    if (terminated_) {  // that request quit the program from inside start()
        terminated_ = false;
        resignApp();
    }
    return true;
}

void QzEmailAlertAppDelegate::applicationDidFinishLaunching() {
    Log::WriteNSStringToLog("[QzEmailAlertAppDelegate] applicationDidFinishLaunching");
    resignApp();
}

void QzEmailAlertAppDelegate::applicationWillTerminate() {
    Log::WriteNSStringToLog("[QzEmailAlertAppDelegate] applicationWillTerminate");
    mMailManager.reset();
    mEmailEvents.clear();
}

void QzEmailAlertAppDelegate::handleGetURLEvent(const std::string& urlText) {
    if (auto url = QzAlertsReadLaunchURL(urlText); url && url->action == kQzEmailAlertAction) {
        if (auto parameters = com_orvane_ch_queryParameters(url->query)) {
            if (auto id = parameters->find("event-id"); id != parameters->end()) processEventWithID(id->second);
        }
    }
    // Reached for unreadable URLs, other actions and missing ids too, so a useless request does
    // not keep the program running. With a mail in flight it does nothing.
    resignApp();
}

void QzEmailAlertAppDelegate::processEventWithID(const std::string& eventID) {
    std::shared_ptr<QzEvent> event;
    if (!eventID.empty())
        event = options_.eventWithEventID ? options_.eventWithEventID(eventID) : std::shared_ptr<QzEvent>(eventWithEventID(eventID));
    if (!event || !mMailManager) {
        Log::WriteNSStringToLog("[QzEmailAlertAppDelegate] processEvent: %@", {eventID});
        resignApp();
        return;
    }
    // Records of this colour must go before mailForQzEvent reads them, or the earlier alerts would
    // still hold back new ones.
    const std::string& id = event->classID();
    if (id == kQzSupplyGenuineClass || id == kQzSupplyNonQzClass || id == kQzSupplyUsedClass)
        mMailManager->removeSupplyDetailsForEvent(*event);
    auto mail = mMailManager->mailForQzEvent(event);
    if (!mail) {
        Log::WriteNSStringToLog("[QzEmailAlertAppDelegate] no mail for event %@", {event->description()});
        resignApp();
        return;
    }
    // Recorded before the send, so that a second event handled meanwhile already counts this mail.
    // sentMail takes the entry back on failure.
    mMailManager->updateSupplyDetailsForEvent(*event);
    auto pending = std::make_shared<QzMail>(std::move(*mail));
    mEmailEvents.push_back(pending);
    // The thread is given shared_ and the mail, not this, because it may outlive the delegate.
    std::thread(sendNewMail, shared_, pending).detach();
    Log::WriteNSStringToLog("[QzEmailAlertAppDelegate] mailing event %@", {event->description()});
}

void QzEmailAlertAppDelegate::sendNewMail(std::shared_ptr<Shared> shared, std::shared_ptr<QzMail> mail) {
    const bool sent = shared->manager && shared->manager->sendMail(*mail);
    Log::WriteNSStringToLog("[QzEmailAlertAppDelegate] -> sendNewMail : %@", {static_cast<long long>(sent)});
    // The delegate's state belongs to the main loop, so the result is posted there instead of
    // being handled on the mail thread.
    platform::RunLoop::main()->perform([shared, mail, sent] {
        std::lock_guard hold(shared->lock);
        if (shared->owner) shared->owner->sentMail(mail, sent);
    });
}

void QzEmailAlertAppDelegate::sentMail(const std::shared_ptr<QzMail>& mail, bool sent) {
    // A mail that was not sent is not counted as mailed: the alert may come again.
    if (!sent && mMailManager) mMailManager->undoSupplyDetailsForMail(*mail);
    // Compares pointers, not contents: exactly the mail that was queued is removed.
    std::erase(mEmailEvents, mail);
    resignApp();
}

// Quits once. Every path that finishes or gives up on an event ends here, and the last mail to
// come back lets it through.
void QzEmailAlertAppDelegate::resignApp() {
    if (!mEmailEvents.empty() || terminated_) return;
    terminated_ = true;
    if (starting_) return;  // finished once start() returns
    if (server_) server_->stop();
    if (options_.terminate) options_.terminate();
    else platform::RunLoop::main()->stop();
}
