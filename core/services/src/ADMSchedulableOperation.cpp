/*
 * Keeps the shared state of an operation: delegate, limit date, user info, error, parameters and
 * authentication context behind one mutex, and its progress flags as atomics. scheduleOperation()
 * resets the outcome and marks the operation active, cancel() records a request, and setFinished()
 * reports the end to a single observer. No work is started here, and the run loop hooks are empty.
 */
#include "core/services/ADMSchedulableOperation.h"

#include <utility>

#include "DMObjectDescription.h"
#include "core/services/ADMServiceInfo.h"

ADMSchedulableOperation::ADMSchedulableOperation(std::shared_ptr<ADMServiceInfo> serviceInfo)
    : serviceInfo_(std::move(serviceInfo)) {}

ADMSchedulableOperation::~ADMSchedulableOperation() = default;

// The delegate is held weakly, so the operation does not keep it alive; callers must lock the
// result and allow for null.
std::weak_ptr<IDMSchedulableOperationDelegate> ADMSchedulableOperation::delegate() {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void ADMSchedulableOperation::setDelegate(std::weak_ptr<IDMSchedulableOperationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::optional<platform::Date> ADMSchedulableOperation::limitDate() {
    std::lock_guard lock(mutex_);
    return limitDate_;
}

void ADMSchedulableOperation::setLimitDate(std::optional<platform::Date> date) {
    std::lock_guard lock(mutex_);
    limitDate_ = date;
}

platform::Value ADMSchedulableOperation::userInfo() {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void ADMSchedulableOperation::setUserInfo(platform::Value userInfo) {
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(userInfo);
}

platform::Error ADMSchedulableOperation::error() {
    std::lock_guard lock(mutex_);
    return error_;
}

void ADMSchedulableOperation::setError(platform::Error error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

// The observer runs only on the change from false to true. exchange() makes that test atomic, so
// of two threads that both finish the operation, one calls it. setFinished(false) just clears the
// flag.
void ADMSchedulableOperation::setFinished(bool finished) {
    const bool was = finished_.exchange(finished);
    if (!finished || was) return;
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // Copied and called after the mutex is released, so the observer may use this operation's
        // accessors, which take the same mutex.
        observer = finishObserver_;
    }
    if (observer) observer();
}

void ADMSchedulableOperation::setFinishObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    finishObserver_ = std::move(observer);
}

std::shared_ptr<IDMAuthenticationContext> ADMSchedulableOperation::authenticationContext() {
    std::lock_guard lock(mutex_);
    return authenticationContext_;
}

void ADMSchedulableOperation::setAuthenticationContext(std::shared_ptr<IDMAuthenticationContext> context) {
    std::lock_guard lock(mutex_);
    authenticationContext_ = std::move(context);
}

// Neither this nor removeFromRunLoop() attaches or detaches anything, so both accept a null loop.
void ADMSchedulableOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) {}

void ADMSchedulableOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) {}

void ADMSchedulableOperation::scheduleOperation() {
    // Results of an earlier run are cleared before active_ is set, so a cancel() that sees an idle
    // operation become active is not wiped by the reset.
    setError({});
    finished_.store(false);
    canceled_.store(false);
    succeeded_.store(false);
    active_.store(true);
}

void ADMSchedulableOperation::cancel() {
    // Ignored unless active. This only raises the flag: it stops no work and leaves isFinished as
    // it is.
    if (active_.load()) canceled_.store(true);
}

std::optional<platform::Dictionary> ADMSchedulableOperation::parameters() {
    std::lock_guard lock(mutex_);
    return parameters_;
}

void ADMSchedulableOperation::setParameters(std::optional<platform::Dictionary> parameters) {
    std::lock_guard lock(mutex_);
    parameters_ = std::move(parameters);
}

namespace {
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
}  // namespace

std::string ADMSchedulableOperation::description() {
    std::string delegateText = "(null)";
    std::string userInfoText = "(null)";
    std::string errorText = "(null)";
    {
        // The lock covers the delegate, user info and error. The flags are read after it is
        // released, so the text may mix states from slightly different moments.
        std::lock_guard lock(mutex_);
        if (auto d = delegate_.lock()) delegateText = DMBaseDescription(d.get(), typeid(*d));
        if (!userInfo_.isNull()) userInfoText = userInfo_.description();
        if (error_) errorText = error_.domain() + " " + std::to_string(error_.code());
    }
    return DMBaseDescription(this, typeid(*this)) + "{delegate = " + delegateText + ", userInfo = " + userInfoText +
           ", error = " + errorText + ", isActive = " + yesNo(isActive()) + ", isFinished = " + yesNo(isFinished()) +
           ", isSucceeded = " + yesNo(isOperationSucceed()) + ", isCanceled = " + yesNo(isCanceled()) + "}";
}
