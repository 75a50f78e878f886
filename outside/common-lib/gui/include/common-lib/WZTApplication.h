// WZTApplication: the base of the desktop programs' application delegates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMetaObject>

class WZTAssistantController;
namespace platform {
class SignalSource;
}
namespace platform::gui {
class Application;
}

// Answers of applicationShouldTerminate, numbered as the design's.
enum class WZTTerminateReply {
    Cancel = 0,  // keep running
    Now = 1,     // terminate at once
    Later = 2,   // replyToApplicationShouldTerminate decides
};

// Contract:
// - One delegate per process, made on the main thread after the platform::gui::Application
//   and destroyed before it; sharedApplication answers it while it lives.
// - run() sends applicationWillFinishLaunching, application:openFile: for each file given,
//   applicationDidFinishLaunching, then runs Qt's event loop until the program terminates.
// - Every way of quitting goes through terminate(): a SIGTERM or SIGINT (from the main run
//   loop, not the signal handler), the last window closing, a quit request of Qt. It asks
//   applicationShouldTerminate; Now terminates, Cancel keeps running, Later waits for
//   replyToApplicationShouldTerminate (a second request meanwhile is ignored). Terminating
//   sends applicationWillTerminate once, then ends the event loop with exit code 0.
class WZTApplication {
public:
    explicit WZTApplication(platform::gui::Application& host);
    virtual ~WZTApplication();
    WZTApplication(const WZTApplication&) = delete;
    WZTApplication& operator=(const WZTApplication&) = delete;

    // The live delegate, or null.
    static WZTApplication* sharedApplication();

    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    virtual WZTTerminateReply applicationShouldTerminate() { return WZTTerminateReply::Now; }
    virtual void applicationWillTerminate() {}
    // application:openFile: — true when the file was opened. Base: false.
    virtual bool applicationOpenFile(const std::string& path);
    // The running set-up assistant, or empty. Base: none.
    virtual std::shared_ptr<WZTAssistantController> assistantController() const;

    // Launches (see the contract) and returns the event loop's exit code.
    int run(const std::vector<std::string>& filesToOpen = {});
    // The launch steps of run() without the event loop (tests drive the loop themselves).
    void finishLaunching(const std::vector<std::string>& filesToOpen = {});
    // The termination path. Main thread.
    void terminate();
    // Answers a Later reply: true terminates, false keeps running.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminationPending() const { return pending_; }
    bool hasTerminated() const { return terminated_; }

private:
    void finish();

    platform::gui::Application& host_;
    std::vector<std::shared_ptr<platform::SignalSource>> signals_;
    bool pending_ = false;
    bool terminated_ = false;
    class QuitFilter;
    std::unique_ptr<QuitFilter> quitFilter_;
    QMetaObject::Connection lastWindowClosed_;
};
