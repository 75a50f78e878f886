// One identity request to a broadcast address and the answers kept from it: the request as
// net-snmp's own parser reads it, and answers from several loopback addresses (good ones, a
// second one from the same device, and datagrams that are no answer to this request).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/plugins/common/DMSNMPBroadcast.h"

namespace {

// A small BER writer for the answers the fake devices send.
std::string tlv(unsigned char tag, const std::string& content) {
    // Lengths below 128 take a single byte. Longer content gets 0x82 and two big-endian bytes, so
    // 300 bytes are announced as 82 01 2C. Content above 65535 bytes would lose its upper length
    // bits, which the fixtures here stay well below.
    std::string length;
    if (content.size() < 0x80) {
        length.push_back(static_cast<char>(content.size()));
    } else {
        length = {static_cast<char>(0x82), static_cast<char>(content.size() >> 8), static_cast<char>(content.size() & 0xFF)};
    }
    return std::string(1, static_cast<char>(tag)) + length + content;
}
std::string integer(std::int32_t v) {
    // Big-endian two's complement, so 5 is sent as 00 00 00 05 and negative values keep their sign
    // bit.
    std::string b = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    return tlv(0x02, b);  // four bytes: not the shortest form, which readers must take as well
}
// The first two arcs share one byte: 1.3 becomes 1 * 40 + 3 = 43. The list must therefore hold at
// least two arcs.
std::string objectID(const std::vector<unsigned>& oid) {
    std::string out(1, static_cast<char>(oid[0] * 40 + oid[1]));
    for (std::size_t i = 2; i < oid.size(); ++i) {
        // Arcs from 128 up are split into two seven-bit groups, the first marked with 0x80: 2699
        // is 21 * 128 + 11 and becomes 95 0B. Two groups reach 16383, so a larger arc would need
        // another group.
        if (oid[i] >= 128) out.push_back(static_cast<char>(0x80 | (oid[i] >> 7)));
        out.push_back(static_cast<char>(oid[i] & 0x7F));
    }
    return tlv(0x06, out);
}
// These OIDs both build the fake answers and state what the request must ask for, in this order.
const std::vector<unsigned> kDeviceID{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1};
const std::vector<unsigned> kSerial{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};

// The defaults give a good answer; errorStatus, deviceIDType and version each let a test spoil one
// property. The version is the number on the wire, where 1 means v2c and 0 means v1. Nesting is
// built from the inside out because each header needs the length of its finished content.
std::string answer(std::int32_t requestID, const std::string& deviceID, const std::string& serial, int errorStatus = 0,
                   unsigned char deviceIDType = 0x04, int version = 1) {
    const std::string varbinds = tlv(0x30, objectID(kDeviceID) + tlv(deviceIDType, deviceID)) +
                                 tlv(0x30, objectID(kSerial) + tlv(0x04, serial));
    // The order is fixed by the protocol: request ID, error status, error index, then the list of
    // variables. 0xA2 marks a response.
    const std::string pdu = tlv(0xA2, integer(requestID) + integer(errorStatus) + integer(0) + tlv(0x30, varbinds));
    return tlv(0x30, integer(version) + tlv(0x04, "public") + pdu);
}

// The request read by net-snmp: version, community, command, request ID and OIDs.
struct Request {
    long version = -1;
    std::string community;
    int command = 0;
    long requestID = 0;
    std::vector<std::vector<oid>> oids;
};
std::optional<Request> parseRequest(const std::string& datagram) {
    // The parser takes a pointer to mutable bytes, so it works on a copy of the datagram.
    std::vector<u_char> bytes(datagram.begin(), datagram.end());
    u_char community[512];
    std::size_t communityLength = sizeof community, length = bytes.size();
    Request r;
    // communityLength goes in as the room in the buffer and comes out as the length of the text.
    // length is reduced to what follows the header, which is what the PDU parser needs next.
    u_char* start = snmp_comstr_parse(bytes.data(), &length, community, &communityLength, &r.version);
    if (!start) return std::nullopt;
    r.community.assign(reinterpret_cast<char*>(community), communityLength);
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    // The result is only noted here, so that the PDU is freed on the failing path too.
    const bool ok = snmp_pdu_parse(pdu, start, &length) == 0;
    r.command = pdu->command;
    r.requestID = pdu->reqid;
    // The OIDs are copied out because their storage goes away with the PDU.
    for (auto* v = pdu->variables; v; v = v->next_variable) r.oids.emplace_back(v->name, v->name + v->name_length);
    snmp_free_pdu(pdu);
    if (!ok) return std::nullopt;
    return r;
}

TEST(SNMPBroadcast, TheRequestIsAV2cGetOfTheIdentity) {
    // The 300-byte community forces multi-byte lengths in the header. The IDs cover the edges of
    // signed integers: 127 fits one byte, 128 needs a leading zero byte to stay positive, and
    // 0x7FFFFFFF is the largest.
    for (const std::string& community : {std::string("public"), std::string(300, 'c')}) {
        for (std::int32_t id : {1, 127, 128, 0x7FFFFFFF}) {
            SCOPED_TRACE(std::to_string(community.size()) + " " + std::to_string(id));
            const auto request = parseRequest(DMSNMPIdentityRequest(community, id));
            ASSERT_TRUE(request);
            EXPECT_EQ(request->version, SNMP_VERSION_2c);
            EXPECT_EQ(request->community, community);
            EXPECT_EQ(request->command, SNMP_MSG_GET);
            EXPECT_EQ(request->requestID, id);
            ASSERT_EQ(request->oids.size(), 3u);
            EXPECT_EQ(request->oids[0], std::vector<oid>(kDeviceID.begin(), kDeviceID.end()));
            EXPECT_EQ(request->oids[1], std::vector<oid>(kSerial.begin(), kSerial.end()));
            EXPECT_EQ(request->oids[2], (std::vector<oid>{1, 3, 6, 1, 2, 1, 1, 5, 0}));
        }
    }
}

TEST(SNMPBroadcast, EveryDeviceThatAnswersIsKeptOnce) {
    // Bound to the wildcard address and port 0, so the kernel picks a free port, read back below.
    // The socket is bound before the request goes out, so the request waits in its queue even if
    // the thread starts late.
    const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t len = sizeof any;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), len), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len);
    const int port = ntohs(any.sin_port);

    std::thread devices([&] {
        // Bounded, so that the join below returns even when no request arrives.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) return;
        const auto request = parseRequest(std::string(buffer, static_cast<std::size_t>(n)));
        if (!request) return;
        const auto id = static_cast<std::int32_t>(request->requestID);
        const struct {
            const char* address;
            std::string datagram;
        } replies[] = {
            {"127.0.0.2", answer(id, "MFG:Orvane;MDL:QX90;SN:A1;", "A1")},
            {"127.0.0.3", answer(id, "MFG:Acme;MDL:Label 5;", "B2")},
            {"127.0.0.2", answer(id, "MFG:Orvane;MDL:QX90;SN:A1;", "second answer")},
            {"127.0.0.4", answer(id + 1, "MFG:Orvane;MDL:QX90;", "another request")},
            {"127.0.0.5", std::string("\x30\x82\xff\xff garbage", 12)},
            {"127.0.0.6", answer(id, "MFG:Orvane;MDL:QX90;", "error", 5)},
            {"127.0.0.7", answer(id, "MFG:Orvane;MDL:QX90;", "", 0, 0x02)},
            {"127.0.0.8", answer(id, "MFG:Orvane;MDL:QX90;", "v1", 0, 0x04, 0)},
            {"127.0.0.9", answer(id, std::string(5000, 'D'), "long")},
        };
        // One socket per reply, since the source address is what tells the devices apart. Replies
        // leave one after another, and the indexed checks below rely on that order.
        for (const auto& r : replies) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in self{};
            self.sin_family = AF_INET;
            ::inet_pton(AF_INET, r.address, &self.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0)
                ::sendto(fd, r.datagram.data(), r.datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            ::close(fd);
        }
    });
    // 127.255.255.255 is the loopback link's broadcast address: it reaches the listener on any address.
    const auto answers = DMBroadcastSNMPIdentity("127.255.255.255", port, 3.0);
    // Joined before the next assertion: a failed ASSERT returns from the test, and destroying a
    // joinable thread would terminate the process.
    devices.join();
    ::close(listener);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].address, "127.0.0.2");
    EXPECT_EQ(answers[0].identity.deviceID.value_or(""), "MFG:Orvane;MDL:QX90;SN:A1;");
    // A1 rather than "second answer" shows that the first datagram from an address wins.
    EXPECT_EQ(answers[0].identity.serialNumber.value_or(""), "A1");
    EXPECT_EQ(answers[1].address, "127.0.0.3");
    EXPECT_EQ(answers[1].identity.serialNumber.value_or(""), "B2");
    EXPECT_EQ(answers[2].address, "127.0.0.9");
    // The 5000-byte device ID is shortened, not refused; the fixture must stay longer than the cap
    // for this to prove anything.
    EXPECT_EQ(answers[2].identity.deviceID.value_or("").size(), kDMSNMPDeviceIDCap);
}

TEST(SNMPBroadcast, BadTargetsAskNobody) {
    // In turn: text that is no address, an IPv6 address, port 0 and no time to wait. The short
    // limits keep the test quick even if a request were sent.
    EXPECT_TRUE(DMBroadcastSNMPIdentity("not an address", 161, 0.2).empty());
    EXPECT_TRUE(DMBroadcastSNMPIdentity("::1", 161, 0.2).empty());
    EXPECT_TRUE(DMBroadcastSNMPIdentity("127.255.255.255", 0, 0.2).empty());
    EXPECT_TRUE(DMBroadcastSNMPIdentity("127.255.255.255", 161, 0).empty());
    // rfind with position 0 matches only at the start, so this says no loopback address is listed.
    // On a host without other links the list may be empty and the loop checks nothing.
    for (const auto& address : DMIPv4BroadcastAddresses()) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

}  // namespace
