/*
 * Sends a mail by handing a finished message to a local sendmail-style program, and can also
 * produce AppleScript text that makes a named mail client send the same mail. The constructors
 * settle the program path and a sender that passes the address check, falling back to one built
 * from the user and host names. send() checks the program, filters the recipients, has
 * messageForMail() build the text, puts it in a memory file and starts the program with that file
 * as its input. It then polls the child until it exits or the time limit kills it, so the caller
 * is blocked meanwhile. scriptForMail() is a separate path that only returns text and starts
 * nothing.
 */
#include "email-alerts/QzMailScript.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "email-alerts/QzEmailAlertConstants.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using Log = QzAlerts_ActivityLogger;

// The buffer starts zeroed and its last byte is kept out of the call, so the name is terminated
// even if gethostname() cuts it short. A failure or an empty name gives "localhost".
std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return "localhost";
    return buffer;
}

// Builds user@host from the account of the real user ID, with "user" when there is no passwd
// entry. A host name that makes the address unacceptable is replaced by localhost.localdomain.
std::string defaultFrom() {
    std::string user = "user";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
    std::string from = user + "@" + hostName();
    return QzMailIsAcceptableAddress(from) ? from : user + "@localhost.localdomain";
}

// write() may take only part of the bytes, so the view is shortened by what was taken and the rest
// is tried again. An interrupted call is repeated; a return of 0 counts as failure, which keeps
// the loop from spinning.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Backslashes and double quotes escaped, for a value between double quotes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash itself must be escaped too, or one at the end of the text would swallow
        // the closing quote. For example, a"b becomes "a\"b".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Builds an AppleScript list such as {"Ann","Bob"}. An entry that is no dictionary or lacks the
// key still yields an item, "", so the name list and the address list keep the same length and
// order; the scripts walk both with one index.
std::string listOf(const platform::Array& recipients, std::string_view key) {
    std::string out;
    for (const platform::Value& r : recipients) {
        const platform::Dictionary* d = r.dictionary();
        const platform::Value* v = d ? d->find(key) : nullptr;
        // After the first item the text holds at least two quote characters, so the comma test
        // also works when that first value is empty.
        out += (out.empty() ? "" : ",") + quoted(v ? v->stringOr() : std::string());
    }
    return "{" + out + "}";
}

// Line breaks mean nothing in HTML, so they become tags: "a", newline, "b" gives
// <html><body>a<br>b</body></html>.
std::string html(std::string_view content) {
    std::string body;
    for (char c : content) {
        if (c == '\n') body += "<br>";
        else body += c;
    }
    return "<html><body>" + body + "</body></html>";
}

}  // namespace

// An empty domain means the program's own bus name is used as the settings domain.
QzMailScript::QzMailScript(std::string defaultsDomain) {
    platform::UserDefaults defaults(defaultsDomain.empty() ? std::string(kQzEmailAlertsBusName) : defaultsDomain);
    sendmailPath_ = defaults.stringForKey(kQzSendmailPathKey, kQzDefaultSendmailPath);
    from_ = defaults.stringForKey(kQzMailFromKey);
    // A missing sender is replaced silently, while one that is set but refused is logged first,
    // before from_ is overwritten and the old value is lost.
    if (!QzMailIsAcceptableAddress(from_)) {
        if (!from_.empty()) Log::WriteNSStringToLog("[QzMailScript] -> sender %@ refused", {from_});
        from_ = defaultFrom();
    }
}

QzMailScript::QzMailScript(std::string sendmailPath, std::string from)
    : sendmailPath_(std::move(sendmailPath)), from_(QzMailIsAcceptableAddress(from) ? std::move(from) : defaultFrom()) {}

// Requires an absolute path, so neither the working directory nor a search path plays a part. The
// regular-file test is needed because access() with X_OK also succeeds on a directory that can be
// searched.
bool QzMailScript::hasMailApplication() const {
    struct stat st {};
    return !sendmailPath_.empty() && sendmailPath_.front() == '/' && ::stat(sendmailPath_.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && ::access(sendmailPath_.c_str(), X_OK) == 0;
}

// Puts only the accepted recipients into the message, using the same filter as send(), so the
// header and the program's arguments name the same people. The sender has an empty display name.
std::optional<std::string> QzMailScript::messageForMail(const QzMail& mail, const std::string& date,
                                                        const std::string& messageID) const {
    QzMailMessageParts parts;
    parts.from = {"", from_};
    parts.to = QzMailAcceptedRecipients(mail.recipients);
    parts.subject = mail.subject;
    parts.body = mail.content;
    parts.date = date;
    parts.messageID = messageID;
    return QzMailBuildMessage(parts);
}

// Returns true only if the program ran and exited with 0 within kSendTimeout seconds. Other
// outcomes give false, whether or not a child was started.
bool QzMailScript::send(const QzMail& mail) const {
    if (!hasMailApplication()) {
        Log::WriteNSStringToLog("[QzMailScript] -> no supported mail application (%@)", {sendmailPath_});
        return false;
    }
    std::size_t refused = 0;
    const auto to = QzMailAcceptedRecipients(mail.recipients, &refused);
    if (refused) Log::WriteNSStringToLog("[QzMailScript] -> %@ recipients refused", {static_cast<long long>(refused)});
    const auto at = from_.rfind('@');
    const auto message = messageForMail(
        mail, testDate_.empty() ? QzMailDate(std::time(nullptr)) : testDate_,
        testMessageID_.empty() ? QzMailNewMessageID(at == std::string::npos ? "" : from_.substr(at + 1)) : testMessageID_);
    if (to.empty() || !message) return false;

    // The message from a memory file, so the program reads it at its pace and nothing blocks here.
    const int input = ::memfd_create("orvane-mail", MFD_CLOEXEC);
    // Writing leaves the file offset at the end, and the child shares that offset through the
    // inherited descriptor. Without the seek back to 0 it would read an empty message.
    if (input < 0 || !writeAll(input, *message) || ::lseek(input, 0, SEEK_SET) != 0) {
        if (input >= 0) ::close(input);
        return false;
    }
    // With -i a line holding a single dot does not end the message, and -- ends the options, so an
    // address that starts with a dash is not read as one. The recipients follow as one argument
    // per address.
    std::vector<std::string> argv{sendmailPath_, "-i", "--"};
    for (const auto& r : to) argv.push_back(r.address);
    platform::process::SpawnOptions options;
    options.stdinFd = input;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdoutFd = devnull;
    platform::Error error;
    const auto pid = platform::process::spawn(sendmailPath_, argv, options, &error);
    ::close(input);
    // These are only the parent's descriptors; a started child has its own copies, so closing them
    // here does not cut off its input. They are closed before the check of pid so that a failed
    // start leaks nothing.
    if (devnull >= 0) ::close(devnull);
    if (!pid) {
        Log::WriteNSStringToLog("[QzMailScript] -> cannot start %@: %@", {sendmailPath_, error.localizedDescription()});
        return false;
    }
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSendTimeout);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which leads on to the deadline check and a
        // 20 ms sleep. An error other than an interruption, such as no child left to wait for,
        // ends the wait as a failure.
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) break;
        if (done < 0 && errno != EINTR) return false;
        // SIGKILL cannot be caught or ignored, so the blocking waitpid() that follows is expected
        // to return soon; it also reaps the child, which would otherwise stay as a zombie.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, &status, 0);
            Log::WriteNSStringToLog("[QzMailScript] -> %@ did not end in time", {sendmailPath_});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Death by a signal counts as failure just like a nonzero exit. The log shows the raw wait
    // status, not the exit code: on Linux, exit code 1 appears as 256.
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) Log::WriteNSStringToLog("[QzMailScript] -> %@ failed (status %@)", {sendmailPath_, static_cast<long long>(status)});
    return ok;
}

// The client name picks the script by exact, case-sensitive match. No recipients, an empty client
// or an unknown name gives nullopt. Text from the mail goes in through quoted(), so quotes in a
// subject cannot end the string literal early.
std::optional<std::string> QzMailScript::scriptForMail(const QzMail& mail, std::string_view client) {
    if (mail.recipients.empty() || client.empty()) return std::nullopt;
    const std::string names = "set recipientsList to " + listOf(mail.recipients, kQzMailRecipientNameKey);
    const std::string addresses = "set addressList to " + listOf(mail.recipients, kQzMailRecipientAddressKey);
    const std::string app = "tell application " + quoted(client);
    std::vector<std::string> lines;
    if (client == "Mail") {
        lines = {app,
                 "set theMessage to make new outgoing message",
                 "set MessageFont to \"Lucida Grande\"",
                 "set MessageFontSize to 13",
                 "tell theMessage",
                 "set subject to " + quoted(mail.subject),
                 "set content to " + quoted(mail.content),
                 "set font of content to MessageFont",
                 "set size of content to MessageFontSize",
                 "end tell",
                 "tell theMessage",
                 names,
                 addresses,
                 "repeat with i from 1 to number of items in recipientsList",
                 "set names to item i of recipientsList",
                 "set addres to item i of addressList",
                 "make new to recipient at end of to recipients with properties {name:names, address:addres}",
                 "end repeat",
                 "end tell",
                 "send theMessage",
                 "end tell"};
    } else if (client == "Microsoft Entourage") {
        // The recipient records are collected into a list first, because here they are passed as a
        // property when the message is made. The body goes in as HTML.
        lines = {app,
                 "set theSubject to " + quoted(mail.subject),
                 "set theBody to " + quoted(html(mail.content)),
                 names,
                 addresses,
                 "set theRecipients to {}",
                 "repeat with i from 1 to number of items in recipientsList",
                 "set names to item i of recipientsList",
                 "set addres to item i of addressList",
                 "set theRecipients to theRecipients & {{address:{display name:names, address:addres}, recipient type:to recipient}}",
                 "end repeat",
                 "set theMessage to make new outgoing message with properties {recipient:theRecipients, subject:theSubject, content:theBody, has html:true}",
                 "send theMessage",
                 "end tell"};
    } else if (client == "Microsoft Outlook") {
        // Here the message is made first and the recipients are added to it one by one, so the
        // loop must come after the message exists.
        lines = {app,
                 "set theSubject to " + quoted(mail.subject),
                 "set theBody to " + quoted(html(mail.content)),
                 "set theMessage to make new outgoing message with properties {subject:theSubject, content:theBody}",
                 names,
                 addresses,
                 "repeat with i from 1 to number of items in recipientsList",
                 "set aName to item i of recipientsList",
                 "set anAddress to item i of addressList",
                 "make new recipient at theMessage with properties {email address:{name:aName, address:anAddress}, type:to recipient type}",
                 "end repeat",
                 "send theMessage",
                 "end tell"};
    } else {
        return std::nullopt;
    }
    std::string script;
    // Newlines go between the lines only, with none after the last "end tell".
    for (std::size_t i = 0; i < lines.size(); ++i) script += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return script;
}
