// platform::LaunchRequestServer and LaunchRequestClient: a program's launch URLs over the session bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

class RunLoop;

// The launch-request object every GUI program exports under its bus name.
inline constexpr std::string_view kLaunchRequestInterface = "com.orvane.Application";
inline constexpr std::string_view kLaunchRequestPath = "/com/orvane/Application";
// Members: OpenURL(s), Open(a{sv}), Reopen().
inline constexpr std::string_view kLaunchRequestOpenURL = "OpenURL";
inline constexpr std::string_view kLaunchRequestOpen = "Open";
inline constexpr std::string_view kLaunchRequestReopen = "Reopen";

// Contract:
// - Handlers run on the given run loop (default: the main loop) in the common modes,
//   one at a time in arrival order.
// - start(), called on that loop's thread, takes the name (never queued, never
//   replacing an owner), then makes one round trip to the bus and runs every request
//   that arrived meanwhile, so the request that activated the program is handled
//   before start() returns.
// - stop() releases the name before anything else; requests that reached the
//   program and were not handled are answered with kIPCQuittingErrorName, which
//   the client takes as a cue to try once more (the bus then starts a new instance).
// - Typed members (addMember, before start) are further methods on the same object and
//   name, for interfaces of the program's own: arguments and result are strings (s) or
//   string lists (as); a call whose signature is not the member's gets InvalidArgs.
class LaunchRequestServer {
public:
    struct Handlers {
        std::function<void(const std::string& url)> openURL;
        std::function<void(const Dictionary& options)> open;  // a{sv}: strings, numbers, booleans, string lists
        std::function<void()> reopen;
    };
    struct Member {
        std::string interface;     // not kLaunchRequestInterface
        std::string name;
        std::string arguments;     // signature of the arguments: any sequence of s and as
        std::string result;        // "", "s" or "as"
        // Gets one Value per argument (a string, or an array of strings); answers the result
        // (a string for "s", an array of strings for "as"; a null Value gives "" or []).
        std::function<Value(const Array& arguments)> handler;
    };

    explicit LaunchRequestServer(std::string busName, Handlers handlers, std::shared_ptr<RunLoop> loop = nullptr);
    ~LaunchRequestServer();
    LaunchRequestServer(const LaunchRequestServer&) = delete;
    LaunchRequestServer& operator=(const LaunchRequestServer&) = delete;

    // False (nothing added) for a malformed member, a launch-request name, or after start.
    bool addMember(Member member);
    [[nodiscard]] bool start(Error* error = nullptr);
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The client side: asks the program owning busName, starting it through bus
// activation when it does not run.
class LaunchRequestClient {
public:
    // Sends OpenURL; retries once when the owner was quitting. autoStart false only
    // reaches a running owner.
    [[nodiscard]] static bool openURL(const std::string& busName, const std::string& url, Error* error = nullptr,
                                      bool autoStart = true);
    [[nodiscard]] static bool reopen(const std::string& busName, Error* error = nullptr, bool autoStart = true);
    // Sends Open with options as a{sv}: strings, booleans, integers, reals and string lists
    // (anything else is an error, nothing is sent).
    [[nodiscard]] static bool open(const std::string& busName, const Dictionary& options, Error* error = nullptr,
                                   bool autoStart = true);

    // Calls a typed member of the program's object (see LaunchRequestServer::Member): each
    // argument a string or a list of strings, as `arguments` (its signature) says; answers
    // the result (null for none), or nothing with error set.
    [[nodiscard]] static std::optional<Value> call(const std::string& busName, const std::string& interface,
                                                   const std::string& member, const std::string& arguments,
                                                   const Array& values, const std::string& result,
                                                   Error* error = nullptr, bool autoStart = true);

    // For a program's command line: when another instance owns busName, hands it
    // every URL of urls (Reopen when there is none) and answers true: the caller
    // then exits with status 0. False when nobody owns the name (go on starting).
    [[nodiscard]] static bool forwardToRunningOwner(const std::string& busName, const std::vector<std::string>& urls,
                                                    Error* error = nullptr);
};

}  // namespace platform
