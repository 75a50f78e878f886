// event-store-test-peer: the other process of the store's bus suites.
//   notices <program> <mask> <id>...   hands one change notice per id to the coalescing
//                                      poster as program, prints "handed" and exits
//                                      normally at once (the poster flushes at exit)
#include <cstdio>
#include <string>
#include <vector>

#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStoreConstants.h"

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv, argv + argc);
    if (a.size() < 4 || a[1] != "notices") return 2;
    auto& poster = QzESDistributedNotificationCenter::defaultCenter(a[2]);
    for (std::size_t i = 4; i < a.size(); ++i) {
        platform::Dictionary info;
        info.set(std::string(QzEventStoreChangedEventIDKey), platform::Array{platform::Value(a[i])});
        info.set(std::string(QzEventStoreChangeKey), platform::Value(std::stoll(a[3])));
        info.set(std::string(QzEventStoreModifierUserName), platform::Value("peer"));
        poster.postNotification(info);
    }
    std::printf("handed\n");
    std::fflush(stdout);
    return 0;
}
