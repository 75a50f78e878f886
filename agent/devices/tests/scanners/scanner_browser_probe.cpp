// Lists the local scanners the udev browser finds, one "scanner|<location>|<name>" line each
// (location in hex, "none" without one), then "listed|<count>". With "nomask", asks for a mask
// without local scanners.
#include <cstdio>
#include <cstring>

#include "agent/devices/QzScannerBrowser.h"
#include "platform/foundation/RunLoop.h"

namespace {
class Printer final : public QzScannerBrowserDelegate {
public:
    void deviceBrowserDidAddDevice(QzScannerBrowser&, const QzScanner& s, bool moreComing) override {
        if (s.usbLocationID)
            std::printf("scanner|0x%08llx|%s|%s\n", static_cast<unsigned long long>(*s.usbLocationID), s.name.c_str(),
                        moreComing ? "more" : "last");
        else
            std::printf("scanner|none|%s|%s\n", s.name.c_str(), moreComing ? "more" : "last");
    }
};
}  // namespace

int main(int argc, char** argv) {
    const bool noMask = argc > 1 && std::strcmp(argv[1], "nomask") == 0;
    auto browser = QzUdevScannerBrowserCreate(noMask ? kQzScannerBrowserTypeScanner : kQzScannerBrowserLocalScanners);
    auto delegate = std::make_shared<Printer>();
    browser->setDelegate(delegate);
    browser->start();
    bool done = false;
    // Queued after the browser's first report, which lists what was present at start.
    platform::RunLoop::main()->perform([&] {
        std::printf("listed|%zu\n", browser->devices().size());
        browser->stop();
        std::printf("after stop|%zu\n", browser->devices().size());
        done = true;
    });
    while (!done) platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 10.0, true);
    return 0;
}
