// QzMail: one e-mail alert, and the RFC 5322 message a sendmail program is given for it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// One recipient as the monitor link gives them: {"Name": text, "EmailID": address}.
inline constexpr std::string_view kQzMailRecipientNameKey = "Name";
inline constexpr std::string_view kQzMailRecipientAddressKey = "EmailID";

struct QzMail {
    std::string subject;
    std::string content;
    platform::Array recipients;  // dictionaries with "Name" and "EmailID"
    // What the mail was recorded as, so a failed send can undo exactly its own entry.
    std::string serialNumber;
    std::optional<std::string> supplyIdentifier;
    std::string eventClassID;
};

struct QzMailAddress {
    std::string name;
    std::string address;
};

// Contract:
// - An address is accepted when it is an RFC 5321 mailbox of the dot-atom form
//   (local-part "@" domain, at most 254 octets, local part at most 64), the domain host names
//   of letters, digits and inner hyphens (at least two labels) or an IPv4 literal; a leading
//   "-" is refused, so an address never reads as a sendmail option.
// - Names and the subject reach the headers without CR, LF, NUL or other control characters
//   (each becomes a blank), as RFC 2047 encoded words where they are not plain printable
//   ASCII, folded so that no header line exceeds 78 octets. Text that is not UTF-8 has its
//   bad bytes replaced by U+FFFD.
// - The header order is fixed: From, To, Subject, Date, Message-ID, MIME-Version,
//   Content-Type, Content-Transfer-Encoding, then a blank line and the body. Lines end in LF
//   (a sendmail program's input; it sends CRLF); the body's lines are cut at 998 octets and
//   lose bare CRs and NULs.
// - Pure functions; any thread.
bool QzMailIsAcceptableAddress(std::string_view address);
// The recipients of a mail whose address is accepted, in order; the refused ones are counted.
std::vector<QzMailAddress> QzMailAcceptedRecipients(const platform::Array& recipients, std::size_t* refused = nullptr);
// A header's text as it may stand in a header: plain or encoded words, folded after a header
// name of nameLength octets.
std::string QzMailHeaderText(std::string_view text, std::size_t nameLength);
// "Fri, 25 Dec 2026 10:00:00 +0100" in the local time zone.
std::string QzMailDate(std::time_t when);
// "<seconds.random@host>".
std::string QzMailNewMessageID(std::string_view host);

struct QzMailMessageParts {
    QzMailAddress from;
    std::vector<QzMailAddress> to;
    std::string subject;
    std::string body;
    std::string date;       // QzMailDate
    std::string messageID;  // QzMailNewMessageID
};
// The message; nothing when the sender or a recipient is not accepted or there is no recipient.
std::optional<std::string> QzMailBuildMessage(const QzMailMessageParts& parts);
