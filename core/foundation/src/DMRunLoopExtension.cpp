#include "core/foundation/DMRunLoopExtension.h"

#include <chrono>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

bool com_qz_kpw_runMode(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode, double timeoutSeconds) {
    if (!loop || mode.empty() || !(timeoutSeconds > 0)) return false;

    // The private port is the run's guaranteed source: the stop timer's message ends it.
    auto port = platform::Port::create([](platform::PortMessage&&) {});
    if (!port) return false;
    loop->addSource(port, mode);

    auto queue = platform::DispatchQueue::create("com.qz.kpw.stopRunLoop");
    std::weak_ptr<platform::Port> weakPort = port;
    auto timer = platform::DispatchTimer::create(queue, [weakPort] {
        if (auto p = weakPort.lock()) (void)p->send();  // a failed send only means the run is over
    });
    // Nanoseconds by truncation; bounded so a huge time-out cannot overflow the clock.
    const double ns = timeoutSeconds >= 1e17 ? 1e17 : timeoutSeconds * 1e9;
    const auto delay = std::chrono::nanoseconds(static_cast<long long>(ns));
    const auto interval = std::chrono::duration_cast<platform::Clock::duration>(delay);
    timer->setTimer(platform::Clock::now() + interval, interval, platform::Clock::duration::zero());
    timer->resume();

    const auto result = loop->runMode(mode, platform::kDistantFuture, true);

    timer->cancel();
    loop->removeSource(port, mode);
    port->invalidate();
    return result != platform::RunLoop::RunResult::Finished;
}
