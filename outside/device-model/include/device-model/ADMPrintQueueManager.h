// ADMPrintQueueManager: the print queues of the CUPS server the process talks to.
//
// Contract: printQueues() asks the server each time (libcups, the default server or
// $CUPS_SERVER) and answers the queues with their device URIs, in the server's order; empty
// when the server does not answer. Any thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <string>
#include <vector>

class ADMPrintQueue {
public:
    ADMPrintQueue(std::string name, std::string uri) : name_(std::move(name)), uri_(std::move(uri)) {}
    const std::string& name() const { return name_; }
    const std::string& uri() const { return uri_; }  // the queue's device-uri
private:
    std::string name_;
    std::string uri_;
};

class ADMPrintQueueManager {
public:
    static std::shared_ptr<ADMPrintQueueManager> sharedManager();
    std::vector<std::shared_ptr<ADMPrintQueue>> printQueues() const;
};

DM_EXPORT_END
