// The launch URL scanner on arbitrary text: no crash, no unbounded growth.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/launch/WZTAppleEventListener.h"

namespace {
class Sink : public WZTAppleEventListenerDelegate {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Sink sink;
    WZTAppleEventListener::Options options;
    options.queues.queueIDsForSystemURI = [](std::string_view) { return std::vector<std::string>{}; };
    options.queues.systemURIWithQueueID = [](std::string_view) { return std::string(); };
    options.queues.printerNameWithQueueID = [](std::string_view) { return std::string(); };
    // No URI is supported and no queue exists, so nothing is ever stored for a device.
    options.isURISupported = [](std::string_view) { return false; };
    options.log = [](const std::string&) {};
    options.openFile = [](const std::string&) { return false; };
    WZTAppleEventListener listener(std::move(options));
    listener.setDelegate(&sink);
    std::string text(reinterpret_cast<const char*>(data), size);
    listener.handleOpenURLRequest("qx90utility://launch?" + text);
    listener.handleOpenURLRequest(text);
    (void)WZTPercentDecodeUTF8(text);
    return 0;
}
