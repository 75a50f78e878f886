// Print-queue look-ups by device URI and queue ID, and whether a queue is another host's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/printing/PrintSystem.h"

// Contract:
// - Queues come from the current print system (PrintSystem.h: CUPS unless a test installed
//   another); each call asks it afresh and may block on the server.
// - A queue ID is a queue name; an unknown queue answers "" (or an empty list).
// - Any thread.

// The queues whose "device-uri" is exactly uri, in the print system's order.
std::vector<std::string> QueueIDsForSystemURI(std::string_view uri);
// The queue's "device-uri".
std::string SystemURIWithQueueID(std::string_view queueID);
// The queue's "printer-info" (its name when it has none).
std::string PrinterNameWithQueueID(std::string_view queueID);
// The queue's model as device records name it: "printer-make-and-model" without its first
// word, the maker ("Orvane QX90" gives "QX90"); a one-word make and model stays whole.
std::string PrinterModelWithQueueID(std::string_view queueID);

namespace platform::printing {

// The model part of a make-and-model text (the rule of PrinterModelWithQueueID).
std::string modelOfMakeAndModel(std::string_view makeAndModel);

// A device URI naming a queue of a CUPS server: an ipp, ipps, http or https URI whose path
// begins with "/printers/" or "/classes/".
bool isServerQueueURI(std::string_view uri);

// The queue is served by another host: its "printer-type" has the remote bit, or its
// device URI names a CUPS server's queue (isServerQueueURI). False for an unknown queue.
bool isRemoteQueue(const QueueInfo& queue);
bool isRemoteQueue(std::string_view queueID);

}  // namespace platform::printing
