// WZTPrinterConnectionProtocol: what the library's helpers read of a printer connection.
#pragma once

#include <string>

// The printer connection (WZTTransport) answers these; helpers that only read a device's
// identity take this interface, so they can be given any connection.
class WZTPrinterConnectionProtocol {
public:
    virtual ~WZTPrinterConnectionProtocol() = default;
    virtual std::string modelName() const = 0;
    virtual std::string printerName() const = 0;
    virtual std::string serialNumber() const = 0;
    // 1 USB, 2 network, 3 Bluetooth.
    virtual int connectionType() const = 0;
};
