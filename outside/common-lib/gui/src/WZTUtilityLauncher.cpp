// Launches: connection possible, device answering, delegate agreeing; one per window.
#include "common-lib/WZTUtilityLauncher.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "common-lib/WZTReachabilityVerifier.h"
#include "common-lib/WZTTransport.h"

// Carries a launch number instead of a pointer to the launch, so an answer for a launch that has
// ended finds no match in answered() and is ignored.
struct WZTUtilityLauncher::Forwarder final : WZTReachabilityVerifierDelegate {
    WZTUtilityLauncher* owner;
    unsigned long id;
    Forwarder(WZTUtilityLauncher* o, unsigned long i) : owner(o), id(i) {}
    void reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&, const std::string&) override {
        owner->answered(id, true);
    }
    void reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&, const std::string&) override {
        owner->answered(id, false);
    }
};

// State of one launch, owned by the map entry for its window. The window pointer becomes null when
// the widget is destroyed, and hasWindow tells that case apart from a launch that never had a
// window.
struct WZTUtilityLauncher::Launch {
    unsigned long id = 0;
    std::shared_ptr<WZTDeviceInfo> device;
    platform::Dictionary options;
    QPointer<QWidget> window;
    bool hasWindow = false;
    QMetaObject::Connection destroyed;
    std::shared_ptr<Forwarder> forwarder;
    std::unique_ptr<WZTReachabilityVerifier> verifier;

    ~Launch() {
        // Both sources of later calls are cut here, so erasing a launch is enough to end it.
        QObject::disconnect(destroyed);
        if (verifier) verifier->stop();
    }
};

WZTUtilityLauncher::WZTUtilityLauncher() : loop_(platform::RunLoop::current()), context_(std::make_unique<QObject>()) {}

WZTUtilityLauncher::~WZTUtilityLauncher() {
    // Begin calls still queued on the run loop check this token and do nothing once it is gone.
    // The launches are then dropped without a report to the delegate.
    alive_.reset();
    launches_.clear();
}

void WZTUtilityLauncher::launchUtilityWithDevice(const std::shared_ptr<WZTDeviceInfo>& device,
                                                 const platform::Dictionary& launchOptions, QWidget* window) {
    // A window has one launch at a time, and the earlier one is reported as replaced before the
    // new one is stored. Launches without a window share the null key, so they replace each other
    // too.
    if (launches_.count(window)) finish(window, kWZTUtilityLaunchReplaced);
    auto launch = std::make_unique<Launch>();
    launch->id = ++nextID_;
    launch->device = device;
    launch->options = launchOptions;
    launch->window = window;
    launch->hasWindow = window != nullptr;
    if (window) {
        // The widget is already being destroyed when the signal arrives, so the pointer serves
        // only as a map key and is not dereferenced.
        const QWidget* key = window;
        launch->destroyed = QObject::connect(window, &QObject::destroyed, context_.get(),
                                             [this, key] { finish(key, kWZTUtilityLaunchWindowClosed); });
    }
    const unsigned long id = launch->id;
    launches_[window] = std::move(launch);
    // The checks begin on the next pass, so no answer comes from inside this call.
    std::weak_ptr<int> alive = alive_;
    loop_->performInModes(
        [this, alive, id] {
            if (alive.lock()) begin(id);
        },
        {std::string(platform::kDefaultRunLoopMode)});
    // Wakes a loop that may be waiting, so that the queued block doesn't sit until some other
    // event.
    loop_->wakeUp();
}

// Also hands back the map key, which finish() needs. When the number is unknown, the window
// argument is left unchanged.
WZTUtilityLauncher::Launch* WZTUtilityLauncher::launchWithID(unsigned long id, const QWidget** window) {
    for (auto& [key, launch] : launches_)
        if (launch->id == id) {
            *window = key;
            return launch.get();
        }
    return nullptr;
}

void WZTUtilityLauncher::begin(unsigned long id) {
    const QWidget* window = nullptr;
    Launch* launch = launchWithID(id, &window);
    // The launch may have been cancelled or replaced between the request and this pass.
    if (!launch) return;
    // The transport is made only to learn whether a connection is possible, and is dropped right
    // away.
    if (!launch->device || !WZTTransport::transportWithDeviceInfo(launch->device)) {
        finish(window, kWZTUtilityLaunchNoConnection);
        return;
    }
    launch->forwarder = std::make_shared<Forwarder>(this, id);
    launch->verifier = std::make_unique<WZTReachabilityVerifier>();
    // The delegate, model and run loop are set before the check starts, since the answer depends
    // on them.
    launch->verifier->setDelegate(launch->forwarder);
    launch->verifier->setModelName(launch->device->model());
    launch->verifier->scheduleInRunLoop(loop_, std::string(platform::kDefaultRunLoopMode));
    launch->verifier->startVerifyDeviceReachability(launch->device->uri());
}

void WZTUtilityLauncher::answered(unsigned long id, bool reachable) {
    const QWidget* window = nullptr;
    Launch* launch = launchWithID(id, &window);
    if (!launch) return;
    if (!reachable) {
        finish(window, kWZTUtilityLaunchNotReachable);
        return;
    }
    if (launch->hasWindow && !launch->window) {
        finish(window, kWZTUtilityLaunchWindowClosed);
        return;
    }
    // This result stands when there is no delegate to open the utility.
    int result = kWZTUtilityLaunchUnavailable;
    if (delegate_) {
        // Copies are passed because the delegate may end this launch, which would free the
        // originals during the call.
        const auto device = launch->device;
        const auto options = launch->options;
        result = delegate_->utilityLauncherRequestsToLaunchDevice(*this, device, options);
        // The delegate may have started, cancelled or replaced launches meanwhile.
        if (launchWithID(id, &window) == nullptr) return;
        // Reached only if the launch survived the delegate call; a launch ended meanwhile was
        // already dealt with and its result is not used.
        if (result == kWZTUtilityLaunchOpened) launchedByDelegate_ = device;
    }
    finish(window, result);
}

void WZTUtilityLauncher::finish(const QWidget* window, int result) {
    auto it = launches_.find(window);
    if (it == launches_.end()) return;
    // The launch leaves the map and is destroyed before the delegate hears of it. In that callback
    // the window no longer counts as launching, and a new launch for it can begin. The device and
    // options are copied out first because they are still needed for the report.
    std::unique_ptr<Launch> launch = std::move(it->second);
    launches_.erase(it);
    const auto device = launch->device;
    const auto options = launch->options;
    launch.reset();
    if (delegate_) delegate_->utilityLauncherFinishedLaunchingForDevice(*this, device, options, result);
}

bool WZTUtilityLauncher::isLaunchingInProgressForWindow(const QWidget* window) const {
    return launches_.count(window) != 0;
}

// If the window has no launch, nothing happens and the delegate isn't told.
void WZTUtilityLauncher::cancelLaunchingForWindow(const QWidget* window) { finish(window, kWZTUtilityLaunchCancelled); }

bool WZTUtilityLauncher::hasDelegateLaunchedDevice(const WZTDeviceInfo& device) const {
    // Compares by value with the device opened most recently, so a separate object describing the
    // same device matches too.
    return launchedByDelegate_ && *launchedByDelegate_ == device;
}
