/*
 * Serves registered methods on a message bus from a thread of its own. Handlers are collected in a
 * map before start; start then creates a run-loop thread and a name owner that passes incoming
 * messages to dispatch. Dispatch answers introspection itself, or finds the handler by path,
 * interface and member, decodes one byte array into the arguments and sends the handler's result
 * back the same way. Once start succeeds the map no longer changes, so dispatch reads it without a
 * lock. Two static helpers turn selectors and free text into names the bus accepts.
 */
#include "platform/ipc/BusService.h"

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "NameOwner.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace platform {

using ipc_detail::NameOwner;

struct BusService::Impl {
    BusType type;
    // The key order matters: entries sort by path, then interface, then member, so introspection
    // meets the methods of one interface side by side.
    std::map<std::tuple<std::string, std::string, std::string>, Method> methods;  // (path, interface, member)
    std::unique_ptr<NameOwner> owner;
    std::shared_ptr<Thread> thread;
    bool started = false;

    // The standard description of the object at path: its interfaces and methods (each takes
    // and answers one property list as "ay") and the child nodes below it, so the usual tools
    // (busctl, d-feet) can list what the name serves.
    std::string introspection(const std::string& path) const {
        std::string xml =
            "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n"
            " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
            "  <method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/></method>\n"
            " </interface>\n";
        // Holds the interface whose element is still unclosed; empty means none has been opened
        // yet.
        std::string open;
        for (const auto& [key, method] : methods) {
            const auto& [objectPath, interface, member] = key;
            if (objectPath != path) continue;
            if (interface != open) {
                if (!open.empty()) xml += " </interface>\n";
                xml += " <interface name=\"" + interface + "\">\n";
                open = interface;
            }
            xml += "  <method name=\"" + member +
                   "\"><arg name=\"arguments\" type=\"ay\" direction=\"in\"/>"
                   "<arg name=\"reply\" type=\"ay\" direction=\"out\"/></method>\n";
        }
        if (!open.empty()) xml += " </interface>\n";
        // The trailing slash keeps siblings apart: for "/a" the prefix is "/a/", which "/a/b"
        // matches and "/ab" does not. The root already ends in a slash.
        const std::string prefix = path == "/" ? "/" : path + "/";
        std::set<std::string> children;
        for (const auto& [key, method] : methods) {
            const std::string& objectPath = std::get<0>(key);
            if (objectPath.size() <= prefix.size() || objectPath.compare(0, prefix.size(), prefix) != 0) continue;
            // Takes just the next path element, and the set merges repeats. With prefix "/a/" and
            // object "/a/b/c" the next slash is at 4, so one character from 3 gives "b". Without a
            // further slash the count is huge and substr stops at the end.
            children.insert(objectPath.substr(prefix.size(), objectPath.find('/', prefix.size()) - prefix.size()));
        }
        for (const std::string& child : children) xml += " <node name=\"" + child + "\"/>\n";
        return xml + "</node>\n";
    }

    int dispatch(sd_bus_message* m) {
        const char* path = sd_bus_message_get_path(m);
        const char* iface = sd_bus_message_get_interface(m);
        const char* member = sd_bus_message_get_member(m);
        // Introspect is answered for whatever path is asked, even one without methods, so a tool
        // can walk down from "/" through nodes that exist just as parents.
        if (path && iface && member && std::string_view(iface) == "org.freedesktop.DBus.Introspectable" &&
            std::string_view(member) == "Introspect") {
            if (!sd_bus_message_has_signature(m, ""))
                return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "Introspect takes nothing");
            return sd_bus_reply_method_return(m, "s", introspection(path).c_str());
        }
        auto it = methods.find({path ? path : "", iface ? iface : "", member ? member : ""});
        if (it == methods.end()) {
            return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownMethod", "no %s.%s at %s",
                                              iface ? iface : "", member ? member : "", path ? path : "");
        }
        BusCall call;
        call.path = path;
        call.interface = iface;
        call.member = member;
        const char* sender = sd_bus_message_get_sender(m);
        call.sender = sender ? sender : "";
        call.oneWay = !sd_bus_message_get_expect_reply(m);
        Error error;
        // The arguments are checked and decoded before the handler runs, so a handler never sees a
        // malformed or oversized payload. A bad one-way call is dropped silently because its
        // caller waits for no error.
        if (!sd_bus_message_has_signature(m, "ay") ||
            !ipc_detail::readPayload(m, kBusPayloadMaxSize, call.arguments, &error)) {
            if (call.oneWay) return 1;
            return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "%s",
                                              error ? error.localizedDescription().c_str() : "expected one ay");
        }
        // The handler reports failure by returning an empty result and may explain it through
        // error; without an explanation the caller gets a generic text.
        auto reply = it->second(call, &error);
        if (call.oneWay) return 1;
        if (!reply) {
            return sd_bus_reply_method_errorf(m, kIPCFailedErrorName.data(), "%s",
                                              error ? error.localizedDescription().c_str() : "the call failed");
        }
        sd_bus_message* r = nullptr;
        int rc = sd_bus_message_new_method_return(m, &r);
        // Each step runs only if the one before succeeded. A reply that cannot be built or sent
        // becomes an error reply, so the caller is not left waiting for its timeout.
        if (rc >= 0) rc = ipc_detail::appendPayload(r, *reply, &error);
        if (rc >= 0) rc = sd_bus_send(nullptr, r, nullptr);
        sd_bus_message_unref(r);
        if (rc < 0) {
            return sd_bus_reply_method_errorf(m, kIPCFailedErrorName.data(), "%s",
                                              error ? error.localizedDescription().c_str() : "the reply cannot be sent");
        }
        return 1;
    }
};

BusService::BusService(std::string busName, BusType bus) : busName_(std::move(busName)), impl_(std::make_unique<Impl>()) {
    impl_->type = bus;
}

BusService::~BusService() { stop(); }

void BusService::addMethod(const std::string& path, const std::string& member, Method method,
                           const std::string& interface) {
    // Calls after start are ignored, which is what lets the service thread use the map unlocked.
    // An empty handler is ignored too, and adding the same path, interface and member again
    // replaces the earlier handler.
    if (impl_->started || !method) return;
    impl_->methods[{path, interface, member}] = std::move(method);
}

bool BusService::start(Error* error) {
    if (impl_->started) return true;
    impl_->thread = Thread::startRunLoopThread("ipc-service");
    if (!impl_->thread) {
        setError(error, ipc_detail::ipcError(kIPCDisconnectedError, "cannot start the service thread"));
        return false;
    }
    Impl* impl = impl_.get();
    // The raw pointer stays valid because the destructor calls stop, which destroys the owner,
    // before impl_ is freed.
    impl_->owner = std::make_unique<NameOwner>(busName_, impl_->type, [impl](sd_bus_message* m) { return impl->dispatch(m); });
    // On failure the thread is ended and joined before the owner goes, and both pointers are
    // cleared, so a later start begins afresh.
    if (!impl_->owner->start(impl_->thread->runLoop(), {std::string(kDefaultRunLoopMode)}, error)) {
        impl_->thread->stopRunLoop();
        impl_->thread->join();
        impl_->thread.reset();
        impl_->owner.reset();
        return false;
    }
    impl_->started = true;
    return true;
}

// The order matters: release runs while the loop is still alive, and close waits until the thread
// is joined, when no dispatch can still be running on it. The methods are kept, so the service can
// be started again.
void BusService::stop() {
    if (!impl_->started) return;
    impl_->owner->release();
    impl_->thread->stopRunLoop();
    impl_->thread->join();
    impl_->owner->close();
    impl_->owner.reset();
    impl_->thread.reset();
    impl_->started = false;
}

bool BusService::isRunning() const { return impl_->started && impl_->owner && impl_->owner->isRunning(); }

std::shared_ptr<RunLoop> BusService::runLoop() const { return impl_->thread ? impl_->thread->runLoop() : nullptr; }

// Drops the colons and capitalises the letter after each one and the first: "setValue:forKey:"
// becomes "SetValueForKey". Selectors that differ just in this way, such as "foo:bar:" and
// "fooBar", give the same member name.
std::string BusService::memberNameForSelector(std::string_view selector) {
    std::string out;
    bool upper = true;
    for (char c : selector) {
        if (c == ':') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Letters pass through, and so do digits except in first place; any other byte becomes an
// underscore and two hex digits. "a-b" gives "a_2Db" and "7zip" gives "_37zip". The underscore
// itself is escaped to "_5F", so different inputs cannot end up with the same name.
std::string BusService::escapeBusNameElement(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (out.empty()) out = "_";  // an element may not be empty; "_" alone is no escape's output
    return out;
}

}  // namespace platform
