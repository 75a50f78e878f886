// DMBluetoothChannel: the "Print" channel of a Bluetooth printer, one RFCOMM stream.
#pragma once

#include <cstdint>
#include <string>

#include "core/channels/ADMDuplexDataChannelBase.h"

class ADMCoreModelInfo;

inline constexpr std::string_view kDMChannelTypeBluetooth = "DMChannelTypeBluetooth";

// The model's "Bluetooth" entry: the profile whose SDP record names the RFCOMM channel, and
// the channel used when SDP does not answer.
struct DMBluetoothEntry {
    std::uint16_t profile;
    int channel;
};
// The first entry not marked ignored of the model, else the serial-port profile on channel 1.
DMBluetoothEntry DMBluetoothEntryFor(ADMCoreModelInfo* model);

// Contract: as ADMDuplexDataChannelBase, on the shared stream provider (DMStreamProvider);
// the connector asks SDP for the channel and connects, both within the open's time-out.
class DMBluetoothChannel : public ADMDuplexDataChannelBase {
public:
    static constexpr double kLongestConnect = 30.0;  // seconds
    static constexpr double kLongestSDP = 5.0;       // seconds

    // Names other than "Print", and records without a well-formed "MACAddress", are refused.
    bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) override;
    std::int32_t createAndOpenProviderWithTimeout(double seconds) override;

private:
    std::string address_;
    DMBluetoothEntry entry_{};
};
