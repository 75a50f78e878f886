// platform::printing::PrintSystem: where printers come from (CUPS, or a fake in tests).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::printing {

// One queue as the print system reports it.
struct QueueInfo {
    std::string name;        // queue name (the printer ID)
    std::string info;        // "printer-info"; the name when the queue has none
    std::uint32_t type = 0;  // "printer-type" bits (CUPS_PRINTER_REMOTE = 0x0002, ...)
    bool isDefault = false;
};

// Contract:
// - queues() lists the local print system's queues (CUPS: cupsGetDests2 on the default
//   server, which CUPS_SERVER selects), queue() one of them.
// - fetchPPD() writes the queue's PPD to path when it changed since modifiedTime
//   (seconds; 0 to always fetch) and answers true when path then holds it. *modifiedTime
//   is updated. It runs on the caller's thread and may block on the server.
// - Implementations are thread-safe.
class PrintSystem {
public:
    virtual ~PrintSystem() = default;
    virtual std::vector<QueueInfo> queues() = 0;
    virtual std::optional<QueueInfo> queue(const std::string& name) = 0;
    virtual bool fetchPPD(const std::string& name, const std::string& path, long long* modifiedTime) = 0;
};

// The system in use: CUPS unless a test installed another. Installing null restores CUPS.
std::shared_ptr<PrintSystem> currentPrintSystem();
void setCurrentPrintSystem(std::shared_ptr<PrintSystem> system);

// A print system in memory: queues with a PPD file each.
class FakePrintSystem : public PrintSystem {
public:
    void addQueue(QueueInfo queue, std::string ppdPath);
    void removeQueue(const std::string& name);

    std::vector<QueueInfo> queues() override;
    std::optional<QueueInfo> queue(const std::string& name) override;
    bool fetchPPD(const std::string& name, const std::string& path, long long* modifiedTime) override;

private:
    std::mutex mutex_;  // guards queues_
    std::vector<std::pair<QueueInfo, std::string>> queues_;
};

}  // namespace platform::printing
