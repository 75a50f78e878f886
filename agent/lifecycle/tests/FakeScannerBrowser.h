// A scanner browser fed by the test: scanners are plugged and unplugged by hand, reported on the
// main run loop as the udev browser reports them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/QzScannerBrowser.h"
#include "platform/foundation/RunLoop.h"

namespace lifecycle_test {

class FakeScannerBrowser final : public QzScannerBrowser, public std::enable_shared_from_this<FakeScannerBrowser> {
public:
    void setDelegate(std::weak_ptr<QzScannerBrowserDelegate> delegate) override { delegate_ = std::move(delegate); }
    void start() override {
        if (browsing_) return;
        browsing_ = true;
        ++starts;
        for (std::size_t i = 0; i < present_.size(); ++i) report(present_[i], i + 1 < present_.size());
    }
    void stop() override {
        browsing_ = false;
        ++generation_;
        reported_.clear();
    }
    bool isBrowsing() const override { return browsing_; }
    std::vector<QzScanner> devices() const override { return reported_; }

    // A scanner on USB at location, driven by the module bundle at modulePath (none: no module).
    void plug(std::int64_t location, std::optional<std::string> modulePath = std::nullopt) {
        QzScanner s;
        s.identifier = "scanner-" + std::to_string(location);
        s.usbLocationID = location;
        s.name = "QX90 scanner";
        s.device.modulePath = std::move(modulePath);
        present_.push_back(s);
        if (browsing_) report(s, false);
    }

    std::uint32_t lastMask = 0;
    int creations = 0;  // how often the agent asked for a browser
    int starts = 0;
    int delivered = 0;  // add reports that reached a delegate

private:
    void report(const QzScanner& s, bool moreComing) {
        std::weak_ptr<FakeScannerBrowser> weak = weak_from_this();
        platform::RunLoop::main()->perform([weak, s, moreComing, generation = generation_] {
            auto self = weak.lock();
            if (!self || !self->browsing_ || self->generation_ != generation) return;
            self->reported_.push_back(s);
            if (auto d = self->delegate_.lock()) {
                ++self->delivered;
                d->deviceBrowserDidAddDevice(*self, s, moreComing);
            }
        });
    }

    std::weak_ptr<QzScannerBrowserDelegate> delegate_;
    bool browsing_ = false;
    std::uint64_t generation_ = 0;
    std::vector<QzScanner> present_, reported_;
};

}  // namespace lifecycle_test
