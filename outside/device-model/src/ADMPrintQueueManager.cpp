// Print queues from the CUPS server's destinations.
#include "device-model/ADMPrintQueueManager.h"

#include <cups/cups.h>

// Lists the destinations of the default CUPS server as ADMPrintQueue objects, asking the server
// again on each printQueues() call, through one manager shared by the process.
std::shared_ptr<ADMPrintQueueManager> ADMPrintQueueManager::sharedManager() {
    static const auto manager = std::make_shared<ADMPrintQueueManager>();
    return manager;
}

std::vector<std::shared_ptr<ADMPrintQueue>> ADMPrintQueueManager::printQueues() const {
    std::vector<std::shared_ptr<ADMPrintQueue>> queues;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance) continue;  // lpoptions instances name the same queue
        // A destination without a device-uri option is still listed, with an empty URI.
        const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
        queues.push_back(std::make_shared<ADMPrintQueue>(dests[i].name, uri ? uri : ""));
    }
    // The names and URIs point into dests, so it is freed only after the loop.
    cupsFreeDests(count, dests);
    return queues;
}
