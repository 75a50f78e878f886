// The bare baseline of an idle monitor: one thread per device, each holding one libcurl handle
// (so one kept connection) and long-polling the device's change feed as the refresher does,
// nothing else (no progress callback: nothing to cancel). Runs until SIGTERM or SIGINT.
// Usage: bare_long_polls ADDRESS...
// BARE_LIKE_REFRESHER=1 adds what the device refresher's exchanges add to each handle: a
// progress callback (its cancellation) and a shared connection cache with its locks.
#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kLongPollSeconds = 20;  // the refresher's

size_t append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The feed's own seq="…", the first attribute of that name in the answer.
unsigned long long feedSeq(const std::string& body, unsigned long long old) {
    const auto at = body.find("seq=\"");
    return at == std::string::npos ? old : std::strtoull(body.c_str() + at + 5, nullptr, 10);
}

int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

// One lock per device, as each refresher has its own cache.
void lockShare(CURL*, curl_lock_data, curl_lock_access, void* lock) { static_cast<std::mutex*>(lock)->lock(); }
void unlockShare(CURL*, curl_lock_data, void* lock) { static_cast<std::mutex*>(lock)->unlock(); }

void poll(const std::string& address, bool likeRefresher) {
    CURL* curl = curl_easy_init();
    CURLSH* share = nullptr;
    std::mutex shareLock;
    if (likeRefresher) {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, &shareLock);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    std::string body;
    unsigned long long after = 0;
    bool primed = false;
    for (;;) {
        const std::string url = "http://" + address + "/xdm/feed/changes?after=" + std::to_string(after) +
                                (primed ? "&wait=" + std::to_string(kLongPollSeconds) + "&include=values" : "");
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>((kLongPollSeconds + 15) * 1000));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (likeRefresher) {
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_SHARE, share);
        }
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            after = feedSeq(body, after);
            primed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_long_polls ADDRESS...\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const char* like = std::getenv("BARE_LIKE_REFRESHER");
    const bool likeRefresher = like && std::string(like) == "1";
    for (int i = 1; i < argc; ++i) std::thread(poll, std::string(argv[i]), likeRefresher).detach();
    std::printf("bare: polling %d devices\n", argc - 1);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    std::_Exit(0);  // the polls hold no state worth ending cleanly
}
