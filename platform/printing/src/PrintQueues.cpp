// Print-queue look-ups over the current print system.
#include "platform/printing/PrintQueues.h"

#include <optional>

#include "platform/printing/PrintCore.h"

namespace {

// Answers questions about print queues by ID or device URI, and tells from a URI or a queue record
// whether a queue is remote. Look-ups by ID go through queueNamed, which answers nothing for an
// empty ID without asking the print system. An ID that matches no queue gives an empty string, or
// false from isRemoteQueue. Nothing is cached here.
std::optional<platform::printing::QueueInfo> queueNamed(std::string_view queueID) {
    if (queueID.empty()) return std::nullopt;
    return platform::printing::currentPrintSystem()->queue(std::string(queueID));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string> QueueIDsForSystemURI(std::string_view uri) {
    std::vector<std::string> ids;
    // Without this return an empty URI would match every queue whose deviceURI is empty.
    if (uri.empty()) return ids;
    for (const auto& q : platform::printing::currentPrintSystem()->queues())
        if (q.deviceURI == uri) ids.push_back(q.name);
    return ids;
}

std::string SystemURIWithQueueID(std::string_view queueID) {
    const auto q = queueNamed(queueID);
    return q ? q->deviceURI : std::string();
}

std::string PrinterNameWithQueueID(std::string_view queueID) {
    const auto q = queueNamed(queueID);
    return q ? q->info : std::string();
}

std::string PrinterModelWithQueueID(std::string_view queueID) {
    const auto q = queueNamed(queueID);
    return q ? platform::printing::modelOfMakeAndModel(q->makeAndModel) : std::string();
}

namespace platform::printing {

// Drops the first word and keeps the rest: " Orvane QX90 " is trimmed to "Orvane QX90" and gives
// "QX90". A single word is returned whole, and an all-blank string gives an empty one.
std::string modelOfMakeAndModel(std::string_view makeAndModel) {
    const auto first = makeAndModel.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    makeAndModel.remove_prefix(first);
    makeAndModel = makeAndModel.substr(0, makeAndModel.find_last_not_of(' ') + 1);
    const auto blank = makeAndModel.find(' ');
    if (blank == std::string_view::npos) return std::string(makeAndModel);
    // Trailing blanks are already gone, so a non-blank character must follow and model cannot be
    // npos.
    const auto model = makeAndModel.find_first_not_of(' ', blank);
    return std::string(makeAndModel.substr(model));
}

bool isServerQueueURI(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : uri.substr(0, colon)) scheme.push_back(lower(c));
    if (scheme != "ipp" && scheme != "ipps" && scheme != "http" && scheme != "https") return false;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    const auto slash = rest.find_first_of("/?#");
    // If a "?" or "#" comes before the first slash there is no path, so a "/printers/" inside a
    // query does not count.
    if (slash == std::string_view::npos || rest[slash] != '/') return false;
    const std::string_view path = rest.substr(slash);
    return path.substr(0, 10) == "/printers/" || path.substr(0, 9) == "/classes/";
}

bool isRemoteQueue(const QueueInfo& queue) {
    return (queue.type & kPMPrinterTypeRemote) != 0 || isServerQueueURI(queue.deviceURI);
}

bool isRemoteQueue(std::string_view queueID) {
    const auto q = queueNamed(queueID);
    return q && isRemoteQueue(*q);
}

}  // namespace platform::printing
