/*
 * Carries launch requests (open a URL, open with options, reopen) and small typed calls between
 * programs over the session bus. On the receiving side, start() claims the bus name through a
 * NameOwner, whose dispatcher looks among the registered members first and falls back to the fixed
 * launch methods. Members must be added before start(), because the list is read while calls are
 * dispatched. On the sending side, a request opens its own BusClient and goes out through callRaw.
 * Typed calls and answers share one small signature language of s and as, split by typedParts and
 * moved by readTyped and appendTyped.
 */
#include "platform/ipc/LaunchRequest.h"

#include <cerrno>
#include <cstring>

#include "BusClient.h"
#include "NameOwner.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

using ipc_detail::BusClient;
using ipc_detail::NameOwner;

namespace {

// Counted in bytes without the terminator, and inclusive: a string of 65536 bytes passes, one of
// 65537 is refused. Typed arguments and typed answers are held to it as well as URLs.
constexpr std::size_t kMaxURLLength = 64 * 1024;
// Bounds the options of one Open call and also the length of a string array, so one message cannot
// make the reader build an unbounded list.
constexpr int kMaxOptions = 256;

// Reads one variant of Open's a{sv}; kinds other than these are skipped.
bool readVariant(sd_bus_message* m, Value& out) {
    char type = 0;
    const char* contents = nullptr;
    // The content signature has to be peeked first, because entering a variant needs the exact
    // type it holds.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT || !contents) return false;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0) return false;
    const std::string sig = contents;
    bool ok = true;
    if (sig == "s") {
        const char* s = nullptr;
        ok = sd_bus_message_read_basic(m, 's', &s) >= 0;
        if (ok) out = Value(std::string(s));
    } else if (sig == "b") {
        int b = 0;
        ok = sd_bus_message_read_basic(m, 'b', &b) >= 0;
        if (ok) out = Value(b != 0);
    } else if (sig == "i") {
        std::int32_t i = 0;
        ok = sd_bus_message_read_basic(m, 'i', &i) >= 0;
        if (ok) out = Value(static_cast<long long>(i));
    } else if (sig == "u") {
        std::uint32_t u = 0;
        ok = sd_bus_message_read_basic(m, 'u', &u) >= 0;
        // An unsigned 32-bit value is widened, so 4294967295 stays positive instead of turning
        // into -1.
        if (ok) out = Value(static_cast<long long>(u));
    } else if (sig == "x") {
        std::int64_t x = 0;
        ok = sd_bus_message_read_basic(m, 'x', &x) >= 0;
        if (ok) out = Value(static_cast<long long>(x));
    } else if (sig == "d") {
        double d = 0;
        ok = sd_bus_message_read_basic(m, 'd', &d) >= 0;
        if (ok) out = Value(d);
    } else if (sig == "as") {
        Array a;
        ok = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") >= 0;
        const char* s = nullptr;
        // The loop also ends when the limit is reached. With 257 strings, 256 are read and the
        // exit below fails because one element is still unread, so an overlong array is an error
        // and not silently cut.
        while (ok && a.size() < static_cast<std::size_t>(kMaxOptions) && sd_bus_message_read_basic(m, 's', &s) > 0)
            a.push_back(Value(std::string(s)));
        ok = ok && sd_bus_message_exit_container(m) >= 0;
        if (ok) out = Value(std::move(a));
    } else {
        // An unknown kind is stepped over as a whole, so the rest of the message stays readable.
        // The null left in out tells dispatchLaunch to drop this option while still accepting the
        // call.
        ok = sd_bus_message_skip(m, contents) >= 0;
        out = Value();
    }
    // The variant is left even when reading its content failed; ok comes second so that it cannot
    // short-circuit the exit.
    return sd_bus_message_exit_container(m) >= 0 && ok;
}

// Splits a signature of s and as into its parts; false for anything else.
bool typedParts(const std::string& signature, std::vector<std::string>& parts) {
    parts.clear();
    for (std::size_t i = 0; i < signature.size();) {
        if (signature[i] == 's') {
            parts.emplace_back("s");
            i += 1;
        } else if (signature.compare(i, 2, "as") == 0) {
            parts.emplace_back("as");
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// Reads the values one after another in the order of parts. Callers check the message's signature
// first, so each read finds a value of the expected type and s is set before strlen sees it. On an
// error, out keeps the values read so far and must not be used.
int readTyped(sd_bus_message* m, const std::vector<std::string>& parts, Array& out) {
    for (const auto& part : parts) {
        if (part == "s") {
            const char* s = nullptr;
            if (sd_bus_message_read_basic(m, 's', &s) < 0 || std::strlen(s) > kMaxURLLength) return -EINVAL;
            out.emplace_back(std::string(s));
            continue;
        }
        Array list;
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") < 0) return -EINVAL;
        const char* s = nullptr;
        int r = 0;
        // The result is kept in r because it has three meanings: above zero is an element, zero is
        // the end of the array, below zero is an error that the check after the loop has to tell
        // from the end.
        while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) {
            // The size is tested before adding, so 256 strings are accepted and the 257th fails
            // the whole read.
            if (list.size() >= static_cast<std::size_t>(kMaxOptions) || std::strlen(s) > kMaxURLLength) return -EINVAL;
            list.emplace_back(std::string(s));
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0) return -EINVAL;
        out.emplace_back(std::move(list));
    }
    return 0;
}

// Appends value as part ("s" or "as"); a value of another kind is an error.
int appendTyped(sd_bus_message* m, const std::string& part, const Value& value) {
    if (part == "s") {
        if (!value.isNull() && !value.string()) return -EINVAL;
        return sd_bus_message_append_basic(m, 's', value.string() ? value.string()->c_str() : "");
    }
    if (!value.isNull() && !value.array()) return -EINVAL;
    int r = sd_bus_message_open_container(m, 'a', "s");
    if (const Array* a = value.array())
        for (const auto& e : *a) {
            if (r < 0) break;
            // One element that is not a string stops the loop with -EINVAL; a null element is not
            // replaced by "" the way a null value is.
            r = e.string() ? sd_bus_message_append_basic(m, 's', e.string()->c_str()) : -EINVAL;
        }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

}  // namespace

struct LaunchRequestServer::Impl {
    std::string busName;
    Handlers handlers;
    std::vector<Member> members;
    std::shared_ptr<RunLoop> loop;
    std::unique_ptr<NameOwner> owner;

    // Answers one registered member: check the signature, read the arguments, run the handler,
    // send the reply. The handler has already run when its result turns out to be of the wrong
    // kind, so a Failed error does not tell the caller that nothing happened.
    int dispatchTyped(sd_bus_message* m, const Member& member) {
        std::vector<std::string> parts;
        // The result needs no check, since addMember refused signatures that do not split.
        typedParts(member.arguments, parts);
        Array arguments;
        if (!sd_bus_message_has_signature(m, member.arguments.c_str()) || readTyped(m, parts, arguments) < 0)
            return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "%s takes (%s)",
                                              member.name.c_str(), member.arguments.c_str());
        const Value result = member.handler ? member.handler(arguments) : Value();
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        // With an empty result signature the handler's value is dropped and the reply has no body.
        if (r >= 0 && !member.result.empty()) r = appendTyped(reply, member.result, result);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        // This runs on failure too, before the error reply is made; unref accepts the null pointer
        // left when the reply could not be created.
        sd_bus_message_unref(reply);
        if (r < 0)
            return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.Failed", "%s gave no answer of its kind",
                                              member.name.c_str());
        return 1;
    }

    // Typed members answer on the launch request path only, and the first match in order of
    // registration wins if two have the same interface and name. Everything else, including a call
    // without an interface, goes to dispatchLaunch, which serves it or replies UnknownMethod.
    int dispatch(sd_bus_message* m) {
        const char* iface = sd_bus_message_get_interface(m);
        const char* member = sd_bus_message_get_member(m);
        const char* path = sd_bus_message_get_path(m);
        if (iface && member && path && kLaunchRequestPath == path)
            for (const auto& typed : members)
                if (typed.interface == iface && typed.name == member) return dispatchTyped(m, typed);
        return dispatchLaunch(m);
    }

    // The handler runs before the empty reply is sent, so a successful reply tells the client that
    // the handler has returned. A handler that was not set is skipped and the call still succeeds.
    int dispatchLaunch(sd_bus_message* m) {
        const char* iface = sd_bus_message_get_interface(m);
        const char* member = sd_bus_message_get_member(m);
        const char* path = sd_bus_message_get_path(m);
        if (!iface || !member || !path || kLaunchRequestInterface != iface || kLaunchRequestPath != path)
            return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        const std::string_view mem = member;
        if (mem == kLaunchRequestOpenURL) {
            const char* url = nullptr;
            if (!sd_bus_message_has_signature(m, "s") || sd_bus_message_read(m, "s", &url) < 0 ||
                std::strlen(url) > kMaxURLLength)
                return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "OpenURL takes one URL");
            if (handlers.openURL) handlers.openURL(url);
        } else if (mem == kLaunchRequestOpen) {
            if (!sd_bus_message_has_signature(m, "a{sv}") || sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
                return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "Open takes a{sv}");
            Dictionary options;
            int count = 0;
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                Value v;
                // The count goes up before the test, so 256 entries pass and the 257th is refused.
                // Entries of skipped kinds count too. A bad entry rejects the whole call before
                // handlers.open sees any option.
                if (++count > kMaxOptions || sd_bus_message_read_basic(m, 's', &key) < 0 || !readVariant(m, v) ||
                    sd_bus_message_exit_container(m) < 0)
                    return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "bad Open options");
                if (!v.isNull()) options.set(key, std::move(v));
            }
            sd_bus_message_exit_container(m);
            if (handlers.open) handlers.open(options);
        } else if (mem == kLaunchRequestReopen) {
            if (handlers.reopen) handlers.reopen();
        } else {
            return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        }
        return sd_bus_reply_method_return(m, "");
    }
};

LaunchRequestServer::LaunchRequestServer(std::string busName, Handlers handlers, std::shared_ptr<RunLoop> loop)
    : impl_(std::make_shared<Impl>()) {
    impl_->busName = std::move(busName);
    impl_->handlers = std::move(handlers);
    // Without a loop of its own the server takes calls on the main run loop.
    impl_->loop = loop ? std::move(loop) : RunLoop::main();
}

LaunchRequestServer::~LaunchRequestServer() { stop(); }

// Refuses a member once the server has an owner, so the vector cannot grow while dispatch walks
// it. The launch interface is refused because dispatch looks at members first and a typed one
// could hide OpenURL, Open or Reopen. Arguments may be any run of s and as, such as "sas", while a
// result is at most one value.
bool LaunchRequestServer::addMember(Member member) {
    std::vector<std::string> parts;
    if (impl_->owner || member.interface.empty() || member.interface == kLaunchRequestInterface ||
        member.name.empty() || !typedParts(member.arguments, parts) ||
        (member.result != "" && member.result != "s" && member.result != "as"))
        return false;
    impl_->members.push_back(std::move(member));
    return true;
}

// Handlers may run before this returns: on the loop's thread, NameOwner::start processes the
// requests that are already waiting. What they use must be ready by then. A second call while the
// owner exists returns true and changes nothing.
bool LaunchRequestServer::start(Error* error) {
    if (impl_->owner) return true;
    Impl* impl = impl_.get();
    // The lambda takes a raw pointer because Impl owns the NameOwner that stores it; a shared
    // pointer here would form a cycle and keep Impl alive forever.
    impl_->owner = std::make_unique<NameOwner>(impl_->busName, BusType::Session,
                                               [impl](sd_bus_message* m) { return impl->dispatch(m); });
    if (!impl_->owner->start(impl_->loop, {std::string(kCommonRunLoopModes)}, error)) {
        // Dropping the owner allows another start() and lets addMember accept members again.
        impl_->owner.reset();
        return false;
    }
    return true;
}

void LaunchRequestServer::stop() {
    if (!impl_->owner) return;
    impl_->owner->release();
    impl_->owner->close();
    impl_->owner.reset();
}

namespace {

// Makes at most two attempts. Only the quitting error leads to the second; another error, or
// quitting twice, is reported at once. append may therefore run twice and must write the same
// arguments each time.
bool sendRequest(const std::string& busName, const std::string& member, const BusClient::Append& append,
                 bool autoStart, Error* error) {
    auto client = BusClient::open(BusType::Session, error);
    if (!client) return false;
    for (int attempt = 0;; ++attempt) {
        Error e;
        if (client->callRaw(busName, std::string(kLaunchRequestPath), std::string(kLaunchRequestInterface), member,
                            append, 25.0, autoStart, nullptr, &e))
            return true;
        // A quitting owner handled nothing: the next owner (or an activation) gets it.
        const std::string* name = e.userInfo().find("DBusErrorName") ? e.userInfo().find("DBusErrorName")->string() : nullptr;
        const bool quitting = name && *name == kIPCQuittingErrorName;
        if (!quitting || attempt == 1) {
            setError(error, e);
            return false;
        }
    }
}

}  // namespace

bool LaunchRequestClient::openURL(const std::string& busName, const std::string& url, Error* error, bool autoStart) {
    return sendRequest(
        busName, std::string(kLaunchRequestOpenURL),
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", url.c_str()); }, autoStart, error);
}

// All values are checked before a connection is opened, so an unsendable option fails without any
// traffic and the error can name its key. Null, data, dates and nested dictionaries are refused.
// An empty array passes, as it has no element to fail the test.
bool LaunchRequestClient::open(const std::string& busName, const Dictionary& options, Error* error, bool autoStart) {
    for (const auto& [key, value] : options) {
        bool sendable = value.string() || value.isBool() || value.isInteger() || value.isReal();
        if (const Array* a = value.array()) {
            sendable = true;
            for (const auto& e : *a) sendable = sendable && e.string();
        }
        if (!sendable) {
            setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 22,
                                                   "the Open option \"" + key + "\" has a kind a{sv} does not carry"));
            return false;
        }
    }
    return sendRequest(
        busName, std::string(kLaunchRequestOpen),
        [&](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'a', "{sv}");
            for (const auto& [key, value] : options) {
                if (r < 0) break;
                r = sd_bus_message_open_container(m, 'e', "sv");
                if (r >= 0) r = sd_bus_message_append_basic(m, 's', key.c_str());
                if (r < 0) break;
                if (const std::string* s = value.string()) {
                    r = sd_bus_message_append(m, "v", "s", s->c_str());
                } else if (value.isBool()) {
                    // The value travels through C varargs, and sd-bus reads a "b" as an int, not a
                    // bool.
                    r = sd_bus_message_append(m, "v", "b", value.toBool() ? 1 : 0);
                } else if (value.isInteger()) {
                    // Integers go out as 64-bit "x" whatever their size. The cast matters because
                    // varargs do no conversion to the width sd-bus reads.
                    r = sd_bus_message_append(m, "v", "x", static_cast<std::int64_t>(value.toInt()));
                } else if (value.isReal()) {
                    r = sd_bus_message_append(m, "v", "d", value.toDouble());
                } else {
                    // Just arrays of strings are left after the check above, so neither array()
                    // nor string() is null here. The nesting is a variant holding an array, closed
                    // in the reverse order.
                    r = sd_bus_message_open_container(m, 'v', "as");
                    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
                    for (const auto& e : *value.array())
                        if (r >= 0) r = sd_bus_message_append_basic(m, 's', e.string()->c_str());
                    if (r >= 0) r = sd_bus_message_close_container(m);
                    if (r >= 0) r = sd_bus_message_close_container(m);
                }
                if (r >= 0) r = sd_bus_message_close_container(m);
            }
            if (r >= 0) r = sd_bus_message_close_container(m);
            return r;
        },
        autoStart, error);
}

// Makes a single attempt, so unlike the launch requests a quitting owner is reported to the
// caller. nullopt means failure; success with an empty result signature is an optional holding a
// null Value, so test the optional and not the value.
std::optional<Value> LaunchRequestClient::call(const std::string& busName, const std::string& interface,
                                               const std::string& member, const std::string& arguments,
                                               const Array& values, const std::string& result, Error* error,
                                               bool autoStart) {
    std::vector<std::string> parts;
    // The number of values must equal the number of parts: "sas" takes exactly two. Their kinds
    // are checked later by appendTyped, while the message is built.
    if (!typedParts(arguments, parts) || parts.size() != values.size() ||
        (result != "" && result != "s" && result != "as")) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 22,
                                               "the call of " + member + " does not match its signature"));
        return std::nullopt;
    }
    auto client = BusClient::open(BusType::Session, error);
    if (!client) return std::nullopt;
    Value answer;
    const bool ok = client->callRaw(
        busName, std::string(kLaunchRequestPath), interface, member,
        [&](sd_bus_message* m) {
            int r = 0;
            for (std::size_t i = 0; i < parts.size() && r >= 0; ++i) r = appendTyped(m, parts[i], values[i]);
            return r;
        },
        25.0, autoStart,
        [&](sd_bus_message* m, Error* e) {
            // This has to come before readTyped, which relies on the signature being right.
            if (!sd_bus_message_has_signature(m, result.c_str())) {
                setError(e, Error::withDescription(std::string(kPlatformErrorDomain), 22,
                                                   member + " answered another kind than (" + result + ")"));
                return false;
            }
            if (result.empty()) return true;
            Array out;
            // The answer is held to the same limits as incoming arguments: 256 strings in an array
            // and 65536 bytes each.
            if (readTyped(m, {result}, out) < 0 || out.size() != 1) {
                setError(e, Error::withDescription(std::string(kPlatformErrorDomain), 22, member + ": unreadable answer"));
                return false;
            }
            answer = std::move(out[0]);
            return true;
        },
        error);
    if (!ok) return std::nullopt;
    return answer;
}

bool LaunchRequestClient::reopen(const std::string& busName, Error* error, bool autoStart) {
    return sendRequest(busName, std::string(kLaunchRequestReopen), nullptr, autoStart, error);
}

// True means that an owner was there, not that all went well, so the caller must look at error
// too. Sending stops at the first failure. With three URLs, a missing owner at the first returns
// false; if the second fails, the result is true with the error set, and the third is not sent.
bool LaunchRequestClient::forwardToRunningOwner(const std::string& busName, const std::vector<std::string>& urls,
                                                Error* error) {
    // An empty list still makes one pass, which sends reopen in place of a URL.
    const std::size_t count = urls.empty() ? 1 : urls.size();
    for (std::size_t i = 0; i < count; ++i) {
        Error e;
        // autoStart is false so that asking for a running owner does not make the bus start one.
        if (urls.empty() ? reopen(busName, &e, false) : openURL(busName, urls[i], &e, false)) continue;
        setError(error, e);
        const bool nobody = e.code() == kIPCNameHasNoOwnerError || e.code() == kIPCServiceUnknownError ||
                            e.code() == kIPCDisconnectedError;
        // Nobody runs: the caller goes on starting. Once some URLs reached the owner the
        // rest are its, too: the error reports them.
        return i > 0 || !nobody;
    }
    return true;
}

}  // namespace platform
