// libcurl exchanges: capped answers, no redirects, cancellable (a wake-up of the transfer's wait,
// and the progress callback while data flows).
#include "device-model/ADMHTTPRequest.h"

#include <curl/curl.h>

#include <any>
#include <iterator>
#include <mutex>

#include "core/foundation/ADMMessageQueue.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Runs HTTP exchanges on libcurl's multi interface, either blocking the caller or on a thread
// whose result returns through a run loop. An exchange borrows a pair of handles from a shared
// pool if it has one, otherwise it makes and frees its own. Body and time-out have to be set
// before the exchange starts, because it reads them without a lock. Cancelling combines an atomic
// flag with a wake-up of the waiting transfer, and a mutex guards the pointer that the wake-up
// needs.
void initCurlOnce() {
    static std::once_flag once;
    // Global set-up has to be complete before other libcurl calls, and requests may start on
    // several threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on perform's stack and is reached by both callbacks through raw pointers, so it is valid
// for that one exchange only.
struct Transfer {
    std::string* response;
    const std::atomic<bool>* cancelled;
    bool overCap = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A body of exactly the cap is accepted. The flag is needed because libcurl reports the short
    // return merely as a write error.
    if (t->response->size() + n > kXDMMaxDocument) {
        t->overCap = true;
        return 0;  // aborts the transfer
    }
    t->response->append(data, n);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

platform::Error modelError(DMDeviceModelError code, std::string text) {
    return platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), code, std::move(text));
}

}  // namespace

// libcurl asks for a different lock for each kind of data it shares (it may take one while
// holding another).
struct ADMHTTPConnectionsLocking {
    static std::mutex& of(void* user, curl_lock_data data) {
        auto& locks = static_cast<ADMHTTPConnections*>(user)->locks_;
        const auto kind = static_cast<std::size_t>(data);
        // A kind beyond the array shares the first lock instead of indexing past the end.
        return locks[kind < std::size(locks) ? kind : 0];
    }
    // The access mode is ignored, so shared readers also exclude one another.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) { of(user, data).lock(); }
    static void unlock(CURL*, curl_lock_data data, void* user) { of(user, data).unlock(); }
};

std::shared_ptr<ADMHTTPConnections> ADMHTTPConnections::create() {
    initCurlOnce();
    std::shared_ptr<ADMHTTPConnections> connections(new ADMHTTPConnections);
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ADMHTTPConnectionsLocking::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ADMHTTPConnectionsLocking::unlock);
    // The share keeps a bare pointer to this object for its lock callbacks, so it must not outlive
    // it; the destructor cleans it up.
    curl_share_setopt(share, CURLSHOPT_USERDATA, connections.get());
    if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        // share_ is not assigned yet, so the destructor that follows does not clean up this share
        // a second time.
        curl_share_cleanup(share);
        return nullptr;  // a libcurl without a shared connection cache: connect per exchange
    }
    connections->share_ = share;
    return connections;
}

namespace {

void cleanup(ADMHTTPConnections::Handles h) {
    if (h.multi) curl_multi_cleanup(static_cast<CURLM*>(h.multi));
    if (h.easy) curl_easy_cleanup(static_cast<CURL*>(h.easy));
}

// Returns both handles or neither, which is why callers test only the easy handle.
ADMHTTPConnections::Handles newHandles() {
    ADMHTTPConnections::Handles h{curl_easy_init(), curl_multi_init()};
    if (!h.easy || !h.multi) {
        cleanup(h);
        return {};
    }
    return h;
}

}  // namespace

ADMHTTPConnections::~ADMHTTPConnections() {
    // Handles first: a share still attached to a handle cannot be cleaned up.
    for (Handles h : idle_) cleanup(h);
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

ADMHTTPConnections::Handles ADMHTTPConnections::takeHandles() {
    {
        std::lock_guard hold(idleLock_);
        if (!idle_.empty()) {
            Handles h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    // Reached with the lock released, so creating handles does not hold up other requests. The
    // result can be an empty pair.
    return newHandles();
}

void ADMHTTPConnections::giveBack(Handles handles) {
    if (!handles.easy) return;
    // Options only (and with them every pointer into the ended exchange): the share and the
    // transfer engine stay.
    curl_easy_reset(static_cast<CURL*>(handles.easy));
    // With four pairs already idle, a fifth one handed back is freed, again outside the lock.
    constexpr std::size_t kMaxIdleHandles = 4;
    {
        std::lock_guard hold(idleLock_);
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(handles);
            return;
        }
    }
    cleanup(handles);
}

std::shared_ptr<ADMHTTPRequest> ADMHTTPRequest::requestWithURL(std::string url, std::string_view method) {
    if (url.empty() || method.empty()) return nullptr;
    return std::shared_ptr<ADMHTTPRequest>(new ADMHTTPRequest(std::move(url), std::string(method)));
}

ADMHTTPRequest::~ADMHTTPRequest() {
    cancel();
    if (worker_.joinable()) {
        // The worker's queue can hold the last reference to this request, so the destructor may
        // run on the worker itself. A thread cannot join itself, so it is detached then.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void ADMHTTPRequest::setBody(std::string body, std::string contentType) {
    body_ = std::move(body);
    contentType_ = std::move(contentType);
}

// Blocks until the exchange ends. True means an HTTP answer arrived, whatever its status: a 404 is
// a success here, and the caller has to look at the status code. The cancelled flag is not
// cleared, so a request cancelled beforehand gives up at the first check if the transfer is still
// running.
bool ADMHTTPRequest::perform(platform::Error* error) {
    initCurlOnce();
    response_.clear();
    status_ = 0;
    const ADMHTTPConnections::Handles handles = connections_ ? connections_->takeHandles() : newHandles();
    CURL* curl = static_cast<CURL*>(handles.easy);
    CURLM* multi = static_cast<CURLM*>(handles.multi);
    if (!curl) return platform::setError(error, modelError(kDMErrorNotReachable, "no HTTP session")), false;
    Transfer transfer{&response_, &cancelled_};
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    // Keeps libcurl from using signals for time-outs, which would be unsafe with exchanges on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ * 1000));
    // Connecting gets at most ten seconds of the total: a time-out of 30 gives 10000 ms, one of 5
    // gives 5000 ms.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout_, 10.0) * 1000));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback is off by default, and without it a cancel would not be noticed while
    // data flows.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (connections_ && connections_->share()) curl_easy_setopt(curl, CURLOPT_SHARE, connections_->share());
    if (method_ == kDMHTTPPostMethod) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy this data, so body_ must stay unchanged until the transfer ends.
        // The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
        headers = curl_slist_append(headers, ("Content-Type: " + (contentType_.empty() ? "text/plain" : contentType_)).c_str());
        // An empty Expect header stops libcurl from asking for a 100 Continue and waiting for it
        // before sending a larger body.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else if (method_ != kDMHTTPGetMethod) {
        // Other methods go out by name only; body_ is not sent for them.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    // The transfer is run here rather than by curl_easy_perform, which wakes every second to
    // look at its multi handle: 50 silent long polls cost 50 wake-ups a second. This waits for
    // the socket or libcurl's own next deadline, and cancel() wakes it.
    CURLcode rc = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
    } else {
        {
            std::lock_guard hold(multiLock_);
            // From here cancel() can wake the transfer. One that came earlier found no handle but
            // had already set the flag, which the loop reads before its first wait.
            multi_ = multi;
        }
        for (int running = 1;;) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (!running) {
                int left = 0;
                // Stands if no completion message is found, so a transfer without a result does
                // not pass as a success.
                rc = CURLE_GOT_NOTHING;
                while (CURLMsg* m = curl_multi_info_read(multi, &left))
                    if (m->msg == CURLMSG_DONE && m->easy_handle == curl) rc = m->data.result;
                break;
            }
            if (cancelled_) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // The fallback wait is one second longer than the exchange's time-out, for example
            // 6000 ms for 5 seconds, so that libcurl's own limit expires first.
            long wait = -1;
            curl_multi_timeout(multi, &wait);
            // Without a deadline of libcurl's, the exchange's own time-out bounds the wait.
            if (wait < 0 || wait > static_cast<long>(timeout_ * 1000) + 1000) wait = static_cast<long>(timeout_ * 1000) + 1000;
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
        }
        {
            std::lock_guard hold(multiLock_);
            // Cleared under the lock before the handles are pooled or freed, so cancel() cannot
            // wake a handle this exchange no longer owns.
            multi_ = nullptr;
        }
        curl_multi_remove_handle(multi, curl);
    }
    // Has to be read before the handles go back, since that resets or frees the easy handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status_);
    if (connections_) {
        connections_->giveBack(handles);
    } else {
        cleanup(handles);
    }
    // The handle refers to this list without copying it, so it is freed only after the handle is
    // reset or cleaned up.
    curl_slist_free_all(headers);
    if (rc == CURLE_OK) return true;
    response_.clear();
    // Cancelling is tested first so that it wins over the error it caused. A cancel after a
    // complete answer changes nothing, as success has already returned.
    if (cancelled_) return platform::setError(error, modelError(kDMErrorCancelled, "request cancelled")), false;
    if (transfer.overCap) return platform::setError(error, modelError(kDMErrorBadAnswer, "answer over the size cap")), false;
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return platform::setError(error, modelError(kDMErrorTimedOut, "device did not answer in time")), false;
    return platform::setError(error, modelError(kDMErrorNotReachable, curl_easy_strerror(rc))), false;
}

void ADMHTTPRequest::cancel() {
    // The flag comes before the wake-up, so the woken loop finds it set. A wake-up sent just
    // before the wait starts is not lost either: libcurl makes the next poll return at once.
    cancelled_ = true;
    std::lock_guard hold(multiLock_);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void ADMHTTPRequest::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode,
                                       Completion completion) {
    // A request can be scheduled only once: a finished thread stays joinable until it is joined. A
    // refused call returns without running the completion.
    if (!loop || worker_.joinable()) return;
    auto self = shared_from_this();
    auto queue = ADMMessageQueue::createWithInvocation(
        [self, completion = std::move(completion)](ADMMessageQueue& q, const std::any& object) {
            q.invalidate();
            if (completion) completion(*self, std::any_cast<const platform::Error&>(object));
        });
    queue->scheduleInRunLoop(loop, mode);
    std::weak_ptr<ADMHTTPRequest> weak = self;
    // The bare pointer holds because the queue's invocation owns a reference to this request while
    // perform runs.
    worker_ = std::thread([this, queue] {
        platform::Error error;
        (void)perform(&error);
        queue->addObject(std::any(error));
    });
}

// Blocks for one exchange and returns its HTTP status, with 0 for failure. The response string is
// written only on success, and an error status such as 500 still delivers its body.
long DMHTTPExchange(const std::string& url, std::string_view method, const std::string& body,
                    const std::string& contentType, double timeout, std::string* response, platform::Error* error) {
    auto request = ADMHTTPRequest::requestWithURL(url, method);
    if (!request) return platform::setError(error, modelError(kDMErrorBadArgument, "no URL")), 0;
    request->setBody(body, contentType);
    request->setTimeout(timeout);
    if (!request->perform(error)) return 0;
    if (response) *response = request->responseBody();
    return request->statusCode();
}
