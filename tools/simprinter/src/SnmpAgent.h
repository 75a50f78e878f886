// simprinter::SnmpAgent: the device's SNMP agent (net-snmp agent library, its own master agent).
#pragma once

#include <atomic>
#include <future>
#include <cstdint>
#include <string>
#include <thread>

#include "DeviceState.h"
#include "platform/foundation/Error.h"

namespace simprinter {

// Object identifiers served.
inline constexpr std::string_view kSystemRoot = "1.3.6.1.2.1.1";                      // SNMPv2-MIB system
inline constexpr std::string_view kSysDescrOid = "1.3.6.1.2.1.1.1.0";
inline constexpr std::string_view kSysObjectIdOid = "1.3.6.1.2.1.1.2.0";
inline constexpr std::string_view kSysUpTimeOid = "1.3.6.1.2.1.1.3.0";
inline constexpr std::string_view kSysContactOid = "1.3.6.1.2.1.1.4.0";
inline constexpr std::string_view kSysNameOid = "1.3.6.1.2.1.1.5.0";
inline constexpr std::string_view kSysLocationOid = "1.3.6.1.2.1.1.6.0";
inline constexpr std::string_view kInterfacesRoot = "1.3.6.1.2.1.2";                  // IF-MIB interfaces
inline constexpr std::string_view kIfEntryOid = "1.3.6.1.2.1.2.2.1";                  // ifEntry
inline constexpr std::string_view kHostResourcesRoot = "1.3.6.1.2.1.25";              // HOST-RESOURCES-MIB
inline constexpr std::string_view kHrDeviceEntryOid = "1.3.6.1.2.1.25.3.2.1";         // hrDeviceEntry
inline constexpr std::string_view kHrDevicePrinterOid = "1.3.6.1.2.1.25.3.1.5";       // hrDevicePrinter
inline constexpr std::string_view kPrinterMibRoot = "1.3.6.1.2.1.43";                 // Printer-MIB
inline constexpr std::string_view kSerialNumberOid = "1.3.6.1.2.1.43.5.1.1.17.1";     // prtGeneralSerialNumber.1
inline constexpr std::string_view kSuppliesEntryOid = "1.3.6.1.2.1.43.11.1.1";        // prtMarkerSuppliesEntry
inline constexpr std::string_view kPortMonitorRoot = "1.3.6.1.4.1.2699.1.2";          // PWG port monitor MIB
inline constexpr std::string_view kDeviceIdOid = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";  // ppmPrinterIEEE1284DeviceId.1
inline constexpr std::string_view kMglRoot = "1.3.6.1.4.1.32473";                    // the maker's objects (MGL)

// Contract:
// - start() opens one UDP transport on address:port (0: the system picks) and serves
//   SNMPv1 and v2c on a thread of its own; every net-snmp call happens on that thread.
//   No configuration file, MIB file or persistent file of the machine is read or written.
// - Requests with the read community may GET/GETNEXT; SET needs the write community
//   (both from the scenario); others, SNMPv3, and everything while the device is
//   offline are dropped unanswered, as an agent does with a bad community.
// - Values are read from the device state at request time: the 1284 device ID, the
//   serial number, the supplies table from the "Supplies" tree, the MGL objects. SET
//   reaches writable MGL objects only, checked for type and length.
// - stop() ends the thread; the process may start the agent once (net-snmp keeps globals).
class SnmpAgent {
public:
    SnmpAgent(DeviceState& state, std::string workDir) : state_(state), workDir_(std::move(workDir)) {}
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;
    ~SnmpAgent();

    [[nodiscard]] bool start(const std::string& address, std::uint16_t port, platform::Error* error);
    void stop();
    std::uint16_t port() const { return port_; }

    DeviceState& state() { return state_; }

private:
    void run(std::string address, std::uint16_t port);

    DeviceState& state_;
    const std::string workDir_;
    std::uint16_t port_ = 0;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Start handshake: the thread reports 1 (listening) or -1 (failed) with its error.
    std::promise<bool> started_;
    std::string startError_;
};

// The device's IEEE 1284 device ID: the identity's "DeviceID", or one made from it.
std::string deviceIdString(const platform::Dictionary& identity);

}  // namespace simprinter
