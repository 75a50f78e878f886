// Device and user strings into the message builder: every header on its own line, no bare CR,
// valid UTF-8 throughout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "email-alerts/QzMail.h"

namespace {

bool validUTF8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Four fields split at NULs: subject, body, a recipient's name, a second recipient's address.
    std::string fields[4];
    std::size_t field = 0;
    for (char c : input) {
        if (c == '\0' && field < 3) ++field;
        else fields[field] += c;
    }
    QzMailMessageParts parts;
    parts.from = {"", "alerts@example.com"};
    parts.to = {{fields[2], "one@example.com"}};
    if (QzMailIsAcceptableAddress(fields[3])) parts.to.push_back({fields[2], fields[3]});
    parts.subject = fields[0];
    parts.body = fields[1];
    parts.date = QzMailDate(0);
    parts.messageID = "<1.2@example.com>";
    const auto message = QzMailBuildMessage(parts);
    if (!message) std::abort();
    if (!validUTF8(*message) || message->find('\r') != std::string::npos || message->find('\0') != std::string::npos)
        std::abort();
    // Headers: up to the blank line, each line a "Name: " header or a folded continuation.
    const std::size_t end = message->find("\n\n");
    if (end == std::string::npos) std::abort();
    int subjects = 0, tos = 0;
    for (std::size_t at = 0; at < end;) {
        std::size_t nl = message->find('\n', at);
        const std::string line = message->substr(at, nl - at);
        if (line.empty()) std::abort();
        if (line[0] != ' ') {
            const auto colon = line.find(": ");
            if (colon == std::string::npos) std::abort();
            const std::string name = line.substr(0, colon);
            if (name == "Subject") ++subjects;
            else if (name == "To") ++tos;
            else if (name != "From" && name != "Date" && name != "Message-ID" && name != "MIME-Version" &&
                     name != "Content-Type" && name != "Content-Transfer-Encoding")
                std::abort();
        }
        at = nl + 1;
    }
    if (subjects != 1 || tos != 1) std::abort();
    return 0;
}
