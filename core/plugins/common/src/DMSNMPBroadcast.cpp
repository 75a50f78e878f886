/*
 * Finds SNMP devices on a local network by sending one identity request to a broadcast address and
 * collecting the answers until the time is up or the cap is reached. The request is encoded by
 * hand in BER from the small helpers, innermost part first, because each length must be known
 * before its content is written. Answers are decoded with net-snmp and turned into an identity by
 * the code shared with the single-host read. A random request ID links the two halves: it goes
 * into the request, and an answer counts only if it carries the same one.
 */
#include "core/plugins/common/DMSNMPBroadcast.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>

namespace {

// Each OID must equal the one DMSNMPIdentityFromVarbinds compares with; an OID changed only here
// would be asked for but ignored in the answer.
const std::vector<std::vector<unsigned long>> kIdentityOIDs = {
    {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1},  // device ID
    {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1},             // serial number
    {1, 3, 6, 1, 2, 1, 1, 5, 0},                        // sysName
};

// Below 128 the length is a single byte. From 128 on, the first byte is 0x80 plus the number of
// length bytes, which follow high byte first: 5 gives 05, 300 gives 82 01 2C.
std::string lengthOf(std::size_t n) {
    std::string out;
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else {
        std::string bytes;
        for (; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(0x80 | bytes.size()));
        out += bytes;
    }
    return out;
}

std::string tlv(unsigned char tag, const std::string& content) {
    return std::string(1, static_cast<char>(tag)) + lengthOf(content.size()) + content;
}

// A BER INTEGER: the shortest two's complement form.
std::string integer(std::int64_t value) {
    std::string bytes;
    for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    std::size_t start = 0;
    // A leading 00 or FF goes only while the next byte still shows the same sign. 128 stays 00 80,
    // since 80 alone would read as -128, and -1 shrinks to a single FF.
    while (start + 1 < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[start]), next = static_cast<unsigned char>(bytes[start + 1]);
        if ((b == 0x00 && !(next & 0x80)) || (b == 0xFF && (next & 0x80))) ++start;
        else break;
    }
    return tlv(0x02, bytes.substr(start));
}

// Needs at least two arcs, because the first two share one byte: 1.3 gives 1 * 40 + 3 = 43.
std::string objectID(const std::vector<unsigned long>& oid) {
    std::string out(1, static_cast<char>(oid[0] * 40 + oid[1]));
    for (std::size_t i = 2; i < oid.size(); ++i) {
        // Seven bits go into each byte, high part first, with the top bit set on all bytes but the
        // last: 2699 is 21 * 128 + 11 and gives 95 0B.
        std::string arc(1, static_cast<char>(oid[i] & 0x7F));
        for (unsigned long v = oid[i] >> 7; v; v >>= 7) arc.insert(arc.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        out += arc;
    }
    return tlv(0x06, out);
}

}  // namespace

std::string DMSNMPIdentityRequest(std::string_view community, std::int32_t requestID) {
    std::string varbinds;
    // Each OID is paired with a NULL value, 05 00. The length 2 is passed because the zero byte
    // would otherwise end the text.
    for (const auto& oid : kIdentityOIDs) varbinds += tlv(0x30, objectID(oid) + std::string("\x05\x00", 2));
    const std::string pdu = tlv(0xA0, integer(requestID) + integer(0) + integer(0) + tlv(0x30, varbinds));
    return tlv(0x30, integer(SNMP_VERSION_2c) + tlv(0x04, std::string(community)) + pdu);
}

std::optional<DMSNMPIdentity> DMSNMPIdentityFromAnswer(std::string_view datagram, std::int32_t requestID) {
    if (datagram.empty() || datagram.size() > 65535) return std::nullopt;
    // The net-snmp parser takes a non-const pointer, so it gets a copy; it also lowers length to
    // the bytes still left for the PDU parser.
    std::vector<u_char> bytes(datagram.begin(), datagram.end());
    u_char community[256];
    std::size_t communityLength = sizeof community;
    std::size_t length = bytes.size();
    long version = -1;
    u_char* pduStart = snmp_comstr_parse(bytes.data(), &length, community, &communityLength, &version);
    if (!pduStart || version != SNMP_VERSION_2c) return std::nullopt;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    if (!pdu) return std::nullopt;
    std::optional<DMSNMPIdentity> result;
    if (snmp_pdu_parse(pdu, pduStart, &length) == 0 && pdu->command == SNMP_MSG_RESPONSE && pdu->reqid == requestID &&
        pdu->errstat == SNMP_ERR_NOERROR) {
        // An answer without a device ID, serial number or name counts as none. The identity holds
        // its own strings, so the PDU can be freed before returning.
        auto identity = DMSNMPIdentityFromVarbinds(DMSNMPVarbindsOf(pdu->variables));
        if (identity.deviceID || identity.serialNumber || identity.sysName) result = std::move(identity);
    }
    snmp_free_pdu(pdu);
    return result;
}

std::vector<std::string> DMIPv4BroadcastAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_BROADCAST)) continue;
        if (!i->ifa_broadaddr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
        if (sin->sin_addr.s_addr == 0 || !::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        // Two interfaces on one subnet share a broadcast address; listing it once keeps a caller
        // from asking that subnet twice.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<DMSNMPAnswer> DMBroadcastSNMPIdentity(const std::string& address, int port, double timeout) {
    std::vector<DMSNMPAnswer> answers;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (port <= 0 || port > 65535 || !(timeout > 0) || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return answers;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return answers;
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    std::random_device random;
    const auto requestID = static_cast<std::int32_t>(std::uniform_int_distribution<std::int32_t>(1, 0x7FFFFFFF)(random));
    const std::string request = DMSNMPIdentityRequest(DMSNMPReadCommunity(), requestID);
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        ::close(fd);
        return answers;
    }
    std::set<std::string> seen;
    // A timeout above 30 seconds counts as 30. The steady clock keeps the deadline unmoved when
    // the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(timeout, 30.0));
    std::vector<char> buffer(65536);
    while (answers.size() < kDMSNMPAnswerCap) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || fromLength != sizeof from || from.sin_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) || seen.count(text)) continue;
        auto identity = DMSNMPIdentityFromAnswer(std::string_view(buffer.data(), static_cast<std::size_t>(n)), requestID);
        if (!identity) continue;
        // The address is marked only once an answer has been accepted, so a bad datagram does not
        // shut out a good one that follows from the same device.
        seen.insert(text);
        answers.push_back({text, std::move(*identity)});
    }
    ::close(fd);
    return answers;
}
