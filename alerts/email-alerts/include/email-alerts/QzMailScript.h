// QzMailScript: hands a mail to the user's mail setup (a sendmail-compatible program), and
// writes the mail application scripts of the design as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "email-alerts/QzMail.h"

// Settings of the program's defaults domain.
inline constexpr std::string_view kQzSendmailPathKey = "SendmailPath";  // default /usr/sbin/sendmail
inline constexpr std::string_view kQzMailFromKey = "From";              // default user@host
inline constexpr std::string_view kQzDefaultSendmailPath = "/usr/sbin/sendmail";

// Contract:
// - A sendmail program is an absolute path to an executable regular file; anything else is
//   "no supported mail application" (logged; nothing is sent).
// - It runs as PROGRAM -i -- ADDRESS... (an argument vector, no shell), the message on its
//   standard input; exit status 0 is success. It is ended (SIGKILL) after kSendTimeout
//   seconds, which counts as a failure.
// - Only recipients whose address QzMailIsAcceptableAddress accepts are used; none: no mail.
// - send() may run on any thread; the object is only read after construction.
class QzMailScript {
public:
    static constexpr int kSendTimeout = 300;  // seconds

    // The program and sender from the defaults domain (the program's own when empty).
    explicit QzMailScript(std::string defaultsDomain = {});
    QzMailScript(std::string sendmailPath, std::string from);

    const std::string& sendmailPath() const { return sendmailPath_; }
    const std::string& from() const { return from_; }
    bool hasMailApplication() const;

    // The message for the mail (date and Message-ID given for reproducible output).
    std::optional<std::string> messageForMail(const QzMail& mail, const std::string& date,
                                              const std::string& messageID) const;
    // Sends the mail; true on exit status 0.
    bool send(const QzMail& mail) const;
    // Tests: the Date and Message-ID every later message gets.
    void setStampsForTesting(std::string date, std::string messageID) {
        testDate_ = std::move(date);
        testMessageID_ = std::move(messageID);
    }

    // The design's script for a mail application ("Mail", "Microsoft Entourage",
    // "Microsoft Outlook"), as text only; nothing for another name or a mail without
    // recipients. Never run.
    static std::optional<std::string> scriptForMail(const QzMail& mail, std::string_view clientName);

private:
    std::string sendmailPath_;
    std::string from_;
    std::string testDate_, testMessageID_;
};
