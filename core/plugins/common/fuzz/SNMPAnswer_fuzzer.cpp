// SNMP answers from the network: any PDU bytes parsed by net-snmp, then read for an identity.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <vector>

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
    return 0;
}
