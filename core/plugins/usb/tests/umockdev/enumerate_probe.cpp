// Lists what LibusbBackend sees, one line per printer-class interface:
// "<location> <vid>:<pid> if<number>.<alternate> in=<ep> out=<ep> packet=<size>".
#include <cstdio>

#include "core/plugins/usb/LibusbBackend.h"
#include "core/plugins/usb/USBDeviceID.h"

// Walks the real USB bus through libusb and prints to standard output. A device with several
// printer-class alternates gives several lines, and one with none gives no line. Exit status 2
// means libusb did not start; an empty bus still returns 0.
int main() {
    LibusbBackend backend;
    if (!backend.isUsable()) {
        std::fprintf(stderr, "libusb did not start\n");
        return 2;
    }
    for (const auto& device : backend.devices()) {
        for (const auto& itf : device.interfaces) {
            if (itf.interfaceClass != kUSBPrinterClass) continue;
            std::printf("0x%08x %04x:%04x if%u.%u in=0x%02x out=0x%02x packet=%u\n", USBLocationID(device),
                        unsigned{device.vendorID}, unsigned{device.productID}, unsigned{itf.number},
                        unsigned{itf.alternate}, unsigned{itf.bulkIn}, unsigned{itf.bulkOut},
                        unsigned{itf.maxPacketSize});
        }
    }
    return 0;
}
