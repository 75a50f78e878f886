// platform::BusService: a well-known bus name whose objects answer calls with property-list arguments.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/Bus.h"

namespace platform {

class RunLoop;

// Largest payload a service or proxy accepts from a peer.
inline constexpr std::size_t kBusPayloadMaxSize = 4u << 20;

// One call as a member handler sees it.
struct BusCall {
    std::string path;               // object path called
    std::string interface;
    std::string member;
    std::string sender;             // the caller's unique bus name, for a BusProxy back to it
    Array arguments;                // the payload array; elements may be null
    bool oneWay = false;            // no reply expected: the handler's answer is dropped
};

// Contract:
// - Every member takes and returns one "ay": a binary property list (IPC mode) of an
//   array, which may hold null. Empty bytes are an empty array.
// - start() takes the name with DO_NOT_QUEUE: it never waits in a queue for the
//   name and never replaces an owner; a name held by another connection fails.
// - The service runs a thread of its own with its own run loop. Calls and one-way
//   messages from every caller run there one at a time, in the order the bus
//   delivered them; a handler that takes long holds back the calls behind it.
// - stop() (any thread but the service's own) releases the name first, so new
//   calls go to the next owner or an activation; calls that had reached the service
//   and not run yet are answered with kIPCQuittingErrorName; then the thread ends.
//   The destructor stops.
// - Members are added before start(); adding later is ignored.
class BusService {
public:
    // Returns the reply array, or nullopt with *error set (the caller gets the error).
    using Method = std::function<std::optional<Array>(const BusCall& call, Error* error)>;

    static constexpr std::string_view kDefaultInterface = "com.orvane.Service";

    explicit BusService(std::string busName, BusType bus = BusType::Session);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    const std::string& busName() const { return busName_; }

    // Adds member at an object path (made on first use) under interface.
    void addMethod(const std::string& path, const std::string& member, Method method,
                   const std::string& interface = std::string(kDefaultInterface));

    // Connects, exports the objects, takes the name. kIPCNameTakenError when another
    // connection owns it.
    [[nodiscard]] bool start(Error* error = nullptr);
    void stop();
    bool isRunning() const;
    // The service's run loop (its thread's), once started.
    std::shared_ptr<RunLoop> runLoop() const;

    // The member name of an Objective-C style selector: each keyword capitalised,
    // colons dropped ("a:forB:" gives "AForB").
    static std::string memberNameForSelector(std::string_view selector);
    // A text made safe as one element of a bus name ([A-Za-z0-9_], not starting with
    // a digit) in a way that keeps different texts different: '_' and every other
    // byte become "_XX" (hex), and a leading digit is escaped too.
    static std::string escapeBusNameElement(std::string_view text);

private:
    struct Impl;
    const std::string busName_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
