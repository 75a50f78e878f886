// notice-listener LOG NAME: observes the session's distributed notices named NAME and appends one
// line per string the notice carries at its top level, "<key>\t<string>" (a list of strings
// gives a line each), then "end", to LOG. Prints "ready" once it observes; stays until killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {

void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: notice-listener LOG NAME\n");
        return 2;
    }
    const std::string log = argv[1];
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    auto observer = center.addObserver(argv[2], std::nullopt, [log](const platform::DistributedNotification& n) {
        std::string lines;
        for (const auto& [key, value] : n.userInfo) {
            if (value.string()) lines += key + "\t" + *value.string() + "\n";
            if (value.array())
                for (const auto& item : *value.array())
                    if (item.string()) lines += key + "\t" + *item.string() + "\n";
        }
        append(log, lines + "end\n");  // one write per notice
    });
    std::printf("ready\n");
    std::fflush(stdout);
    auto loop = platform::RunLoop::main();
    auto keeper = platform::Timer::create(platform::kDistantFuture, std::chrono::hours(1), [](platform::Timer&) {});
    loop->addTimer(keeper, platform::kDefaultRunLoopMode);
    loop->run();
    return 0;
}
