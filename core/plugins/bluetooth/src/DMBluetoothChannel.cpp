/*
 * Opens an RFCOMM stream to a Bluetooth printer and hands it to the shared duplex channel code as
 * a stream provider. Initialisation checks the address and picks a profile and fallback channel
 * number from the model; opening then asks SDP for the number the printer really uses and
 * connects, both within one time limit. Initialisation has to come first, because the connect
 * callback copies the address and entry it stored.
 */
#include "core/plugins/bluetooth/DMBluetoothChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>

#include "core/modelinfo/ADMModelInfo.h"
#include "core/modelinfo/ADMTransportInfo.h"
#include "core/plugins/bluetooth/BlueZObjects.h"
#include "core/plugins/bluetooth/BluetoothBackend.h"
#include "core/plugins/common/DMStreamProvider.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"

// Starts from the serial port profile on channel 1 and lets the model replace either value on its
// own, so a null model or one without transport data still gives a usable entry.
DMBluetoothEntry DMBluetoothEntryFor(ADMCoreModelInfo* model) {
    DMBluetoothEntry out{kBluetoothSerialPortProfile, 1};
    auto transport = model ? model->transportInfo() : nullptr;
    if (!transport) return out;
    for (const auto& entry : transport->ioChannelInfos(std::string(kBluetoothConnectionType))) {
        if (!entry || ADMTransportInfo::ignored(*entry) == "true") continue;
        if (const std::uint16_t profile = ADMTransportInfo::profileUUID(*entry)) out.profile = profile;
        if (const auto channel = ADMTransportInfo::channel(*entry)) {
            int value = 0;
            const auto [end, ec] = std::from_chars(channel->data(), channel->data() + channel->size(), value);
            // The whole text must be a number in the RFCOMM range: "3" is taken, while "3x" and
            // "31" leave channel 1 in place.
            if (ec == std::errc{} && end == channel->data() + channel->size() && value >= 1 && value <= 30)
                out.channel = value;
        }
        // Just the first entry that isn't ignored counts, even if it sets neither value.
        break;
    }
    return out;
}

bool DMBluetoothChannel::initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) {
    if (!serviceInfo || channelName != kDMPrintChannelName) return false;
    const platform::Dictionary params = serviceInfo->connectionParams().value_or(platform::Dictionary{});
    const platform::Value* mac = params.find(kMACAddressParam);
    if (!mac || !mac->string() || !BluetoothIsAddress(*mac->string())) return false;
    address_ = *mac->string();
    auto model = serviceInfo->modelInfo();
    entry_ = DMBluetoothEntryFor(model.get());
    // Goes last because it moves serviceInfo away, which the lines above still read.
    return ADMDuplexDataChannelBase::initWithServiceInfo(std::move(serviceInfo), channelName);
}

std::int32_t DMBluetoothChannel::createAndOpenProviderWithTimeout(double seconds) {
    auto connect = [address = address_, entry = entry_](double limit, const std::function<bool()>& canceled) {
        const auto start = std::chrono::steady_clock::now();
        auto backend = BluetoothBackend::shared();
        int channel = entry.channel;
        // The lookup is held to kLongestSDP so that a silent device can't use up the whole limit.
        // Without an answer, or with a record that has no RFCOMM channel, the entry's number
        // stands.
        if (auto record = backend->serviceRecord(address, entry.profile, std::min(limit, kLongestSDP));
            record && record->rfcommChannel)
            channel = *record->rfcommChannel;
        // Connecting gets what the lookup left over: with a limit of 10 seconds and a lookup of 4,
        // it has 6.
        const double left = limit - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        return backend->connect(address, channel, left, canceled);
    };
    auto provider = DMMakeStreamProvider(std::static_pointer_cast<ADMDuplexDataChannelBase>(shared_from_this()),
                                         std::string(kDMChannelTypeBluetooth), seconds, kLongestConnect, connect);
    if (!provider) return -1;
    setProvider(provider);
    return provider->open();
}
