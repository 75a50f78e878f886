// MGL over net-snmp: one single-session handle per exchange, every answer type-checked.
#include "device-model/ADMMGLAccess.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <any>
#include <cstring>
#include <mutex>

#include "core/foundation/ADMMessageQueue.h"
#include "core/foundation/ADMSNMPUtils.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Reads and sets single MGL objects on a device over SNMP version 2c. The access object keeps the
// peer string, the communities and the time-out; each exchange opens and closes its own session,
// so exchanges on several threads share no session. A request can block the caller, or run on a
// thread that passes value and error to a run loop through a message queue. Those threads use the
// access object directly, so its destructor waits for them.
platform::Error mglError(DMDeviceModelError code, std::string text) {
    return platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), code, std::move(text));
}

void initSNMPOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No MIB files, no configuration or persistent files of the machine.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
        // The switches above have to be set before this call, because it is the one that would
        // read the configuration.
        init_snmp("orvane-device-model");
    });
}

// The MGL root and a dotted suffix as sub-identifiers; false for anything else.
bool parseSuffix(const std::string& suffix, oid* out, size_t* length) {
    const std::string full = std::string(kMGLRootOID) + "." + suffix;
    size_t n = 0;
    std::size_t start = 0;
    // The comparison includes the end so that a trailing dot yields one more, empty part: "1.2."
    // is refused, while "1.2" appends 1 and 2 to the root.
    while (start <= full.size()) {
        const std::size_t dot = std::min(full.find('.', start), full.size());
        const std::string part = full.substr(start, dot - start);
        // At most nine digits means at most 999999999, which fits a 32-bit sub-identifier and
        // cannot make stoul throw. The count check keeps the write inside the caller's array of
        // MAX_OID_LEN.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos || n >= MAX_OID_LEN)
            return false;
        out[n++] = static_cast<oid>(std::stoul(part));
        start = dot + 1;
    }
    *length = n;
    return true;
}

}  // namespace

// Gives nothing when another kind is held. performRequest tries this and integerValue in turn, and
// refuses to set a value that is neither.
std::optional<std::string> ADMMGLValue::stringValue() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return *s;
    return std::nullopt;
}
std::optional<std::int64_t> ADMMGLValue::integerValue() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::shared_ptr<ADMMGLAccess> ADMMGLAccess::accessWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                const platform::Dictionary& parameters) {
    if (!record) return nullptr;
    const auto params = record->connectionParams();
    if (!params) return nullptr;
    const std::string address = xdm::at(*params, kIPAddressParam).stringOr();
    // These characters would change the meaning of the peer string assembled below.
    if (address.empty() || address.find_first_of("/ ") != std::string::npos) return nullptr;
    std::string port = xdm::at(*params, "SNMPPort").stringOr();
    // The port may be stored as text or as an integer; both end up as digits.
    if (port.empty() && xdm::at(*params, "SNMPPort").isInteger()) port = std::to_string(xdm::at(*params, "SNMPPort").toInt());
    if (port.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    std::shared_ptr<ADMMGLAccess> access(new ADMMGLAccess);
    const bool v6 = address.find(':') != std::string::npos;
    // An address with colons is put in brackets so that they cannot be confused with the one
    // before the port. Without a port in the record, 161 is used.
    access->peer_ = (v6 ? "udp6:[" + address + "]" : "udp:" + address) + ":" + (port.empty() ? "161" : port);
    if (const std::string* c = xdm::at(parameters, "ReadCommunity").string()) access->readCommunity_ = *c;
    if (const std::string* c = xdm::at(parameters, "WriteCommunity").string()) access->writeCommunity_ = *c;
    if (const platform::Value* t = parameters.find(kDMParameterOperationTimeoutKey); t && t->toDouble() > 0)
        access->timeout_ = t->toDouble();
    return access;
}

ADMMGLAccess::~ADMMGLAccess() {
    // No lock guards the list, so scheduling must not overlap with destruction or with another
    // scheduling call. The wait lasts as long as the exchanges still running.
    for (auto& w : workers_)
        if (w.joinable()) w.join();
}

// Asks for one object and blocks for up to the time-out. A refusal or an answer of the wrong type
// counts as unavailable, just like silence.
bool ADMMGLAccess::isAvailable() { return performRequest(ADMMGLRequest(std::string(kMGLFirmwareRevisionOID))).has_value(); }

// Blocks until the device answers or the time runs out. An empty result means failure, with the
// reason in error.
std::optional<ADMMGLValue> ADMMGLAccess::performRequest(const ADMMGLRequest& request, platform::Error* error) {
    initSNMPOnce();
    oid name[MAX_OID_LEN];
    size_t nameLength = 0;
    if (!parseSuffix(request.oidSuffix(), name, &nameLength))
        return platform::setError(error, mglError(kDMErrorBadArgument, "not an MGL object: " + request.oidSuffix())), std::nullopt;
    const ADMMGLValue* toSet = request.valueToSet();
    // Setting uses the write community and reading the read community.
    const std::string& community = toSet ? writeCommunity_ : readCommunity_;

    snmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    // The session settings take pointers to writable characters, so they get local copies that
    // live through the whole exchange.
    std::string peer = peer_;
    settings.peername = peer.data();
    std::string communityCopy = community;
    settings.community = reinterpret_cast<u_char*>(communityCopy.data());
    settings.community_len = communityCopy.size();
    // The unit is microseconds per try: 5 seconds become 2500000, and one retry makes two such
    // tries.
    settings.timeout = static_cast<long>(timeout_ * 1e6 / 2);  // two tries within the time-out
    settings.retries = 1;
    void* session = ADMSNMPUtils::openSNMPSession(&settings);
    if (!session) return platform::setError(error, mglError(kDMErrorNotReachable, "cannot open an SNMP session")), std::nullopt;

    netsnmp_pdu* pdu = snmp_pdu_create(toSet ? SNMP_MSG_SET : SNMP_MSG_GET);
    if (toSet) {
        if (auto s = toSet->stringValue()) {
            snmp_pdu_add_variable(pdu, name, nameLength, ASN_OCTET_STR, s->data(), s->size());
        } else if (auto i = toSet->integerValue()) {
            const long v = static_cast<long>(*i);
            snmp_pdu_add_variable(pdu, name, nameLength, ASN_INTEGER, &v, sizeof v);
        } else {
            // Nothing has been sent, so the PDU is still owned here. Once it goes into the
            // exchange below, net-snmp frees it.
            snmp_free_pdu(pdu);
            snmp_sess_close(session);
            return platform::setError(error, mglError(kDMErrorBadArgument, "no value to set")), std::nullopt;
        }
    } else {
        snmp_add_null_var(pdu, name, nameLength);
    }
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session, pdu, &response);
    std::optional<ADMMGLValue> value;
    if (status == STAT_TIMEOUT) {
        platform::setError(error, mglError(kDMErrorTimedOut, "the device did not answer SNMP in time"));
    } else if (status != STAT_SUCCESS || !response) {
        platform::setError(error, mglError(kDMErrorNotReachable, "SNMP exchange failed"));
    } else if (response->errstat != SNMP_ERR_NOERROR) {
        platform::setError(error, mglError(kDMErrorDeviceRefused, std::string("the device refused: ") + snmp_errstring(response->errstat)));
    } else if (netsnmp_variable_list* vb = response->variables;
               !vb || vb->next_variable || snmp_oid_compare(vb->name, vb->name_length, name, nameLength) != 0) {
        // Exactly one variable with the requested identifier is accepted, so a stray or multiple
        // answer is not taken for the value.
        platform::setError(error, mglError(kDMErrorBadAnswer, "the answer names another object"));
    } else if (vb->type == ASN_OCTET_STR && vb->val_len <= kMGLMaxString) {
        // Built from the stated length, because an octet string has no terminator and may contain
        // zero bytes.
        value = ADMMGLValue(std::string(reinterpret_cast<const char*>(vb->val.string), vb->val_len));
    } else if (vb->type == ASN_INTEGER && vb->val.integer) {
        value = ADMMGLValue(static_cast<std::int64_t>(*vb->val.integer));
    } else {
        // In version 2c a missing object comes back as a special variable type without an error
        // status, so it ends up here, as does a string over the cap.
        platform::setError(error, mglError(kDMErrorBadAnswer, "the object has no value of a known type"));
    }
    // The value has been copied out by now, so the response can go. After a time-out there is none
    // to free.
    if (response) snmp_free_pdu(response);
    snmp_sess_close(session);
    return value;
}

void ADMMGLAccess::scheduleRequest(std::shared_ptr<ADMMGLRequest> request, const std::shared_ptr<platform::RunLoop>& loop,
                                   std::string_view mode, Completion completion) {
    // Returns without running the completion.
    if (!request || !loop) return;
    struct Answer {
        std::optional<ADMMGLValue> value;
        platform::Error error;
    };
    auto queue = ADMMessageQueue::createWithInvocation([completion](ADMMessageQueue& q, const std::any& object) {
        q.invalidate();
        // The cast has to name the exact type the thread puts in the queue, otherwise it throws.
        const auto& a = std::any_cast<const Answer&>(object);
        if (completion) completion(a.value, a.error);
    });
    queue->scheduleInRunLoop(loop, mode);
    // Capturing this is sound only because the destructor joins the thread. The request is held by
    // a shared pointer and must not be changed while it runs.
    workers_.emplace_back([this, request, queue] {
        Answer a;
        a.value = performRequest(*request, &a.error);
        queue->addObject(std::any(std::move(a)));
    });
}
