// BusConnection: one sd-bus connection, locked, served by one run loop.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"
#include "platform/ipc/Bus.h"

namespace platform::ipc_detail {

// Contract:
// - sd-bus objects are not thread-safe; every use of the connection holds lock().
//   The lock is recursive so bus callbacks (which run with it held) may use the
//   connection again.
// - attach() serves the connection on one loop in the given modes: its descriptor,
//   its time-outs (pending replies) and a kick source that makes the loop look again
//   after another thread read messages into the connection's queue (a synchronous
//   call does that). Bus callbacks run on that loop's thread.
// - Bus callbacks may hand work to after(): it runs on the loop thread once the
//   current batch is processed, with the lock released, in the order handed in.
// - close() (any thread) detaches from the loop and closes the connection; the
//   destructor does the same. onDisconnect runs on the loop thread when the bus
//   goes away.
class BusConnection : public std::enable_shared_from_this<BusConnection> {
public:
    [[nodiscard]] static std::shared_ptr<BusConnection> open(BusType type, Error* error = nullptr);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    BusType type() const { return type_; }
    std::recursive_mutex& lock() { return lock_; }
    sd_bus* bus() const { return bus_; }  // only with lock() held
    const std::string& uniqueName() const { return uniqueName_; }

    void attach(const std::shared_ptr<RunLoop>& loop, const std::vector<std::string>& modes);
    void setDisconnectHandler(std::function<void()> handler);
    // Makes the attached loop process the connection soon. Any thread.
    void kick();
    // Queues f to run after the current batch, outside the lock (callbacks only).
    void after(std::function<void()> f);
    // Processes everything that is ready now; the attached loop calls it. Returns
    // false once the connection is gone.
    bool process();
    bool isOpen() const;
    void close();

private:
    explicit BusConnection(BusType type) : type_(type) {}
    void rearmLocked();

    const BusType type_;
    std::recursive_mutex lock_;  // guards bus_ and everything below
    sd_bus* bus_ = nullptr;
    std::string uniqueName_;
    bool open_ = false;
    std::shared_ptr<FdSource> fdSource_;
    std::shared_ptr<CustomSource> kickSource_;
    std::shared_ptr<Timer> timer_;
    std::vector<std::function<void()>> after_;
    std::function<void()> onDisconnect_;
};

// Maps a D-Bus error (name and message) to an Error of kIPCErrorDomain.
Error errorFromBus(const sd_bus_error* e, int r, std::string_view context);
// An Error of kIPCErrorDomain.
Error ipcError(long long code, std::string description);
// Reads a payload argument ("ay", a binary property list in IPC mode) into an array.
bool readPayload(sd_bus_message* m, std::size_t maxSize, Array& out, Error* error);
// Appends args as an "ay" payload.
int appendPayload(sd_bus_message* m, const Array& args, Error* error);
// Logs one line about IPC trouble (stderr).
void logLine(const std::string& text);

}  // namespace platform::ipc_detail
