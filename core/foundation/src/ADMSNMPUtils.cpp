#include "core/foundation/ADMSNMPUtils.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <mutex>

void* ADMSNMPUtils::openSNMPSession(snmp_session* session) {
    if (!session) return nullptr;
    // net-snmp initialises its library on the first open; that must not race.
    static std::once_flag firstOpen;
    bool performed = false;
    void* handle = nullptr;
    std::call_once(firstOpen, [&] {
        performed = true;
        handle = snmp_sess_open(session);
    });
    if (performed) return handle;
    return snmp_sess_open(session);
}
