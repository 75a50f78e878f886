// Prints each DNS-SD service found or gone, one line each, until SIGTERM: what the namespace
// test reads to count announcements.
#include <csignal>
#include <cstdio>

#include "DMDNSSDBrowser.h"
#include "platform/foundation/RunLoopSource.h"

// Takes the service types from the command line, browses for them and prints both callbacks
// through one lambda. The SIGTERM source stops the run loop, so the program leaves through the
// normal return with exit code 0.
int main(int argc, char** argv) {
    std::vector<std::string> types(argv + 1, argv + argc);
    auto loop = platform::RunLoop::current();
    auto print = [](const char* what, const DMDNSSDService& s) {
        std::printf("%s|%s|%s|%s|%d|%s|%s|%s\n", what, s.name.c_str(), s.type.c_str(),
                    s.addresses.empty() ? "" : s.addresses.front().c_str(), s.port,
                    s.txt.value("usb_MFG").value_or("").c_str(), s.txt.value("usb_MDL").value_or("").c_str(),
                    s.txt.value("ty").value_or("").c_str());
        // Stdout to a pipe or file is block-buffered, so without the flush a reader would see
        // lines late.
        std::fflush(stdout);
    };
    DMDNSSDBrowser browser(
        loop, types, [&](const DMDNSSDService& s) { print("found", s); }, [&](const DMDNSSDService& s) { print("gone", s); });
    auto term = platform::SignalSource::create(SIGTERM, [&](int, int) { loop->stop(); });
    loop->addSource(term, platform::kDefaultRunLoopMode);
    loop->run();
    term->invalidate();
    return 0;
}
