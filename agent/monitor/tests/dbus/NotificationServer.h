// A scripted desktop-notification server on the session bus (org.freedesktop.Notifications),
// run on a thread of its own: every Notify is recorded and answered as the script says.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitortest {

// Plays the desktop's notification service so that a test can decide how each notice is answered.
// The constructor starts a thread that connects to the session bus and claims the name, and
// returns once that has worked or failed, so ok() must be checked first. On that thread notify()
// decodes a call, records it, runs the script, replies and then sends the signal the script chose.
// Tests read the record through notices(), which shares a lock with notify(). Destruction stops
// the loop and joins the thread.
class NotificationServer {
public:
    struct Notice {
        std::string summary, body, icon;
        std::vector<std::string> actions;  // key, label, key, label...
        int expire = 0;
    };
    // What to do with a notice: send ActionInvoked with the key, close it (reason), or nothing.
    struct Reply {
        // The key is used only by Invoke and the reason only by Close.
        enum Kind { Invoke, Close, Ignore } kind = Ignore;
        std::string key;
        unsigned reason = 2;
    };
    using Script = std::function<Reply(const Notice&)>;

    explicit NotificationServer(Script script) : script_(std::move(script)) {
        // Lives on the constructor's stack, so run() writes it exactly once and the constructor
        // does not leave before that: 1 means serving, -1 means failed.
        std::atomic<int> ready{0};
        thread_ = std::thread([this, &ready] { run(ready); });
        while (ready.load() == 0) std::this_thread::yield();
        ok_ = ready.load() > 0;
    }
    ~NotificationServer() { stop(); }
    void stop() {
        stopping_ = true;
        // The check lets the destructor follow an explicit stop() without joining twice.
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }
    std::vector<Notice> notices() {
        std::lock_guard hold(lock_);
        return notices_;
    }

private:
    static int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<NotificationServer*>(userdata);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        // These strings belong to the message, so they are copied into the Notice below.
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
        char** strv = nullptr;
        if (sd_bus_message_read_strv(m, &strv) < 0) return -EINVAL;
        Notice n{summary ? summary : "", body ? body : "", icon ? icon : "", {}, 0};
        for (char** s = strv; s && *s; ++s) {
            n.actions.emplace_back(*s);
            // sd-bus allocates both the array and its strings for the caller, so each is freed
            // once copied.
            free(*s);
        }
        free(strv);
        // The hints are not used, but must be stepped over to reach the expiry that follows them.
        sd_bus_message_skip(m, "a{sv}");
        sd_bus_message_read(m, "i", &n.expire);
        // Counts from 1, as the specification does not allow 0 as an identifier.
        const std::uint32_t id = ++self->lastID_;
        {
            // Held only for the append, so the script may call notices() itself.
            std::lock_guard hold(self->lock_);
            self->notices_.push_back(n);
        }
        const Reply r = self->script_(n);
        // Sent before any signal, so the caller knows the identifier by the time the signal names
        // it.
        int rc = sd_bus_reply_method_return(m, "u", id);
        sd_bus* bus = sd_bus_message_get_bus(m);
        if (r.kind == Reply::Invoke)
            sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", "us", id,
                               r.key.c_str());
        else if (r.kind == Reply::Close)
            sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
                               "uu", id, r.reason);
        return rc;
    }
    static int close(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    void run(std::atomic<int>& ready) {
        // Static because sd-bus keeps a pointer to the table for as long as it is registered.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("CloseNotification", "u", "", close, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_open_user(&bus) < 0 ||
            sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", vtable,
                                     this) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
            // Also reached when another server already owns the name, since no flag asks for
            // queueing or replacement.
            ready = -1;
            if (bus) sd_bus_flush_close_unref(bus);
            return;
        }
        ready = 1;
        while (!stopping_) {
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            // More messages may be queued, so the loop waits only when nothing was processed.
            if (r > 0) continue;
            // Waits at most 50 ms (50 * 1000 microseconds), which bounds how long an idle loop
            // takes to notice stopping_.
            sd_bus_wait(bus, 50 * 1000);
        }
        sd_bus_release_name(bus, "org.freedesktop.Notifications");
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    Script script_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool ok_ = false;
    std::atomic<std::uint32_t> lastID_{0};
    std::mutex lock_;
    std::vector<Notice> notices_;
};

}  // namespace monitortest
