// Reachability checks on the global queue, answered on the verifier's run loop.
#include "common-lib/WZTReachabilityVerifier.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/DispatchQueue.h"

// Checks in the background whether a device answers and tells a delegate on a chosen run loop. A
// start takes a new generation number and queues isDeviceReachable on the global queue; the result
// then goes to the loop, where the delegate is called. Both steps compare their generation with
// the current one and drop the answer when a later start, stop or unscheduling has changed it. The
// queued work holds this shared state and not the verifier, whose destructor clears owner.
struct WZTReachabilityVerifier::State {
    std::mutex mutex;  // guards everything below
    std::weak_ptr<WZTReachabilityVerifierDelegate> delegate;
    std::shared_ptr<platform::RunLoop> loop;
    std::string mode;
    std::string modelName;
    unsigned long generation = 0;  // bumped by every start, stop and unscheduling
    WZTReachabilityVerifier* owner = nullptr;
};

namespace {

// A TCP connection to host:port within the time-out.
bool connects(const std::string& host, const std::string& port, bool numeric) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST the text is parsed as an address and no name lookup is made; other text
    // then fails here.
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        // The socket is non-blocking so that connect returns at once and poll can limit the wait.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // The time-out, converted to milliseconds, applies to each address: a host with three
            // silent addresses can take three times kConnectTimeout, besides the name lookup.
            if (::poll(&p, 1, static_cast<int>(WZTReachabilityVerifier::kConnectTimeout * 1000)) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                // poll also wakes when the connection fails, so SO_ERROR has to tell success (0)
                // from a refusal.
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

std::string param(const platform::Dictionary& params, std::string_view key) {
    const platform::Value* v = params.find(key);
    if (!v) return {};
    // A port may be stored as a number or as text; the integer 9100 becomes "9100", so validPort
    // sees one form.
    if (v->isInteger()) return std::to_string(v->toInt());
    return v->stringOr();
}

bool validPort(const std::string& port) {
    // At most five digits reach strtol, so it can't overflow. The digit test also refuses signs
    // and spaces, which strtol would accept.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    return n > 0 && n < 65536;
}

}  // namespace

// Blocks while it looks up and connects, which is why the verifier runs it on the global queue.
bool WZTReachabilityVerifier::isDeviceReachable(const std::string& uri) {
    auto record = ADMServiceInfo::serviceInfoWithURI(uri);
    if (!record) return false;
    const std::string type = record->connectionType().value_or(std::string());
    if (!ADMServiceInfo::isNetworkConnectionType(type)) return record->isReachable();
    const platform::Dictionary params = record->connectionParams().value_or(platform::Dictionary());
    std::string host = param(params, kIPAddressParam);
    // Must be set before the host name is tried below, since it records that the host came from
    // the address parameter.
    const bool numeric = !host.empty();
    if (host.empty()) host = param(params, kHostNameParam);
    if (host.empty()) return record->isReachable();  // a service to resolve: Core's device answers
    std::string port = param(params, kIPPortParam);
    if (!validPort(port)) port = param(params, "HTTPPort");
    // Falls back by protocol when neither parameter holds a valid port: 631 for IPP, 515 for LPD,
    // otherwise 9100.
    if (!validPort(port)) port = type == kIPPConnectionType ? "631" : type == kLPDConnectionType ? "515" : "9100";
    return connects(host, port, numeric);
}

WZTReachabilityVerifier::WZTReachabilityVerifier() : state_(std::make_shared<State>()) { state_->owner = this; }

WZTReachabilityVerifier::~WZTReachabilityVerifier() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->owner = nullptr;
}

void WZTReachabilityVerifier::setDelegate(std::weak_ptr<WZTReachabilityVerifierDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

void WZTReachabilityVerifier::setModelName(std::string modelName) {
    std::lock_guard lock(state_->mutex);
    state_->modelName = std::move(modelName);
}

std::string WZTReachabilityVerifier::modelName() const {
    std::lock_guard lock(state_->mutex);
    return state_->modelName;
}

void WZTReachabilityVerifier::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string mode) {
    std::lock_guard lock(state_->mutex);
    state_->loop = loop;
    state_->mode = std::move(mode);
}

void WZTReachabilityVerifier::removeFromRunLoop() {
    std::lock_guard lock(state_->mutex);
    state_->loop = nullptr;
    // A check already under way stays unreported even if the verifier is scheduled again before it
    // ends.
    ++state_->generation;
}

void WZTReachabilityVerifier::stop() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
}

void WZTReachabilityVerifier::startVerifyDeviceReachability(const std::string& uri) {
    unsigned long generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        // With generation 3 current, this start takes 4, and an answer still carrying 3 is
        // dropped.
        generation = ++state_->generation;
    }
    std::shared_ptr<State> state = state_;
    platform::DispatchQueue::global()->async([state, generation, uri] {
        const bool reachable = isDeviceReachable(uri);
        std::shared_ptr<platform::RunLoop> loop;
        std::string mode;
        {
            std::lock_guard lock(state->mutex);
            // The loop is looked up when the check ends, so scheduling may follow the start;
            // without a loop by then, the answer is lost.
            if (state->generation != generation || !state->loop) return;
            loop = state->loop;
            mode = state->mode;
        }
        loop->performInModes(
            [state, generation, uri, reachable] {
                std::shared_ptr<WZTReachabilityVerifierDelegate> delegate;
                WZTReachabilityVerifier* owner = nullptr;
                {
                    // Checked again on the loop: a stop made after the check ended still wins.
                    std::lock_guard lock(state->mutex);
                    if (state->generation != generation || !state->owner) return;
                    delegate = state->delegate.lock();
                    owner = state->owner;
                }
                // The lock is released by now, so the delegate can call methods such as stop() or
                // modelName(), which take the same non-recursive mutex.
                if (!delegate) return;
                if (reachable) delegate->reachabilityVerifierDeviceIsReachable(*owner, uri);
                else delegate->reachabilityVerifierDeviceIsNotReachable(*owner, uri);
            },
            {mode});
        // Wakes a loop that may be asleep, so that the answer doesn't wait for another event.
        loop->wakeUp();
    });
}
