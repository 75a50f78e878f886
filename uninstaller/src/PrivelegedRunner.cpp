// The privileged runner on AdministratorRights::start: a worker starts pkexec and waits for it;
// every result goes to the main thread through a context object the runner owns.
#include "PrivelegedRunner.h"

#include <pthread.h>
#include <unistd.h>

#include <QObject>
#include <QMetaObject>
#include <mutex>
#include <thread>
#include <utility>

using platform::Dictionary;
using platform::Error;
using platform::Value;
using platform::security::AdministratorRights;

namespace {

// Owns one descriptor for as long as a queued call may still need it; a negative value means there
// is nothing to close.
struct Holder {
    explicit Holder(int f) : fd(f) {}
    ~Holder() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

}  // namespace

// Held jointly by the runner and its worker through a shared_ptr, so the worker can still try to
// post after the runner has been destroyed.
struct PrivelegedRunner::Shared {
    std::mutex lock;                     // guards context
    std::unique_ptr<QObject> context;    // null once the runner is going away

    template <typename F>
    void post(F&& f) {
        // The lock stays held while the call is queued, so the destructor cannot take the context
        // away between the null test and its use.
        std::lock_guard guard(lock);
        if (context) QMetaObject::invokeMethod(context.get(), std::forward<F>(f), Qt::QueuedConnection);
    }
};

PrivelegedRunner::PrivelegedRunner(platform::security::AdminVerb verb, std::vector<std::string> arguments)
    : verb_(verb), arguments_(std::move(arguments)), shared_(std::make_shared<Shared>()) {
    // Queued calls run on the thread the context belongs to, which is the one that constructs the
    // runner.
    shared_->context = std::make_unique<QObject>();
}

PrivelegedRunner::~PrivelegedRunner() {
    std::unique_ptr<QObject> context;
    {
        std::lock_guard guard(shared_->lock);
        // Once the pointer has been moved out under the lock, later posts find null and do
        // nothing. The object itself is destroyed after the lock is released.
        context = std::move(shared_->context);
    }
    context.reset();  // drops the calls still queued for this runner
    if (standardError_ >= 0) ::close(standardError_);
}

std::vector<std::string> PrivelegedRunner::commandLine() const {
    return AdministratorRights::commandLine(verb_, arguments_, pkexec_);
}

int PrivelegedRunner::takeStandardError() {
    const int fd = standardError_;
    // Forgetting the descriptor passes ownership on: neither the destructor nor a later obtained()
    // will close it.
    standardError_ = -1;
    return fd;
}

void PrivelegedRunner::execute() {
    // A second call does nothing, even after the run has finished, because state_ never goes back
    // to NotStarted.
    if (state_ != NotStarted) return;
    state_ = Running;
    int one = 1;
    canceledFlag_.compare_exchange_strong(one, 0);

    AdministratorRights::StartOptions options;
    options.pkexec = pkexec_;
    options.standardError = wantsStandardError_ ? AdministratorRights::StandardError::Pipe
                                                : AdministratorRights::StandardError::Null;
    // The worker gets copies of everything it reads. It only carries this into the posted calls,
    // which run while the context, and so the runner, still exists.
    std::thread([shared = shared_, verb = verb_, arguments = arguments_, options, this] {
        pthread_setname_np(pthread_self(), "prielegedrunner");
        Error error;
        auto child = AdministratorRights::start(verb, arguments, options, &error);
        if (!child) {
            shared->post([this, error] { failedToStart(error); });
            return;
        }
        // Closed by the holder unless obtained() takes it, so a hand-over dropped with the
        // runner leaks nothing.
        auto pipe = std::make_shared<Holder>(child->takeStandardError());
        shared->post([this, pipe] { obtained(std::exchange(pipe->fd, -1)); });
        // The wait begins after the hand-over was queued, so obtained() runs before exited(). A
        // wait that yields no status is passed on as -1.
        const int status = child->wait().value_or(-1);
        shared->post([this, status] { exited(status); });
    }).detach();
}

void PrivelegedRunner::obtained(int standardError) {
    if (standardError_ >= 0) ::close(standardError_);
    standardError_ = standardError;
    if (state_ != NotStarted && delegate_) delegate_->runnerDidObtainHandles(this);
}

void PrivelegedRunner::reportStarted() {
    // Success is reported at most once, and not after a failure or an exit.
    if (state_ != Running || startReported_ || canceledFlag_.load() != 0) return;
    startReported_ = true;
    if (delegate_) delegate_->runnerDidStartExecute(this, nullptr);
}

// Flag and state are set before the delegate hears of the error, so a reportStarted() made from
// that callback is ignored. With status 126 the information holds the description and
// {"AppleScriptError": {"exit": 126}}; without a status the second entry is left out.
void PrivelegedRunner::finishWithError(long long code, std::optional<int> status, const std::string& description) {
    int zero = 0;
    canceledFlag_.compare_exchange_strong(zero, 1);
    state_ = Finished;
    Dictionary info;
    info.set(std::string(platform::kErrorDescriptionKey), Value(description));
    if (status) {
        Dictionary exit;
        exit.set(std::string(kPrivelegedRunnerExitKey), Value(static_cast<long long>(*status)));
        info.set(std::string(kPrivelegedRunnerAppleScriptErrorKey), Value(std::move(exit)));
    }
    const Error error(std::string(kPrivelegedRunnerErrorDomain), code, std::move(info));
    if (delegate_) delegate_->runnerDidStartExecute(this, &error);
}

void PrivelegedRunner::failedToStart(const Error& error) {
    finishWithError(kPrivelegedRunnerNotPreparedError, std::nullopt, error.localizedDescription());
}

void PrivelegedRunner::exited(int status) {
    exitStatus_ = status;
    // An exit is an error only if no start was reported. The delegate then gets
    // runnerDidStartExecute with the error first and runnerDidExit after it; otherwise it gets
    // runnerDidExit alone.
    if (!startReported_ && state_ == Running) {
        if (AdministratorRights::outcomeOfStatus(status) == platform::security::AdministratorOutcome::Dismissed)
            finishWithError(kPrivelegedRunnerCancelledError, status, "the administrator authentication was dismissed");
        else
            finishWithError(kPrivelegedRunnerFailedError, status,
                            "orvane-admin ended with status " + std::to_string(status) + " before it reported");
    }
    state_ = Finished;
    if (delegate_) delegate_->runnerDidExit(this, status);
}

// For example, it's becomes 'it'\''s': the quote closes the string, an escaped quote follows, and
// a new string opens. An empty value gives '', which the shell still sees as one argument.
std::string quotedForShell(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}
