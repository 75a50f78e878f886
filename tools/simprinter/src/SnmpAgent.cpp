/*
 * Answers SNMP GET, GETNEXT and SET requests from the simulated device's current state. start()
 * launches a thread that sets up net-snmp, registers six object trees with one handler, opens the
 * UDP port and reports back through a promise before it enters the request loop. For a request,
 * checkAccess judges the community, then handleRequests builds a fresh Table and looks names up in
 * it; a SET goes to the device state in two phases, check and commit. The library's callbacks find
 * the state through g_agent, so that pointer has to be set before the thread runs.
 */
#include "SnmpAgent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
#include <net-snmp/library/vacm.h>
#include <net-snmp/library/fd_event_manager.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace simprinter {

namespace {

using Oid = std::vector<oid>;

// Turns "1.3.6" into {1, 3, 6}; an empty string gives an empty identifier. Characters are taken as
// decimal digits without a check, so callers must pass dotted numbers. A leading dot would put a 0
// in front.
Oid parseOid(std::string_view dotted) {
    Oid out;
    std::size_t i = 0;
    while (i < dotted.size()) {
        const auto dot = dotted.find('.', i);
        const auto end = dot == std::string_view::npos ? dotted.size() : dot;
        oid value = 0;
        for (std::size_t k = i; k < end; ++k) value = value * 10 + static_cast<oid>(dotted[k] - '0');
        out.push_back(value);
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return out;
}

// Appends column and row numbers to a table's entry identifier: kIfEntryOid with {6, 1} gives
// 1.3.6.1.2.1.2.2.1.6.1, column 6 of row 1.
Oid join(std::string_view root, std::initializer_list<oid> tail) {
    Oid o = parseOid(root);
    o.insert(o.end(), tail);
    return o;
}

// The agent of this process; net-snmp's callbacks reach it through here.
SnmpAgent* g_agent = nullptr;

// Everything the agent serves, read from the device state for one request. Strings are octet
// strings and numbers integers, unless types names another type (an object identifier in
// dotted form, or time ticks).
struct Table {
    // Vectors compare number by number and a prefix sorts before its extensions, which is the
    // order an SNMP walk follows. GETNEXT relies on this when it takes the next key.
    std::map<Oid, platform::Value> values;
    // Filled for the exceptions alone; typeOf() gives 0 for other names, and setValue() then goes
    // by the kind of value.
    std::map<Oid, u_char> types;
    platform::Value& operator[](const Oid& o) { return values[o]; }
};

// Hundredths of a second since the agent's process started.
long long upTimeTicks() {
    // Set by the first call, which start() makes on purpose; otherwise the clock would begin at
    // the first request. After 1234 ms the result is 123.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 10;
}

// A locally administered MAC address made from the device's serial number (stable per device).
std::string macAddressFor(const std::string& serial) {
    std::uint32_t h = 2166136261u;
    // Taking the bytes as unsigned char keeps the result independent of whether char is signed;
    // the 32-bit product wraps by design of unsigned arithmetic.
    for (unsigned char c : serial) h = (h ^ c) * 16777619u;
    // Six raw bytes, not text: two fixed ones, then h from its highest byte down. The initializer
    // list keeps a zero byte inside the string, where a C string would end.
    return std::string{'\x02', '\x51', static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8),
                       static_cast<char>(h)};
}

// Runs once per handler call, so a change in the device state shows in the next request and there
// is no cache to invalidate.
Table buildTable(DeviceState& state) {
    Table table;
    const platform::Dictionary& identity = state.identity();
    const std::string model = lookup(identity, "ModelName").stringOr();
    const std::string serial = lookup(identity, "SerialNumber").stringOr();
    const std::string makeAndModel = lookup(identity, "MakeAndModel").stringOr("Orvane " + model);
    // The system group, the first interface's hardware address and the host-resources device
    // table: what standard discovery (a printing system's SNMP backend) reads.
    table[parseOid(kSysDescrOid)] = makeAndModel;
    // Stored as dotted text; without the type entry that follows, setValue() would send it as an
    // octet string.
    table[parseOid(kSysObjectIdOid)] = std::string(kMglRoot) + ".2.90";
    table.types[parseOid(kSysObjectIdOid)] = ASN_OBJECT_ID;
    table[parseOid(kSysUpTimeOid)] = static_cast<long long>(upTimeTicks());
    table.types[parseOid(kSysUpTimeOid)] = ASN_TIMETICKS;
    table[parseOid(kSysContactOid)] = std::string();
    table[parseOid(kSysNameOid)] = lookup(identity, "Name").stringOr(makeAndModel);
    table[parseOid(kSysLocationOid)] = std::string();
    table[join(kIfEntryOid, {1, 1})] = 1;  // ifIndex
    table[join(kIfEntryOid, {2, 1})] = std::string("eth0");
    table[join(kIfEntryOid, {6, 1})] = macAddressFor(serial);
    table[join(kHrDeviceEntryOid, {1, 1})] = 1;  // hrDeviceIndex
    table[join(kHrDeviceEntryOid, {2, 1})] = std::string(kHrDevicePrinterOid);
    table.types[join(kHrDeviceEntryOid, {2, 1})] = ASN_OBJECT_ID;
    table[join(kHrDeviceEntryOid, {3, 1})] = makeAndModel;
    table[join(kHrDeviceEntryOid, {5, 1})] = 2;  // hrDeviceStatus: running
    table[parseOid(kSerialNumberOid)] = lookup(state.identity(), "SerialNumber");
    table[parseOid(kDeviceIdOid)] = deviceIdString(state.identity());
    // Rows count dictionaries alone, starting at 1: if the second of three entries is something
    // else, the other two become rows 1 and 2.
    oid index = 0;
    for (const auto& [id, supply] : state.treeContent("Supplies")) {
        if (!supply.dictionary()) continue;
        ++index;
        const auto& s = supply;
        const std::string description = s["description"].stringOr(s["colorName"].stringOr(id));
        table[join(kSuppliesEntryOid, {2, 1, index})] = 1;                                    // marker index
        table[join(kSuppliesEntryOid, {4, 1, index})] = 3;                                    // supplyThatIsConsumed
        table[join(kSuppliesEntryOid, {5, 1, index})] = s["snmpType"].toInt(6);               // inkCartridge
        table[join(kSuppliesEntryOid, {6, 1, index})] = description;
        table[join(kSuppliesEntryOid, {7, 1, index})] = 19;                                   // percent
        // The unit is percent, so a level of 40 without a maxCapacity reads as 40 of 100.
        table[join(kSuppliesEntryOid, {8, 1, index})] = s["maxCapacity"].toInt(100);
        table[join(kSuppliesEntryOid, {9, 1, index})] = s["level"].toInt(-2);                 // -2: unknown
    }
    for (const auto& o : state.mglObjects()) {
        // An object listed as 2.90 is served at 1.3.6.1.4.1.32473.2.90; mglSuffix() does the
        // reverse for SET.
        Oid full = parseOid(kMglRoot);
        const Oid tail = parseOid(o.oid);
        full.insert(full.end(), tail.begin(), tail.end());
        table[full] = o.value;
    }
    return table;
}

// The length test must come first, because std::equal reads as many numbers from name as root has.
// A name equal to root also passes.
bool startsWith(const Oid& name, const Oid& root) {
    return name.size() >= root.size() && std::equal(root.begin(), root.end(), name.begin());
}

// Explicit types are tested before isString(), since object identifiers are held as strings too.
// Values that are not strings go through toInt().
void setValue(netsnmp_variable_list* vb, const platform::Value& v, u_char type = 0) {
    if (type == ASN_OBJECT_ID && v.isString()) {
        const Oid o = parseOid(*v.string());
        // The library wants the length in bytes, hence the multiplication by the size of one
        // number.
        snmp_set_var_typed_value(vb, ASN_OBJECT_ID, reinterpret_cast<const u_char*>(o.data()), o.size() * sizeof(oid));
    } else if (type == ASN_TIMETICKS) {
        // The library reads a u_long for ticks and a long for integers, so the value is first put
        // in a local of exactly that type.
        const u_long ticks = static_cast<u_long>(v.toInt());
        snmp_set_var_typed_value(vb, ASN_TIMETICKS, reinterpret_cast<const u_char*>(&ticks), sizeof ticks);
    } else if (v.isString()) {
        const std::string& s = *v.string();
        snmp_set_var_typed_value(vb, ASN_OCTET_STR, reinterpret_cast<const u_char*>(s.data()), s.size());
    } else {
        const long n = static_cast<long>(v.toInt());
        snmp_set_var_typed_value(vb, ASN_INTEGER, reinterpret_cast<const u_char*>(&n), sizeof n);
    }
}

u_char typeOf(const Table& table, const Oid& name) {
    const auto it = table.types.find(name);
    return it == table.types.end() ? 0 : it->second;
}

// Gives "2.90" for 1.3.6.1.4.1.32473.2.90 and an empty string for the root itself. The name must
// lie below kMglRoot; RESERVE1 tests that before it calls this.
std::string mglSuffix(const Oid& name) {
    const Oid root = parseOid(kMglRoot);
    std::string s;
    for (std::size_t i = root.size(); i < name.size(); ++i) s += (s.empty() ? "" : ".") + std::to_string(name[i]);
    return s;
}

// net-snmp calls this separately for the phases of a SET and passes a linked list of requests.
// Errors are recorded on the single request, so the return value stays SNMP_ERR_NOERROR.
int handleRequests(netsnmp_mib_handler*, netsnmp_handler_registration* registration,
                   netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    DeviceState& state = g_agent->state();
    const Oid root(registration->rootoid, registration->rootoid + registration->rootoid_len);
    const auto table = buildTable(state);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        netsnmp_variable_list* vb = r->requestvb;
        const Oid name(vb->name, vb->name + vb->name_length);
        switch (info->mode) {
        case MODE_GET: {
            const auto it = table.values.find(name);
            if (it == table.values.end()) netsnmp_set_request_error(info, r, SNMP_NOSUCHOBJECT);
            else setValue(vb, it->second, typeOf(table, it->first));
            break;
        }
        case MODE_GETNEXT: {
            // upper_bound skips an exact match, so a walk moves forward. The table spans all the
            // trees, and the prefix test keeps the answer inside this registration. If nothing
            // qualifies, the variable stays untouched and the agent library goes on to the next
            // registered tree.
            auto it = table.values.upper_bound(name);
            if (it != table.values.end() && startsWith(it->first, root)) {
                snmp_set_var_objid(vb, it->first.data(), it->first.size());
                setValue(vb, it->second, typeOf(table, it->first));
            }
            break;
        }
        // First phase of a SET: an error set here ends it before anything is stored. Outside the
        // MGL tree a name that is served gets notWritable and an unknown one noCreation.
        case MODE_SET_RESERVE1: {
            if (!startsWith(name, parseOid(kMglRoot))) {
                netsnmp_set_request_error(info, r, table.values.count(name) ? SNMP_ERR_NOTWRITABLE : SNMP_ERR_NOCREATION);
                break;
            }
            platform::Value value;
            if (vb->type == ASN_OCTET_STR)
                value = std::string(reinterpret_cast<const char*>(vb->val.string), vb->val_len);
            else if (vb->type == ASN_INTEGER)
                value = static_cast<long long>(*vb->val.integer);
            else {
                netsnmp_set_request_error(info, r, SNMP_ERR_WRONGTYPE);
                break;
            }
            switch (state.checkMglSet(mglSuffix(name), value)) {
            case DeviceState::MglSetResult::Ok: break;
            case DeviceState::MglSetResult::NotWritable: netsnmp_set_request_error(info, r, SNMP_ERR_NOTWRITABLE); break;
            case DeviceState::MglSetResult::WrongType: netsnmp_set_request_error(info, r, SNMP_ERR_WRONGTYPE); break;
            case DeviceState::MglSetResult::WrongLength: netsnmp_set_request_error(info, r, SNMP_ERR_WRONGLENGTH); break;
            case DeviceState::MglSetResult::NoSuchObject: netsnmp_set_request_error(info, r, SNMP_ERR_NOCREATION); break;
            }
            break;
        }
        case MODE_SET_COMMIT: {
            // RESERVE1 checked every varbind; what it let through applies now.
            platform::Value value = vb->type == ASN_OCTET_STR
                                        ? platform::Value(std::string(reinterpret_cast<const char*>(vb->val.string), vb->val_len))
                                        : platform::Value(static_cast<long long>(*vb->val.integer));
            // setMgl() returns a result of its own and may still refuse the value, which the
            // client sees as commitFailed.
            if (state.setMgl(mglSuffix(name), value, "snmp") != DeviceState::MglSetResult::Ok)
                netsnmp_set_request_error(info, r, SNMP_ERR_COMMITFAILED);
            break;
        }
        // The phases between RESERVE1 and COMMIT need no work, because nothing is reserved.
        default:
            break;
        }
    }
    return SNMP_ERR_NOERROR;
}

// Community check for every incoming PDU and variable. The agent library's own view
// checks (which, unconfigured, deny everything) run first; this one runs last and decides.
// A nonzero errorcode on the first check makes the agent drop the PDU.
int checkAccess(int, int, void* serverArgument, void*) {
    // The verdict travels in errorcode; the return value is 0 on both paths.
    auto* view = static_cast<view_parameters*>(serverArgument);
    DeviceState& state = g_agent->state();
    netsnmp_pdu* pdu = view->pdu;
    if (state.offline() || (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c)) {
        view->errorcode = VACM_NOACCESS;
        return 0;
    }
    // The community is a counted byte string, so its length is passed instead of relying on a
    // terminating zero.
    const std::string community(reinterpret_cast<const char*>(pdu->community), pdu->community_len);
    const bool write = pdu->command == SNMP_MSG_SET;
    // The write community also reads. With "public" and "private" as the two, a GET passes with
    // either, a SET with "private" alone.
    const bool allowed = write ? community == state.writeCommunity()
                               : community == state.readCommunity() || community == state.writeCommunity();
    view->errorcode = allowed ? VACM_SUCCESS : VACM_NOACCESS;
    return 0;
}

// Empties the eventfd counter; otherwise the descriptor would stay readable and the loop would
// keep waking.
void wakeRead(int fd, void*) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

// Registers one tree with the common handler. Read-write mode, even for trees without writable
// objects, lets a SET reach handleRequests, which picks the error itself.
bool registerSubtree(const char* name, std::string_view root) {
    const Oid o = parseOid(root);
    netsnmp_handler_registration* reg =
        netsnmp_create_handler_registration(name, handleRequests, o.data(), o.size(), HANDLER_CAN_RWRITE);
    return reg && netsnmp_register_handler(reg) == MIB_REGISTERED_OK;
}

}  // namespace

// A "DeviceID" string wins as it stands, even an empty one. Otherwise the parts are joined as
// KEY:value; pairs, so model X1 with serial S9 contains "MDL:X1;" and ends in "SN:S9;".
std::string deviceIdString(const platform::Dictionary& identity) {
    if (const auto* id = identity.find("DeviceID"); id && id->string()) return *id->string();
    return "MFG:" + lookup(identity, "Manufacturer").stringOr("Orvane") + ";MDL:" + lookup(identity, "ModelName").stringOr() +
           ";CMD:PJL,PCL;CLS:PRINTER;SN:" + lookup(identity, "SerialNumber").stringOr() + ";";
}

SnmpAgent::~SnmpAgent() { stop(); }

// Returns once the thread has either opened its port or failed. The promise can hand out its
// future a single time, so an object supports one start.
bool SnmpAgent::start(const std::string& address, std::uint16_t port, platform::Error* error) {
    if (g_agent) return platform::setError(error, simError(8, "snmp: one agent per process")), false;
    g_agent = this;
    (void)upTimeTicks();  // the system's up time counts from here
    // Created before the thread, which registers it. It is non-blocking, so a read with nothing
    // pending returns at once.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto started = started_.get_future();
    thread_ = std::thread([this, address, port] { run(address, port); });
    // Waiting here also makes port_ and startError_, written by the thread before set_value(),
    // visible to the caller.
    if (!started.get()) {
        thread_.join();
        platform::setError(error, simError(8, "snmp: " + startError_));
        return false;
    }
    return true;
}

// Body of the agent's thread. The options come first because init_agent() and init_snmp() act on
// them; setting them later would let the machine's configuration be loaded.
void SnmpAgent::run(std::string address, std::uint16_t port) {
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);  // master
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, workDir_.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, workDir_.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, workDir_.c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    // v1 and v2c only: an SNMPv3 request (engine discovery included) gets no answer at all.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_V3, 1);
    // Quiet until set up: init_snmp complains about the MIB files and access configuration it
    // looks for, neither of which this agent uses.
    netsnmp_log_handler* quiet = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    init_agent("simprinter");
    // The chain stops at the first tree that fails; the transport is then not opened and the error
    // path below reports it.
    const bool registered = registerSubtree("simprinter-system", kSystemRoot) &&
                            registerSubtree("simprinter-interfaces", kInterfacesRoot) &&
                            registerSubtree("simprinter-host-resources", kHostResourcesRoot) &&
                            registerSubtree("simprinter-printer-mib", kPrinterMibRoot) &&
                            registerSubtree("simprinter-port-monitor", kPortMonitorRoot) &&
                            registerSubtree("simprinter-mgl", kMglRoot);
    // The high priority number places checkAccess behind the library's own callbacks, so its
    // errorcode is the one that remains.
    for (int check : {SNMPD_CALLBACK_ACM_CHECK_INITIAL, SNMPD_CALLBACK_ACM_CHECK, SNMPD_CALLBACK_ACM_CHECK_SUBTREE})
        netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, check, checkAccess, nullptr, 1000);
    init_snmp("simprinter");
    if (quiet) netsnmp_remove_loghandler(quiet);
    snmp_enable_stderrlog();
    const bool v6 = address.find(':') != std::string::npos;
    const std::string spec = (v6 ? "udp6:[" + address + "]:" : "udp:" + address + ":") + std::to_string(port);
    netsnmp_transport* transport = registered ? netsnmp_transport_open_server("simprinter", spec.c_str()) : nullptr;
    if (!transport || netsnmp_register_agent_nsap(transport) == 0) {
        startError_ = registered ? "cannot listen on " + spec : "cannot register the object trees";
        snmp_shutdown("simprinter");
        started_.set_value(false);
        return;
    }
    // Asks the socket for its real port, since a requested port of 0 lets the system choose.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(transport->sock, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    // The loop below blocks until a descriptor is ready; watching this one lets stop() interrupt
    // it without waiting for a request.
    register_readfd(wakeFd_, wakeRead, nullptr);
    started_.set_value(true);
    while (!stopping_) agent_check_and_process(1);
    unregister_readfd(wakeFd_);
    snmp_shutdown("simprinter");
}

// Can be called repeatedly and after a failed start: the thread is then no longer joinable and
// just the descriptor and g_agent are tidied up.
void SnmpAgent::stop() {
    if (thread_.joinable()) {
        // Must precede the write, or the thread could wake, still see false and block again.
        stopping_ = true;
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        // The descriptor is closed after the join, because the thread uses it until its loop ends.
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    // An agent whose start was refused must not clear the pointer of the one that is running.
    if (g_agent == this) g_agent = nullptr;
}

}  // namespace simprinter
