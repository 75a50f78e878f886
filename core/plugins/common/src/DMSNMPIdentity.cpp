/*
 * Reads a device's identity over SNMP and turns raw varbinds into clean fields. DMReadSNMPIdentity
 * checks the host, opens a session, asks for three fixed objects with a GET and, if that was
 * answered, for the first hardware address with a GETNEXT. The varbinds of both answers are copied
 * into one list, and DMSNMPIdentityFromVarbinds sorts them by OID. Text from the device passes
 * through DMSanitizedText, so the fields hold valid UTF-8 of limited length.
 */
#include "core/plugins/common/DMSNMPIdentity.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

#include "core/foundation/ADMSNMPUtils.h"
#include "platform/foundation/UserDefaults.h"

namespace {

const std::vector<unsigned long> kDeviceIDOID{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1};
const std::vector<unsigned long> kSerialOID{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};
const std::vector<unsigned long> kSysNameOID{1, 3, 6, 1, 2, 1, 1, 5, 0};
const std::vector<unsigned long> kIfPhysAddressOID{1, 3, 6, 1, 2, 1, 2, 2, 1, 6};

constexpr unsigned char kOctetString = 0x04;

// The OID must be longer than the prefix, not equal to it: a table cell adds an index after the
// column, here the interface number.
bool startsWith(const std::vector<unsigned long>& oid, const std::vector<unsigned long>& prefix) {
    return oid.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n;
    // Smallest code point that needs n bytes; anything lower is an overlong form and is refused,
    // such as E0 80 80, which decodes to 0.
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, cp = c & 0x07;
    else return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters: F4 90 80 80 passes the byte checks
    // but decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// The cap counts output bytes, and a bad byte grows to the three bytes of U+FFFD. With cap 4, the
// bytes 61 FF 62 give "a" and the replacement, and "b" no longer fits.
std::string DMSanitizedText(std::string_view text, std::size_t cap) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(std::min(text.size(), cap));
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        const std::string_view piece = n ? text.substr(i, n) : kReplacement;
        // Stops before a piece that would not fit whole, so the cap never cuts through a
        // character.
        if (out.size() + piece.size() > cap) break;
        out.append(piece);
        // After a bad byte only that byte is skipped, so a valid character right behind it is
        // still found.
        i += n ? n : 1;
    }
    // Devices pad with NULs; they end the text.
    if (const auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
}

DMSNMPIdentity DMSNMPIdentityFromVarbinds(const std::vector<DMSNMPVarbind>& varbinds) {
    DMSNMPIdentity identity;
    for (const auto& vb : varbinds) {
        // An agent without an object answers with an exception type instead of a string; such
        // varbinds drop out here and the field stays unset.
        if (vb.type != kOctetString) continue;
        if (vb.oid == kDeviceIDOID) {
            // Some devices put the two length bytes of IEEE 1284 in front of the text.
            std::string_view text = vb.value;
            // A first byte below 0x20 cannot begin the text, so it is taken as the high length
            // byte: 01 2C in front stands for 300.
            if (text.size() >= 2 && static_cast<unsigned char>(text[0]) < 0x20) text.remove_prefix(2);
            auto value = DMSanitizedText(text, kDMSNMPDeviceIDCap);
            if (!value.empty()) identity.deviceID = std::move(value);
        } else if (vb.oid == kSerialOID) {
            auto value = DMSanitizedText(vb.value, kDMSNMPTextCap);
            if (!value.empty()) identity.serialNumber = std::move(value);
        } else if (vb.oid == kSysNameOID) {
            auto value = DMSanitizedText(vb.value, kDMSNMPTextCap);
            if (!value.empty()) identity.sysName = std::move(value);
        } else if (startsWith(vb.oid, kIfPhysAddressOID) && vb.value.size() == 6 && !identity.macAddress) {
            // The GETNEXT may run past the column and return some other object, which the prefix
            // test above rejects. The first usable address wins.
            static constexpr char kHex[] = "0123456789abcdef";
            std::string mac;
            for (unsigned char b : vb.value) {
                if (!mac.empty()) mac += ':';
                mac += kHex[b >> 4];
                mac += kHex[b & 15];
            }
            // All zeros is what an interface without a hardware address, such as loopback, may
            // report.
            if (mac != "00:00:00:00:00:00") identity.macAddress = std::move(mac);
        }
    }
    return identity;
}

// Copies at most 64 varbinds, so the result outlives the PDU, which callers free right afterwards.
// Values other than octet strings keep their type but get an empty value.
std::vector<DMSNMPVarbind> DMSNMPVarbindsOf(const variable_list* variables) {
    std::vector<DMSNMPVarbind> out;
    for (const netsnmp_variable_list* v = variables; v && out.size() < 64; v = v->next_variable) {
        DMSNMPVarbind vb;
        if (v->name) vb.oid.assign(v->name, v->name + std::min<std::size_t>(v->name_length, MAX_OID_LEN));
        vb.type = v->type;
        if (v->type == ASN_OCTET_STR && v->val.string)
            vb.value.assign(reinterpret_cast<const char*>(v->val.string), std::min<std::size_t>(v->val_len, 65536));
        out.push_back(std::move(vb));
    }
    return out;
}

std::string DMSNMPReadCommunity() {
    platform::UserDefaults defaults("com.orvane.core");
    return defaults.stringForKey("SNMPReadCommunity", "public");
}

namespace {

// One request on an open single session; appends the answer's varbinds. False: no answer.
bool exchange(void* session, int command, const std::vector<std::vector<unsigned long>>& oids,
              std::vector<DMSNMPVarbind>& out) {
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    if (!pdu) return false;
    for (const auto& o : oids) {
        // The elements are converted one by one, since the width of net-snmp's oid type depends on
        // its build.
        std::vector<oid> name(o.begin(), o.end());
        snmp_add_null_var(pdu, name.data(), name.size());
    }
    netsnmp_pdu* response = nullptr;
    // The call takes over the request PDU, so only the response is freed here.
    const int status = snmp_sess_synch_response(session, pdu, &response);
    const bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
    if (ok) {
        auto varbinds = DMSNMPVarbindsOf(response->variables);
        out.insert(out.end(), std::make_move_iterator(varbinds.begin()), std::make_move_iterator(varbinds.end()));
    }
    if (response) snmp_free_pdu(response);
    return ok;
}

}  // namespace

std::optional<DMSNMPIdentity> DMReadSNMPIdentity(const std::string& host, int port, double timeout) {
    // Written as !(timeout > 0) so that NaN is refused as well.
    if (host.empty() || port <= 0 || port > 65535 || !(timeout > 0)) return std::nullopt;
    // Only an address or a plain host name becomes the peer: no transport prefix from outside.
    if (host.find_first_of("/ ,") != std::string::npos) return std::nullopt;
    const bool v6 = host.find(':') != std::string::npos;
    in6_addr probe{};
    // A colon is accepted only in an IPv6 literal, so a host such as "tcp:printer" fails here
    // instead of choosing its own transport.
    if (v6 && ::inet_pton(AF_INET6, host.c_str(), &probe) != 1) return std::nullopt;
    // Host "printer" with port 161 gives "udp:printer:161"; IPv6 needs brackets to set its colons
    // apart from the port.
    const std::string peer = (v6 ? "udp6:[" + host + "]" : "udp:" + host) + ":" + std::to_string(port);
    const std::string community = DMSNMPReadCommunity();

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    // The session settings point into peer and community, so both strings must stay alive and
    // unchanged while the session is opened.
    settings.peername = const_cast<char*>(peer.c_str());
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
    settings.community_len = community.size();
    // Two tries within the time given.
    settings.retries = 1;
    // In microseconds for each try: a timeout of 2 seconds gives 1000000. The floor of 50000
    // applies below 0.1 seconds.
    settings.timeout = std::max(50000L, static_cast<long>(std::min(timeout, 30.0) * 1e6 / 2));
    void* session = ADMSNMPUtils::openSNMPSession(&settings);
    if (!session) return std::nullopt;

    std::vector<DMSNMPVarbind> varbinds;
    const bool answered = exchange(session, SNMP_MSG_GET, {kDeviceIDOID, kSerialOID, kSysNameOID}, varbinds);
    // The hardware address is an extra: its result is ignored, and a device that gives none still
    // has its other fields returned.
    if (answered) exchange(session, SNMP_MSG_GETNEXT, {kIfPhysAddressOID}, varbinds);
    snmp_sess_close(session);
    if (!answered) return std::nullopt;
    DMSNMPIdentity identity = DMSNMPIdentityFromVarbinds(varbinds);
    if (!identity.deviceID && !identity.serialNumber && !identity.sysName) return std::nullopt;
    return identity;
}
