// ADMSNMPUtils: serialised opening of net-snmp sessions.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

struct snmp_session;

class ADMSNMPUtils {
public:
    ADMSNMPUtils() = delete;
    // snmp_sess_open(session): the process's first open runs under a run-once guard
    // (concurrent first callers wait for it; its caller gets its result), every other
    // call opens directly. Returns the single-session handle or nullptr. Any thread.
    static void* openSNMPSession(snmp_session* session);
};

DM_EXPORT_END
