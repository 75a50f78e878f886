// simprinter::DnsSd: the device's DNS-SD advertisement through avahi-daemon, when one answers.
#pragma once

#include <cstdint>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace simprinter {

// Contract:
// - start() connects to avahi-daemon over the system bus. When no daemon answers it
//   returns false and advertises nothing; the simulator runs on without it.
// - With a daemon, the print service ("_pdl-datastream._tcp") is published with the
//   device's name and TXT record, only on the interface that holds the simulator's
//   address, so a loopback device is never announced on a real network.
// - The service names a host of its own ("<serial>.local", lower case) whose address record is
//   the simulator's address, so resolving it reaches this device whatever else the
//   interface holds; the TXT record carries the printer language ("pdl").
// - setAdvertised(false) withdraws the service (a device switched off says goodbye), true
//   publishes it again; callable from any thread.
// - Avahi's callbacks run on its threaded poll; stop() (and the destructor) withdraws
//   the service and ends that thread.
class DnsSd {
public:
    DnsSd(std::string name, std::string address, std::uint16_t printPort, std::string txtModel, std::string txtSerial)
        : name_(std::move(name)), address_(std::move(address)), port_(printPort),
          model_(std::move(txtModel)), serial_(std::move(txtSerial)) {}
    DnsSd(const DnsSd&) = delete;
    DnsSd& operator=(const DnsSd&) = delete;
    ~DnsSd();

    // False when no avahi-daemon answers (message says why).
    bool start(std::string& message);
    void stop();
    void setAdvertised(bool on);

private:
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);
    void publish(AvahiClient* client);

    std::string name_;
    const std::string address_;
    const std::uint16_t port_;
    const std::string model_;
    const std::string serial_;
    bool advertised_ = true;            // under the poll's lock once started
    std::string host_;                  // the host label, avahi poll thread only
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;  // avahi poll thread only, after start
};

}  // namespace simprinter
