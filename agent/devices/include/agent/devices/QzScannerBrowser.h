// QzScannerBrowser: the local scanners the scan-button decision looks at, and the udev
// browser that finds them.
//
// Contract:
// - A browser lives on the main thread: start, stop, devices and the delegate calls all happen
//   there. Delegate calls arrive on the main run loop in the common modes, never from inside
//   start() or stop().
// - After start() the delegate hears of every scanner present at the time (moreComing true on
//   all but the last), then of each one plugged in later; removals are reported the same way.
// - stop() ends reports at once; a stopped browser lists nothing. Destruction stops it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/ICDeviceWZTExtensions.h"

// Device-type bits of a browser's mask: scanners, on this computer.
inline constexpr std::uint32_t kQzScannerBrowserTypeScanner = 2;
inline constexpr std::uint32_t kQzScannerBrowserLocationLocal = 256;
inline constexpr std::uint32_t kQzScannerBrowserLocalScanners =
    kQzScannerBrowserTypeScanner | kQzScannerBrowserLocationLocal;  // 258

// One scanner as a browser reports it.
struct QzScanner {
    std::string identifier;                     // unique while the scanner is present (udev: its sys path)
    std::optional<std::int64_t> usbLocationID;  // Core's "USBLocationID"; none when not on USB
    std::string name;                           // for logs
    ICDevice device;                            // the module that drives it, when one is known
};

class QzScannerBrowser;

// Told of scanners as they come and go (main thread).
class QzScannerBrowserDelegate {
public:
    virtual ~QzScannerBrowserDelegate() = default;
    virtual void deviceBrowserDidAddDevice(QzScannerBrowser& browser, const QzScanner& scanner, bool moreComing) = 0;
    virtual void deviceBrowserDidRemoveDevice(QzScannerBrowser&, const QzScanner&, bool /*moreGoing*/) {}
};

class QzScannerBrowser {
public:
    virtual ~QzScannerBrowser() = default;
    // The delegate is held weakly; an expired one is not called.
    virtual void setDelegate(std::weak_ptr<QzScannerBrowserDelegate> delegate) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isBrowsing() const = 0;
    // The scanners reported so far and still present.
    virtual std::vector<QzScanner> devices() const = 0;
};

// The system's browser: USB devices that udev marks as scanners, enumerated at start and
// followed through udev's monitor. mask: the device types asked for; a mask without local
// scanners finds nothing. Never fails: without udev it lists nothing and logs why once.
[[nodiscard]] std::shared_ptr<QzScannerBrowser> QzUdevScannerBrowserCreate(
    std::uint32_t mask = kQzScannerBrowserLocalScanners);
