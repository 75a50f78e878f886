// SNMP answers from the network: any bytes read as a PDU by net-snmp and as a whole answer
// datagram (as a broadcast round reads them), then for an identity.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <vector>

#include "core/plugins/common/DMSNMPBroadcast.h"
#include "core/plugins/common/DMSNMPIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<u_char> bytes(data, data + size);
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    if (!pdu) return 0;
    std::size_t length = bytes.size();
    if (snmp_pdu_parse(pdu, bytes.data(), &length) == 0) {
        const auto identity = DMSNMPIdentityFromVarbinds(DMSNMPVarbindsOf(pdu->variables));
        if (identity.deviceID && identity.deviceID->size() > kDMSNMPDeviceIDCap) __builtin_trap();
    }
    snmp_free_pdu(pdu);
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    if (const auto answer = DMSNMPIdentityFromAnswer(datagram, 1))
        if (answer->deviceID && answer->deviceID->size() > kDMSNMPDeviceIDCap) __builtin_trap();
    return 0;
}
