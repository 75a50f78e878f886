/*
 * Runs one HTTPS transfer without blocking. libcurl says through its socket and timer callbacks
 * what it waits for, and onSocket and onTimeout turn that into run loop sources. When one fires,
 * drive() hands the event back to libcurl, which may call the header and write callbacks, and
 * finishIfDone() then looks for the result. Because libcurl's handles must not be freed while it
 * is on the stack, a cancel from a handler is only noted in cancelled_ and carried out by drive()
 * afterwards. teardown() is the one place that frees things.
 */
#include "routing/WZTRoutePost.h"

#include <curl/curl.h>

#include <chrono>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"

namespace {
// The header stores the handles as void* so that its users need not include curl's headers.
CURLM* M(void* p) { return static_cast<CURLM*>(p); }
CURL* E(void* p) { return static_cast<CURL*>(p); }
}  // namespace

std::shared_ptr<WZTRoutePost> WZTRoutePost::create(std::string url, std::string body, std::string contentType,
                                                   std::string caFile, std::string method, bool followRedirects) {
    // The static runs libcurl's global set-up once per process; if it failed, each later call
    // returns null as well.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised || (method != "POST" && method != "GET")) return nullptr;
    // The constructor is private, which rules out make_shared. A shared_ptr is required because
    // the run loop callbacks hold weak references to the object.
    return std::shared_ptr<WZTRoutePost>(new WZTRoutePost(std::move(url), std::move(body), std::move(contentType),
                                                          std::move(caFile), std::move(method), followRedirects));
}

WZTRoutePost::WZTRoutePost(std::string url, std::string body, std::string contentType, std::string caFile,
                           std::string method, bool followRedirects)
    : url_(std::move(url)),
      body_(std::move(body)),
      contentType_(std::move(contentType)),
      caFile_(std::move(caFile)),
      method_(std::move(method)),
      followRedirects_(followRedirects) {}

WZTRoutePost::~WZTRoutePost() { cancel(); }

bool WZTRoutePost::start(StatusHandler onStatus, DoneHandler onDone, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        teardown();
        return false;
    };
    if (multi_ || easy_) return fail("already started");
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return fail("libcurl could not make a transfer");
    CURL* e = E(easy_);
    // Set for a GET as well, though a GET sends no body.
    const std::string type = "Content-Type: " + contentType_;
    headers_ = curl_slist_append(nullptr, type.c_str());
    bool ok = headers_ != nullptr;
    ok = ok && curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, followRedirects_ ? 1L : 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // An empty caFile leaves libcurl's default trust store in place.
    ok = ok && (caFile_.empty() || curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str()) == CURLE_OK);
    if (method_ == "POST") {
        ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        // libcurl keeps this pointer without copying, so body_ must stay unchanged until the
        // transfer is over. The explicit size below lets the body contain zero bytes.
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size())) == CURLE_OK;
        // A redirect keeps the method and body (the page answers the posted tree).
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL)) == CURLE_OK;
    } else {
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    // The list is not copied either; it is held in headers_ and freed in teardown() after the easy
    // handle.
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WZTRoutePost::writeCallback) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &WZTRoutePost::headerCallback) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK;
    // Keeps libcurl from using signals, which would affect the whole process.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    if (!ok) return fail("libcurl refused the request's options (an https address is needed)");
    curl_multi_setopt(M(multi_), CURLMOPT_SOCKETFUNCTION, &WZTRoutePost::socketCallback);
    curl_multi_setopt(M(multi_), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(M(multi_), CURLMOPT_TIMERFUNCTION, &WZTRoutePost::timerCallback);
    curl_multi_setopt(M(multi_), CURLMOPT_TIMERDATA, this);
    // Must be set before the handle is added: curl_multi_add_handle asks for a first timeout
    // through timerCallback, and onTimeout ignores requests while running_ is false, so the
    // transfer would never begin.
    running_ = true;
    onStatus_ = std::move(onStatus);
    onDone_ = std::move(onDone);
    if (curl_multi_add_handle(M(multi_), e) != CURLM_OK) {
        onStatus_ = nullptr;
        onDone_ = nullptr;
        return fail("libcurl could not start the transfer");
    }
    return true;
}

void WZTRoutePost::cancel() {
    // Dropping the handlers first guarantees that neither is called later, even when the teardown
    // has to wait.
    onStatus_ = nullptr;
    onDone_ = nullptr;
    // Called from one of libcurl's callbacks (a handler that finished its owner): the handles
    // go once libcurl has returned.
    if (inCallback_) {
        cancelled_ = true;
        return;
    }
    teardown();
}

void WZTRoutePost::teardown() {
    // Cleared first because the libcurl calls below can invoke the socket and timer callbacks
    // again; with running_ false these only remove sources and never add any.
    running_ = false;
    // The run loop must stop watching the descriptors before libcurl closes them.
    for (auto& [fd, source] : sockets_) source->invalidate();
    sockets_.clear();
    if (timer_) timer_->invalidate();
    timer_.reset();
    // libcurl wants this order: detach the easy handle, free it, then free the multi handle. The
    // null checks let teardown() run again or after a start that got only halfway.
    if (multi_ && easy_) curl_multi_remove_handle(M(multi_), E(easy_));
    if (easy_) curl_easy_cleanup(E(easy_));
    if (multi_) curl_multi_cleanup(M(multi_));
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
    easy_ = multi_ = headers_ = nullptr;
    for (auto& [fd, source] : sockets_) source->invalidate();
    sockets_.clear();
}

std::size_t WZTRoutePost::headerCallback(char*, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<WZTRoutePost*>(user);
    const std::size_t n = size * count;
    // The blank line after the headers: the status is final (an interim 100 has its own).
    if (self->cancelled_) return 0;
    // libcurl passes one header line per call, so a line of at most two bytes is the bare CRLF or
    // LF that ends a block. With redirects there are several blocks; statusSeen_ keeps the handler
    // to one call.
    if (n <= 2 && !self->statusSeen_) {
        long status = 0;
        curl_easy_getinfo(E(self->easy_), CURLINFO_RESPONSE_CODE, &status);
        // A redirect that will be followed is not the answer.
        const bool followed = self->followRedirects_ && status >= 300 && status < 400;
        // An interim 100 is below 200 and is skipped. A 302 is skipped when redirects are
        // followed, and reported as the answer when they are not.
        if (status >= 200 && !followed) {
            self->statusSeen_ = true;
            if (self->onStatus_ && !self->onStatus_(status)) {
                // Remembered because libcurl will report the short return as a write error;
                // finishIfDone() uses the flag to stay silent instead.
                self->refused_ = true;
                return 0;  // ends the transfer before its body
            }
        }
    }
    return n;
}

std::size_t WZTRoutePost::writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<WZTRoutePost*>(user);
    const std::size_t n = size * count;
    if (self->cancelled_) return 0;
    // Checked before appending, so answer_ never exceeds the limit: with 1,048,000 bytes held,
    // another 1,000 would pass 1,048,576 and end the transfer. Exactly 1 MiB is still accepted.
    if (self->answer_.size() + n > kWZTRouteMaxBody) {
        self->tooLong_ = true;
        return 0;
    }
    self->answer_.append(data, n);
    return n;
}

int WZTRoutePost::socketCallback(void*, int fd, int what, void* user, void*) {
    static_cast<WZTRoutePost*>(user)->onSocket(fd, what);
    return 0;
}

int WZTRoutePost::timerCallback(void*, long ms, void* user) {
    static_cast<WZTRoutePost*>(user)->onTimeout(ms);
    return 0;
}

void WZTRoutePost::onSocket(int fd, int what) {
    // A change of interest replaces the source instead of altering it, so there is at most one per
    // descriptor.
    if (auto it = sockets_.find(fd); it != sockets_.end()) {
        it->second->invalidate();
        sockets_.erase(it);
    }
    if (what == CURL_POLL_REMOVE || !running_) return;
    std::uint32_t events = 0;
    // CURL_POLL_INOUT has both bits set and so asks for both events.
    if (what & CURL_POLL_IN) events |= platform::FdSource::kReadable;
    if (what & CURL_POLL_OUT) events |= platform::FdSource::kWritable;
    // A strong reference would form a cycle, since the object owns the source that owns this
    // lambda.
    std::weak_ptr<WZTRoutePost> weak = weak_from_this();
    auto source = platform::FdSource::create(fd, events, [weak](int readyFd, std::uint32_t ready) {
        const auto self = weak.lock();
        if (!self) return;
        int mask = 0;
        if (ready & platform::FdSource::kReadable) mask |= CURL_CSELECT_IN;
        if (ready & platform::FdSource::kWritable) mask |= CURL_CSELECT_OUT;
        // Errors and hang-ups are passed on so that libcurl notices a dead connection now and not
        // at some timeout.
        if (ready & (platform::FdSource::kError | platform::FdSource::kHangUp)) mask |= CURL_CSELECT_ERR;
        self->drive(readyFd, mask);
    });
    if (!source) return;
    sockets_[fd] = source;
    platform::RunLoop::main()->addSource(source, platform::kCommonRunLoopModes);
}

void WZTRoutePost::onTimeout(long ms) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    // libcurl sends -1 to remove its timer. A value of 0 means at once, but it still goes through
    // the run loop, because curl_multi_socket_action must not be called from inside this callback.
    if (ms < 0 || !running_) return;
    std::weak_ptr<WZTRoutePost> weak = weak_from_this();
    timer_ = platform::Timer::createWithDelay(std::chrono::milliseconds(ms), false, [weak](platform::Timer&) {
        if (const auto self = weak.lock()) self->drive(CURL_SOCKET_TIMEOUT, 0);
    });
    platform::RunLoop::main()->addTimer(timer_, platform::kCommonRunLoopModes);
}

void WZTRoutePost::drive(int fd, int mask) {
    // An event may still be delivered after the teardown, when there is no handle left to drive.
    if (!running_ || !multi_) return;
    const auto keep = shared_from_this();  // a handler may drop the last outside reference
    int stillRunning = 0;
    // While this is set, cancel() only leaves a note; freeing the handles under libcurl's feet
    // would crash it.
    inCallback_ = true;
    curl_multi_socket_action(M(multi_), fd, mask, &stillRunning);
    inCallback_ = false;
    // Comes before finishIfDone(), as a cancelled transfer must not report a result.
    if (cancelled_) return teardown();
    finishIfDone();
}

void WZTRoutePost::finishIfDone() {
    if (!running_ || !multi_) return;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(M(multi_), &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != E(easy_)) continue;
        Result result;
        // The two flags are tested before libcurl's own result, which in both cases is just a
        // write error caused by the callback's return value.
        if (refused_) {
            onDone_ = nullptr;
        } else if (tooLong_) {
            result.error = "the answer is longer than 1 MiB";
        } else if (msg->data.result == CURLE_OK) {
            result.body = std::move(answer_);
            curl_easy_getinfo(E(easy_), CURLINFO_RESPONSE_CODE, &result.status);
            char* effective = nullptr;
            if (curl_easy_getinfo(E(easy_), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                result.finalURL = effective;
        } else {
            // The buffer holds the more detailed text but may be empty; the general text for the
            // code is used then.
            result.error = errorBuffer_[0] ? std::string(errorBuffer_) : curl_easy_strerror(msg->data.result);
        }
        // The handler is moved out and everything freed before it runs, so it may cancel or
        // release this object. The result was copied out earlier, since msg and the handles are
        // invalid after teardown().
        DoneHandler done = std::move(onDone_);
        onDone_ = nullptr;
        onStatus_ = nullptr;
        teardown();
        if (done) done(result);
        // The loop must not go round again: multi_ is null by now.
        return;
    }
}
