// event-store-test-peer: the other process of the store's bus suites.
//   notices <program> <mask> <id>...   hands one change notice per id to the coalescing
//                                      poster as program, prints "handed" and exits
//                                      normally at once (the poster flushes at exit)
//   store <program> <resources> [<user name>]
//                                      the shared front on the store of $ORVANE_ROOT as
//                                      program (the user name, when given, stands in for
//                                      "Current User Name"); prints "ready", then runs the
//                                      commands read from stdin, one answer line each,
//                                      and every local notice as it arrives:
//       add <source> <class>           "added <id>"
//       read|unread <id>...            marks each and saves it: "saved"
//       bump <id> <n>                  n saves with a new value each, fetching the event
//                                      again on -994: "bumped <successes> <refetches>"
//       block|unblock <source|-> <class|->   "blocked" / "unblocked"
//       register <path>                "registered" (the path is the rest of the line)
//       count                          "count <events>"
//       version <id>                   "version <n>"
//     Failures answer "error <code>". At the end of input it exits normally.
//     Notices: "notice <local|external> <mask> <id or -> <application or -> <user name>"
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event-store/QzBusFileUpdatedChannel.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::mutex outLock;

void say(const std::string& line) {
    std::lock_guard hold(outLock);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::string text(const platform::Value* v) {
    if (!v) return "-";
    if (v->string()) return v->string()->empty() ? "-" : *v->string();
    if (v->array() && !v->array()->empty()) return text(&v->array()->front());
    return "-";
}

int notices(const std::vector<std::string>& a) {
    if (a.size() < 4) return 2;
    auto& poster = QzESDistributedNotificationCenter::defaultCenter(a[2]);
    for (std::size_t i = 4; i < a.size(); ++i) {
        platform::Dictionary info;
        info.set(std::string(QzEventStoreChangedEventIDKey), platform::Array{platform::Value(a[i])});
        info.set(std::string(QzEventStoreChangeKey), platform::Value(std::stoll(a[3])));
        info.set(std::string(QzEventStoreModifierUserName), platform::Value("peer"));
        poster.postNotification(info);
    }
    say("handed");
    return 0;
}

std::string errorLine(const platform::Error& e) { return "error " + std::to_string(e.code()); }

std::shared_ptr<QzEventSource> device(const std::string& id) {
    auto s = std::make_shared<QzEventSource>();
    s->setIdentifier(id);
    s->setName("QX90");
    return s;
}

std::optional<std::string> optionalWord(const std::string& w) {
    if (w == "-") return std::nullopt;
    return w;
}

// One command on the main thread; answers its line.
std::string run(QzEventStore& front, const std::vector<std::string>& w) {
    platform::Error error;
    const std::string& verb = w[0];
    if (verb == "add" && w.size() == 3) {
        auto event = eventWithEventClassID(w[2]);
        if (!event) {
            event = std::make_unique<QzEvent>();
            event->setClassID(w[2]);
            event->setHandler("PeerPlugin");
            event->setSeverity(3);
            event->setStatus({0, 5});
        }
        event->setSource(device(w[1]));
        event->setTriggerTime(platform::Date::now());
        return front.addEvent(event.get(), &error) ? "added " + event->identifier() : errorLine(error);
    }
    if ((verb == "read" || verb == "unread") && w.size() >= 2) {
        for (std::size_t i = 1; i < w.size(); ++i) {
            auto event = eventWithEventID(w[i]);
            if (!event) return "error " + std::to_string(QzESErrorEntryNotFound);
            event->setReadStatus(verb == "read");
            if (!front.saveEvent(event.get(), &error)) return errorLine(error);
        }
        return "saved";
    }
    if (verb == "bump" && w.size() == 3) {
        const int n = std::stoi(w[2]);
        int successes = 0, refetches = 0;
        auto event = eventWithEventID(w[1]);
        while (event && successes < n) {
            event->setValue(platform::Value(std::to_string(::getpid()) + "/" + std::to_string(successes)), "Peer Value");
            platform::Error e;
            if (front.saveEvent(event.get(), &e)) {
                ++successes;
            } else if (e.code() == QzESErrorEventNotUpToDate) {
                ++refetches;
                event = eventWithEventID(w[1]);
            } else {
                return errorLine(e);
            }
        }
        if (!event) return "error " + std::to_string(QzESErrorEntryNotFound);
        return "bumped " + std::to_string(successes) + " " + std::to_string(refetches);
    }
    if ((verb == "block" || verb == "unblock") && w.size() == 3) {
        std::shared_ptr<QzEventSource> source;
        if (auto id = optionalWord(w[1])) source = device(*id);
        if (!front.shouldBlock(verb == "block", optionalWord(w[2]), source.get(), &error)) return errorLine(error);
        return verb + "ed";
    }
    if (verb == "register" && w.size() == 2)
        return front.shouldApplicationAtPath(w[1], 1, &error) ? "registered" : errorLine(error);
    if (verb == "count" && w.size() == 1) {
        std::int64_t n = front.countOfEventsWithPredicate(static_cast<const platform::Predicate*>(nullptr), &error);
        return n < 0 ? errorLine(error) : "count " + std::to_string(n);
    }
    if (verb == "version" && w.size() == 2) {
        auto event = eventWithEventID(w[1]);
        return event ? "version " + std::to_string(event->versionNumber())
                     : "error " + std::to_string(QzESErrorEntryNotFound);
    }
    return "error usage";
}

int store(const std::vector<std::string>& a) {
    if (a.size() < 4) return 2;
    QzDatabaseAccessorConfiguration c;
    c.programIdentifier = a[2];
    c.resources = a[3];
    if (a.size() > 4) c.userName = a[4];
    c.channel = std::make_shared<QzBusFileUpdatedChannel>();
    QzDatabaseAccessor::setSharedConfiguration(c);
    if (!QzDatabaseAccessor::sharedDBAccessor()) {
        say("error no store");
        return 1;
    }
    QzEventStore& front = QzEventStore::sharedQzEventStore();

    auto print = [](bool local) {
        return [local](const platform::Notification& n) {
            const auto* mask = n.userInfo.find(QzEventStoreChangeKey);
            say(std::string("notice ") + (local ? "local " : "external ") + std::to_string(mask ? mask->toInt() : 0) +
                " " + text(n.userInfo.find(QzEventStoreChangedEventIDKey)) + " " +
                text(n.userInfo.find(QzEventStoreModifierApplicationIDKey)) + " " +
                text(n.userInfo.find(QzEventStoreModifierUserName)));
        };
    };
    auto& centre = platform::NotificationCenter::defaultCenter();
    auto localToken = centre.addObserver(QzEventStoreChangedNotification, nullptr, print(true));
    auto externalToken = centre.addObserver(QzEventStoreChangedExternallyNotification, nullptr, print(false));

    auto loop = platform::RunLoop::main();
    std::atomic<bool> done{false};
    // Commands run on the main thread, between the deliveries of received notices.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (!w.empty() && w[0] == "register" && line.size() > 9) w = {"register", line.substr(9)};
            if (w.empty()) continue;
            loop->perform([&front, w] { say(run(front, w)); });
        }
        loop->perform([&done] { done = true; });
    });
    say("ready");
    while (!done) loop->runMode(platform::kDefaultRunLoopMode, 1.0);
    reader.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv, argv + argc);
    if (a.size() >= 2 && a[1] == "notices") return notices(a);
    if (a.size() >= 2 && a[1] == "store") return store(a);
    return 2;
}
