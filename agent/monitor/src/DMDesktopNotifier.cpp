/*
 * Shows one desktop notification over the user's D-Bus session and blocks until it is answered,
 * closed or out of time. ask opens its own connection, subscribes to the two signals before
 * sending Notify, then pumps the bus itself. The signal handlers write into a Waiting on ask's
 * stack, which is how the answer gets out of the callbacks. Failures before or during the wait
 * come back as NoServer with a reason.
 */
#include "agent/monitor/DMDesktopNotifier.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Waiting {
    std::uint32_t id = 0;
    bool haveId = false;
    bool done = false;
    DMDesktopNotifier::Answer answer;
};

// Signals for other applications' notifications arrive here too, so the id must match. The first
// signal to set done wins: a close that follows a chosen action leaves the outcome at Chosen.
int onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* w = static_cast<Waiting*>(userdata);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0 || !w->haveId || id != w->id || w->done) return 0;
    w->done = true;
    w->answer.outcome = DMDesktopNotifier::Outcome::Chosen;
    w->answer.actionKey = key ? key : "";
    return 0;
}

int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* w = static_cast<Waiting*>(userdata);
    std::uint32_t id = 0, reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0 || !w->haveId || id != w->id || w->done) return 0;
    w->done = true;
    // 1: expired on the server's own clock; anything else the user or the server closed it.
    w->answer.outcome = reason == 1 ? DMDesktopNotifier::Outcome::TimedOut : DMDesktopNotifier::Outcome::Dismissed;
    w->answer.reason = "closed by the notification server (reason " + std::to_string(reason) + ")";
    return 0;
}

DMDesktopNotifier::Answer fail(DMDesktopNotifier::Outcome o, std::string reason) {
    DMDesktopNotifier::Answer a;
    a.outcome = o;
    a.reason = std::move(reason);
    return a;
}

}  // namespace

DMDesktopNotifier::Answer DMDesktopNotifier::ask(const Question& q) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || !bus) return fail(Outcome::NoServer, "no session bus");
    // Closes the connection on every return path below, including the early failures.
    struct Closer {
        sd_bus* b;
        ~Closer() { sd_bus_flush_close_unref(b); }
    } closer{bus};

    Waiting w;
    // Only the server's own answers count: the bus matches the sender by the name's owner.
    // The matches belong to the connection and end with it.
    sd_bus_match_signal(bus, nullptr, kName, kPath, kInterface, "ActionInvoked", onActionInvoked, &w);
    sd_bus_match_signal(bus, nullptr, kName, kPath, kInterface, "NotificationClosed", onClosed, &w);

    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kName, kPath, kInterface, "Notify") < 0)
        return fail(Outcome::NoServer, "cannot make the call");
    std::vector<const char*> strv;
    for (const auto& [key, label] : q.actions) {
        strv.push_back(key.c_str());
        strv.push_back(label.c_str());
    }
    // sd_bus_message_append_strv reads up to a null pointer, so the list needs this terminator
    // even when there are no actions.
    strv.push_back(nullptr);
    // The server takes milliseconds: 2.5 seconds becomes 2500.
    const auto expire = static_cast<std::int32_t>(q.timeoutSeconds * 1000);
    int r = sd_bus_message_append(call, "susss", "Orvane Device Monitor", 0u, q.icon.c_str(), q.summary.c_str(),
                                  q.body.c_str());
    if (r >= 0) r = sd_bus_message_append_strv(call, const_cast<char**>(strv.data()));
    // The 0 is the element count of the hints dictionary, so no hint values follow it and expire
    // is read next.
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}i", 0, expire);
    if (r < 0) {
        sd_bus_message_unref(call);
        return fail(Outcome::NoServer, "cannot build the notification");
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, call, 10 * 1000 * 1000ULL, &error, &reply);
    sd_bus_message_unref(call);
    if (r < 0) {
        std::string why = error.message ? error.message : std::strerror(-r);
        sd_bus_error_free(&error);
        return fail(Outcome::NoServer, "no notification server: " + why);
    }
    std::uint32_t id = 0;
    r = sd_bus_message_read(reply, "u", &id);
    sd_bus_message_unref(reply);
    if (r < 0) return fail(Outcome::NoServer, "the notification server answered no identifier");
    // sd_bus_call queues signals that arrive while it waits for the reply. The handlers therefore
    // run from sd_bus_process below, once the id is there to compare.
    w.id = id;
    w.haveId = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(q.timeoutSeconds);
    while (!w.done) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return fail(Outcome::NoServer, "the session bus went away");
        // A positive result means something was processed and more may be queued, so the queue is
        // drained before the deadline check and the wait.
        if (r > 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        if (sd_bus_wait(bus, static_cast<std::uint64_t>(left)) < 0) return fail(Outcome::NoServer, "the session bus went away");
    }
    if (w.done) return w.answer;
    // The local deadline passed without a signal, so the notification is withdrawn from the
    // screen; its result is ignored.
    sd_bus_call_method(bus, kName, kPath, kInterface, "CloseNotification", nullptr, nullptr, "u", id);
    return fail(Outcome::TimedOut, "no answer in time");
}
