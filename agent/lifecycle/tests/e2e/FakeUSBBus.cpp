// The end-to-end runs' USB bus: linked into a copy of the USB bundle that stands in for the real
// one, it puts a FakeUSBBackend in place of libusb when ORVANE_E2E_USB_BUS names a folder.
// Each regular file "<bus>-<port>" there is a printer plugged at that place, its contents the
// device-ID text it answers; removing the file unplugs it. The folder is looked at every
// 0.1 s by a thread of the bundle's own.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/plugins/usb/FakeUSBBackend.h"
#include "core/plugins/usb/USBDeviceID.h"

namespace {

namespace fs = std::filesystem;

struct Place {
    std::uint8_t bus = 0, port = 0;
};

bool placeOf(const std::string& name, Place& place) {
    unsigned bus = 0, port = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%u-%u%c", &bus, &port, &tail) != 2) return false;
    if (bus == 0 || bus > 255 || port == 0 || port > 15) return false;
    place = {static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(port)};
    return true;
}

FakeUSBDevice printerAt(Place place, const std::string& deviceID) {
    FakeUSBDevice d;
    d.info.bus = place.bus;
    d.info.portPath = {place.port};
    d.info.vendorID = 0x1234;
    d.info.productID = 0x0090;
    d.info.interfaces = {{0, 0, 0, kUSBPrinterClass, 0x81, 0x01, 512}};
    d.deviceIDAnswer = FakeUSBBackend::deviceIDAnswer(deviceID);
    return d;
}

void watch(std::shared_ptr<FakeUSBBackend> backend, fs::path folder) {
    std::map<std::string, std::uint32_t> plugged;  // file name to location
    for (;;) {
        std::map<std::string, std::string> present;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            Place place;
            if (!it->is_regular_file(ec) || !placeOf(it->path().filename().string(), place)) continue;
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            std::string id = text.str();
            while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
            if (!id.empty()) present[it->path().filename().string()] = id;
        }
        for (auto it = plugged.begin(); it != plugged.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            backend->unplug(it->second);
            it = plugged.erase(it);
        }
        for (const auto& [name, id] : present) {
            if (plugged.contains(name)) continue;
            Place place;
            placeOf(name, place);
            auto device = printerAt(place, id);
            const std::uint32_t location = USBLocationID(device.info);
            backend->plug(std::move(device));
            plugged[name] = location;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// At load time, before Core asks the bundle for its discovery.
[[maybe_unused]] const bool installed = [] {
    const char* folder = std::getenv("ORVANE_E2E_USB_BUS");
    std::error_code ec;
    if (!folder || !*folder || !fs::is_directory(folder, ec)) return false;
    auto backend = std::make_shared<FakeUSBBackend>(true);
    USBBackend::setSharedForTesting(backend);
    std::thread(watch, backend, fs::path(folder)).detach();
    return true;
}();

}  // namespace
