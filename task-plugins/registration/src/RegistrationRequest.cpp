// WZTRegistrationRequest: libcurl's multi interface on the main run loop.
#include "RegistrationRequest.h"

#include <curl/curl.h>

#include <chrono>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"

namespace {

// The handle members are void pointers, so these casts bring back the libcurl types. The compiler
// cannot tell the two apart here: M is for multi_ and E for easy_.
CURLM* M(void* p) { return static_cast<CURLM*>(p); }
CURL* E(void* p) { return static_cast<CURL*>(p); }

// A transfer that stalls (no byte for this long) or runs longer than the total ends with an
// error, so a server that never answers cannot keep the progress sheet up for ever.
constexpr long kConnectTimeoutSeconds = 30;
// Used with a limit of 1 byte per second: an average below that for this long ends the transfer.
constexpr long kLowSpeedSeconds = 60;
// Counts from the start of the transfer and includes connecting, so a connection that takes 20
// seconds leaves 160 for the rest.
constexpr long kTotalTimeoutSeconds = 180;

}  // namespace

// The global set-up runs once, and its outcome is kept: after a failure each later call answers
// nullptr too. The object must live in a shared_ptr, because the event handlers reach it through
// weak_from_this and drive uses shared_from_this.
std::shared_ptr<WZTRegistrationRequest> WZTRegistrationRequest::create(std::string url, std::string body,
                                                                      std::string caFile) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return nullptr;
    return std::shared_ptr<WZTRegistrationRequest>(
        new WZTRegistrationRequest(std::move(url), std::move(body), std::move(caFile)));
}

WZTRegistrationRequest::WZTRegistrationRequest(std::string url, std::string body, std::string caFile)
    : url_(std::move(url)), body_(std::move(body)), caFile_(std::move(caFile)) {}

// No weak pointer can be locked any more at this point, so a late event finds no request. The
// completion is dropped without being called.
WZTRegistrationRequest::~WZTRegistrationRequest() { cancel(); }

// Sets up the transfer and returns; the run loop carries it on through drive. On true, the outcome
// comes through the completion; on false, the completion is not called and error, if given, holds
// the reason.
bool WZTRegistrationRequest::start(Completion completion, std::string* error) {
    const auto fail = [&](const char* why) {
        if (error) *error = why;
        teardown();
        return false;
    };
    if (multi_ || easy_) return fail("the request was already started");
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return fail("libcurl could not make a transfer");
    CURL* e = E(easy_);
    // libcurl keeps only the pointer to this list, so it must stay until the easy handle is gone;
    // teardown frees it after that.
    headers_ = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    bool ok = headers_ != nullptr;
    // Each step runs only if those before it succeeded, so one refused option skips the rest and
    // is reported once below.
    ok = ok && curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    // Redirects are not followed, as CURLOPT_FOLLOWLOCATION is left at its default; a 3xx status
    // reaches the completion like any other.
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && (caFile_.empty() || curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str()) == CURLE_OK);
    ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    // POSTFIELDS does not copy the data, so body_ must not change or go away while the transfer
    // lives.
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WZTRegistrationRequest::writeCallback) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK;
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT, kTotalTimeoutSeconds) == CURLE_OK;
    if (!ok) return fail("libcurl refused the request's options (an https address is needed)");
    curl_multi_setopt(M(multi_), CURLMOPT_SOCKETFUNCTION, &WZTRegistrationRequest::socketCallback);
    curl_multi_setopt(M(multi_), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(M(multi_), CURLMOPT_TIMERFUNCTION, &WZTRegistrationRequest::timerCallback);
    curl_multi_setopt(M(multi_), CURLMOPT_TIMERDATA, this);
    // libcurl asks for its first time-out from inside add_handle.
    running_ = true;
    // Both fields are set before add_handle because that call already reaches onTimeout, which
    // ignores requests while running_ is false. Setting running_ afterwards would lose the first
    // timer, and nothing would drive the transfer.
    completion_ = std::move(completion);
    if (curl_multi_add_handle(M(multi_), e) != CURLM_OK) {
        completion_ = nullptr;
        return fail("libcurl could not start the transfer");
    }
    return true;
}

// The completion is dropped first, so a cancelled request never reports back. Calling it again, or
// after the end, finds nothing left to release.
void WZTRegistrationRequest::cancel() {
    completion_ = nullptr;
    teardown();
}

// The order matters: running_ goes false first so that callbacks libcurl makes during clean-up add
// no sources or timers; watchers go before libcurl closes their sockets; the easy handle leaves
// the multi handle before either is freed. Each handle is tested, since start may fail with only
// some of them made.
void WZTRegistrationRequest::teardown() {
    running_ = false;
    for (auto& [fd, source] : sockets_) source->invalidate();
    sockets_.clear();
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (multi_ && easy_) curl_multi_remove_handle(M(multi_), E(easy_));
    if (easy_) curl_easy_cleanup(E(easy_));
    if (multi_) curl_multi_cleanup(M(multi_));
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
    easy_ = multi_ = headers_ = nullptr;
    // Sources made while the handles were torn down (libcurl reports closed sockets) go too.
    for (auto& [fd, source] : sockets_) source->invalidate();
    sockets_.clear();
}

std::size_t WZTRegistrationRequest::writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<WZTRegistrationRequest*>(user);
    const std::size_t n = size * count;
    const std::size_t room = kWZTRegistrationMaxAnswer - self->answer_.size();
    self->answer_.append(data, n < room ? n : room);
    // Reports the full count even when the answer is cut at the cap; a smaller number would make
    // libcurl abort with a write error. With room for 100 bytes and 300 arriving, 100 are kept and
    // 300 returned.
    return n;
}

int WZTRegistrationRequest::socketCallback(void*, int fd, int what, void* user, void*) {
    static_cast<WZTRegistrationRequest*>(user)->onSocket(fd, what);
    return 0;
}

int WZTRegistrationRequest::timerCallback(void*, long timeoutMs, void* user) {
    static_cast<WZTRegistrationRequest*>(user)->onTimeout(timeoutMs);
    return 0;
}

// Each call states the complete new interest in fd, so the old source is replaced rather than
// adjusted. CURL_POLL_INOUT has both the IN and OUT bits and so sets both events.
void WZTRegistrationRequest::onSocket(int fd, int what) {
    if (auto it = sockets_.find(fd); it != sockets_.end()) {
        it->second->invalidate();
        sockets_.erase(it);
    }
    if (what == CURL_POLL_REMOVE || !running_) return;
    std::uint32_t events = 0;
    if (what & CURL_POLL_IN) events |= platform::FdSource::kReadable;
    if (what & CURL_POLL_OUT) events |= platform::FdSource::kWritable;
    // Weak, because the request owns the source through sockets_; a strong capture would form a
    // cycle and keep both alive.
    std::weak_ptr<WZTRegistrationRequest> weak = weak_from_this();
    auto source = platform::FdSource::create(fd, events, [weak](int readyFd, std::uint32_t ready) {
        const auto self = weak.lock();
        if (!self) return;
        int mask = 0;
        if (ready & platform::FdSource::kReadable) mask |= CURL_CSELECT_IN;
        if (ready & platform::FdSource::kWritable) mask |= CURL_CSELECT_OUT;
        if (ready & (platform::FdSource::kError | platform::FdSource::kHangUp)) mask |= CURL_CSELECT_ERR;
        self->drive(readyFd, mask);
    });
    if (!source) return;
    sockets_[fd] = source;
    platform::RunLoop::main()->addSource(source, platform::kCommonRunLoopModes);
}

// libcurl wants a single timer, so each call replaces the last, and -1 only removes it. A delay of
// 0 still goes through the run loop, because libcurl must not be re-entered from its own callback.
void WZTRegistrationRequest::onTimeout(long timeoutMs) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (timeoutMs < 0 || !running_) return;
    std::weak_ptr<WZTRegistrationRequest> weak = weak_from_this();
    timer_ = platform::Timer::createWithDelay(std::chrono::milliseconds(timeoutMs), false, [weak](platform::Timer&) {
        if (const auto self = weak.lock()) self->drive(CURL_SOCKET_TIMEOUT, 0);
    });
    platform::RunLoop::main()->addTimer(timer_, platform::kCommonRunLoopModes);
}

void WZTRegistrationRequest::drive(int fd, int eventMask) {
    if (!running_ || !multi_) return;
    // The completion may drop the last outside reference to this request.
    const auto keep = shared_from_this();
    int stillRunning = 0;
    // This call may come back into onSocket, onTimeout and writeCallback before it returns. The
    // end of the transfer is read from the message queue afterwards, not from stillRunning.
    curl_multi_socket_action(M(multi_), fd, eventMask, &stillRunning);
    finishIfDone();
}

void WZTRegistrationRequest::finishIfDone() {
    if (!running_ || !multi_) return;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(M(multi_), &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != E(easy_)) continue;
        Result result;
        // CURLE_OK means only that an answer arrived: a 404 also lands here, with its status set
        // and no error text.
        if (msg->data.result == CURLE_OK) {
            curl_easy_getinfo(E(easy_), CURLINFO_RESPONSE_CODE, &result.status);
            result.body = std::move(answer_);
        } else {
            result.error = errorBuffer_[0] ? std::string(errorBuffer_) : curl_easy_strerror(msg->data.result);
        }
        // The completion is moved out and the handles released before it is called, so it may
        // cancel or drop the request. msg must not be read after teardown, which is why the result
        // is filled in first.
        Completion completion = std::move(completion_);
        completion_ = nullptr;
        teardown();
        if (completion) completion(result);
        return;
    }
}
