// The Bonjour bundle end to end, for the namespace test: browses the services of a channel
// ("Print" unless named) through the plug-in manager and prints each found or gone, one line
// each; the first found "Print" record is resolved and 1 MiB goes through its "Print" channel
// to this program's own listener. Runs until SIGTERM. First line: "listening|PORT", the port to
// publish.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

using platform::Dictionary;

namespace {

// Drives discovery, resolving and printing from one run loop in main. Events prints what the
// discovery session reports and queues found records; main takes them off the queue and hands the
// first to resolveAndPrint, which compares what its own listener received with what it sent. The
// listener is opened before discovery starts, because its port has to be announced for the service
// to be published. This lock keeps output lines whole when threads print at the same time.
std::mutex outLock;
void say(const std::string& line) {
    std::lock_guard guard(outLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A missing dictionary, a missing key and a value that isn't a string all give "". The dictionary
// is held in a local because v points into it.
std::string param(const std::shared_ptr<ADMServiceInfo>& record, std::string_view key) {
    const auto params = record->connectionParams().value_or(Dictionary{});
    const platform::Value* v = params.find(key);
    return v && v->string() ? *v->string() : "";
}

class Events : public IDMServiceDiscoveryDelegate {
public:
    void serviceDiscoveryDidFindService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& record) override {
        say("found|" + record->uri().value_or("?") + "|" + record->serviceName().value_or("") + "|" +
            record->vendorName().value_or("") + "|" + record->modelName().value_or(""));
        // The record is only queued here; main does the slow resolve and print outside the
        // callback.
        std::lock_guard guard(lock);
        pending.push_back(record);
    }
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& record) override {
        say("gone|" + record->uri().value_or("?"));
    }
    std::mutex lock;
    std::deque<std::shared_ptr<ADMServiceInfo>> pending;
};

// Tells the end of a resolve from its success: both callbacks set done, but only the first sets
// resolved, so a failure ends the wait at once.
class Resolution : public ADMServiceInfoDelegate {
public:
    bool done = false, resolved = false;
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>&) override { done = resolved = true; }
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>&, const std::optional<Dictionary>&) override { done = true; }
};

// A fresh record from the URI alone (as a program would store it), resolved, then printed to.
void resolveAndPrint(const std::shared_ptr<ADMServiceInfo>& found, int listener) {
    auto record = ADMServiceInfo::serviceInfoWithURI(found->uri().value_or(""));
    if (!record) return say("resolve-failed|no record");
    auto delegate = std::make_shared<Resolution>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(10);
    auto loop = platform::RunLoop::current();
    // Twice the resolve time-out, so the record's own failure can normally end the loop before
    // this deadline does.
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(20);
    while (!delegate->done && platform::Clock::now() < deadline) loop->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    record->setDelegate(std::weak_ptr<ADMServiceInfoDelegate>());
    if (!delegate->resolved) return say("resolve-failed|" + record->uri().value_or(""));
    say("resolved|" + record->vendorName().value_or("") + "|" + record->modelName().value_or("") + "|" +
        param(record, kIPAddressParam) + "|" + param(record, kIPPortParam));

    std::string job(1 << 20, '\0');
    // 131 is odd, so the low byte runs through all 256 values; the shift adds one more every 512
    // bytes. Byte 0 is 0 and byte 512 is 1, so a lost or swapped block shows up in the comparison.
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 131 + (i >> 9));
    std::string captured;
    // Reads on its own thread, because 1 MiB can exceed the socket buffers and the write would
    // then wait for a reader. It takes one connection and reads until end of file or an error.
    std::thread peer([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[65536];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<std::size_t>(n));
        if (fd >= 0) ::close(fd);
    });
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    bool written = false;
    if (channel && channel->open()) {
        const platform::Data data(job.begin(), job.end());
        Dictionary error;
        written = channel->writeData(&data, 30, &error);
        // Closing ends the connection, which lets the peer's read loop finish; it happens after a
        // failed write too.
        channel->close();
    } else {
        ::shutdown(listener, SHUT_RD);  // lets the peer thread's accept end
    }
    // captured belongs to the peer thread until this join, so it is compared only afterwards.
    peer.join();
    say(std::string("print|") + (written && captured == job ? "ok" : "failed") + "|" + std::to_string(captured.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string channel = argc > 1 ? argv[1] : std::string(kDMPrintChannelName);
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    // IPv6 and IPv4 on one socket where the machine has IPv6: a service may be reached on either.
    int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, this means any local address and port 0: the kernel picks a free port at bind, and
    // getsockname reads it back.
    sockaddr_storage a{};
    socklen_t len = 0;
    if (listener >= 0) {
        const int no = 0;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        reinterpret_cast<sockaddr_in6&>(a).sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    } else {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        reinterpret_cast<sockaddr_in&>(a).sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 4) != 0) return 1;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);

    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
        "IDMServiceDiscovery", Dictionary{{std::string("DMServiceConnectionType"), std::string(kRendezvousConnectionType)}});
    auto session = cls ? std::dynamic_pointer_cast<IDMServiceDiscovery>(cls->make()) : nullptr;
    // No implementor, a class of another type and a failed init all end the program with exit code
    // 1.
    if (!session || !session->initWithServiceName(channel, std::string(kRendezvousConnectionType), {}))
        return 1;
    auto events = std::make_shared<Events>();
    session->setDelegate(events);
    if (!session->startServiceDiscovery()) return 1;
    say("listening|" + std::to_string(port));

    auto loop = platform::RunLoop::current();
    bool stop = false;
    auto term = platform::SignalSource::create(SIGTERM, [&](int, int) { stop = true; });
    loop->addSource(term, platform::kDefaultRunLoopMode);
    // Each pass runs the loop for at most 0.1 s, then looks at stop and the queue. A SIGTERM
    // during resolveAndPrint sets stop as well, but the print job finishes first.
    while (!stop) {
        loop->runMode(platform::kDefaultRunLoopMode, 0.1, true);
        std::shared_ptr<ADMServiceInfo> next;
        {
            // Held only to take one record. resolveAndPrint runs the loop again, and a found
            // callback arriving there needs this same lock.
            std::lock_guard guard(events->lock);
            if (!events->pending.empty()) {
                next = events->pending.front();
                events->pending.pop_front();
            }
        }
        // Only the first service is printed to: the later ones are the same publisher again.
        static bool printed = channel != kDMPrintChannelName;
        // For a channel other than "Print", printed starts out true, so records are taken off the
        // queue and dropped.
        if (next && !printed) {
            printed = true;
            resolveAndPrint(next, listener);
        }
    }
    session->stop();
    term->invalidate();
    say("stopped");
    ::close(listener);
    return 0;
}
