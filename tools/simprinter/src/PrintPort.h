// simprinter::PrintPort: the raw print port; captures each job and reads it as the device would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "DeviceState.h"
#include "platform/foundation/Error.h"

namespace simprinter {

// Contract:
// - One job at a time, as the device takes them: a connection is a job, captured to
//   <captures>/job-NNNN.prn (0600) and logged when it ends; other senders wait in the
//   listen backlog.
// - The receive buffer is small (the scenario's PrintPort/ReceiveBuffer) so a stalled port
//   pushes back on the sender soon. Stall on: nothing is read; slow: at most the rate per
//   second; close: the current job's connection is closed and the job logged as cut.
// - Offline: the listening socket is closed, so connections are refused; back online it
//   listens again on the same port. The switch takes effect before `offline` returns to
//   whoever changed it, so a connection made after the command is refused.
// - All work happens on one thread of its own, woken through an eventfd when a switch
//   changes; stop() ends it and is called by the owner (also from the destructor).
class PrintPort {
public:
    // Called with each finished capture (job number, path, bytes, whether the job was cut) on the port's thread.
    using JobObserver = std::function<void(unsigned number, const std::string& path, std::uint64_t bytes, bool cut)>;

    PrintPort(DeviceState& state, std::string capturesDir) : state_(state), capturesDir_(std::move(capturesDir)) {}
    PrintPort(const PrintPort&) = delete;
    PrintPort& operator=(const PrintPort&) = delete;
    ~PrintPort();

    void setJobObserver(JobObserver observer) { observer_ = std::move(observer); }
    [[nodiscard]] bool start(const std::string& address, std::uint16_t port, platform::Error* error);
    void stop();
    std::uint16_t port() const { return port_; }

private:
    bool listenLocked(platform::Error* error);
    void run();
    void serveJob(int connection);
    void wake();
    void setListening(bool listening);

    DeviceState& state_;
    const std::string capturesDir_;
    JobObserver observer_;
    std::string address_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;   // port thread only after start
    int wakeFd_ = -1;     // eventfd; written by switch observers and stop()
    std::atomic<bool> stopping_{false};
    std::mutex ackLock_;                 // guards listening_
    std::condition_variable acked_;      // signalled when listening_ changed
    bool listening_ = false;             // the port thread's listener is open
    std::thread thread_;
    unsigned jobNumber_ = 0;
};

}  // namespace simprinter
