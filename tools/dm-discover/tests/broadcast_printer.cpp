// A printer's SNMP agent as far as discovery asks it, for the broadcast test: it listens on
// every address (so it hears broadcasts) and answers from its own address, as printers do.
// usage: broadcast_printer PORT DEVICE-ID SERIAL SYSNAME     (prints "ready" once listening)
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Encodes one BER element as tag, length and content. Below 128 the length is a single byte;
// otherwise 0x82 announces two length bytes, high byte first, so 300 becomes 82 01 2C. Two bytes
// reach 65535, which is the largest content this can describe.
std::string tlv(unsigned char tag, const std::string& content) {
    std::string length;
    if (content.size() < 0x80) length.push_back(static_cast<char>(content.size()));
    else length = {static_cast<char>(0x82), static_cast<char>(content.size() >> 8), static_cast<char>(content.size() & 0xFF)};
    return std::string(1, static_cast<char>(tag)) + length + content;
}
// Uses four bytes for any value, so 1 becomes 02 04 00 00 00 01. Bits above the lower 32 are cut
// off.
std::string integer(long v) {
    const std::string b = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    return tlv(0x02, b);
}
// Packs the first two arcs into one byte, so 1.3 becomes 43, and writes each later arc in base 128
// with the high bit set on all bytes but its last: 2699 is 21 * 128 + 11 and becomes 95 0B. The
// name needs at least two arcs.
std::string objectID(const std::vector<oid>& name) {
    std::string out(1, static_cast<char>(name[0] * 40 + name[1]));
    for (std::size_t i = 2; i < name.size(); ++i) {
        std::string arc(1, static_cast<char>(name[i] & 0x7F));
        for (oid v = name[i] >> 7; v; v >>= 7) arc.insert(arc.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        out += arc;
    }
    return tlv(0x06, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    // The objects a GET can ask for, matched by their full name, with the texts from the command
    // line.
    const std::vector<std::pair<std::vector<oid>, std::string>> values = {
        {{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1}, argv[2]},
        {{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1}, argv[3]},
        {{1, 3, 6, 1, 2, 1, 1, 5, 0}, argv[4]},
    };
    const std::vector<oid> ifPhysAddress1{1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 1};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 1;
    std::printf("ready\n");
    // The loop below does not end, so without the flush the line could stay in the buffer when
    // stdout is a pipe, and the waiting test would not see it.
    std::fflush(stdout);
    for (;;) {
        std::vector<u_char> buffer(65536);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        u_char community[256];
        std::size_t communityLength = sizeof community, length = static_cast<std::size_t>(n);
        long version = 0;
        // Reads the outer message header, leaves the version and the community in the variables,
        // and returns where the PDU begins, with length reduced to what remains. A datagram that
        // does not parse is dropped without an answer.
        u_char* start = snmp_comstr_parse(buffer.data(), &length, community, &communityLength, &version);
        if (!start) continue;
        // The GET type is only an initial value: parsing replaces it with the request's own
        // command, which the loop below tests.
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        if (snmp_pdu_parse(pdu, start, &length) != 0) {
            snmp_free_pdu(pdu);
            continue;
        }
        std::string varbinds;
        for (auto* v = pdu->variables; v; v = v->next_variable) {
            const std::vector<oid> name(v->name, v->name + v->name_length);
            if (pdu->command == SNMP_MSG_GETNEXT) {
                // A GETNEXT gets this one object whatever name it asked for. The explicit size of
                // 6 is needed because the address contains a zero byte, at which a plain C string
                // would end.
                varbinds += tlv(0x30, objectID(ifPhysAddress1) + tlv(0x04, std::string("\x02\x00\x5e\x10\x20\x30", 6)));
                continue;
            }
            // The default for a name not in the table. Its second byte is the zero length, so the
            // size must be given here too.
            std::string value = std::string("\x80\x00", 2);  // noSuchObject
            for (const auto& [known, text] : values)
                if (known == name) value = tlv(0x04, text);
            varbinds += tlv(0x30, objectID(name) + value);
        }
        // Built from the inside out, because each length precedes its content. Version, community
        // and request id are repeated from the request so that the asker can match the answer; the
        // two zeros are the error status and error index, and 0xA2 marks a response.
        const std::string answer =
            tlv(0x30, integer(version) + tlv(0x04, std::string(reinterpret_cast<char*>(community), communityLength)) +
                          tlv(0xA2, integer(pdu->reqid) + integer(0) + integer(0) + tlv(0x30, varbinds)));
        snmp_free_pdu(pdu);
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}
