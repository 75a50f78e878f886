// Synchronous bus calls: a BusProxy call to a BusService method with a small property-list
// array, beside a bare sd_bus_call to a bare vtable method answering the same bytes on the
// same bus. Rounds alternate the two (the machine is shared and its speed drifts); the
// verdict is the median of the per-round ratios. Threads are not pinned.
// Needs a session bus: run as `dbus-run-session -- build/main/bench/ipc_bus_calls [rounds] [calls]`.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/ipc/BusProxy.h"
#include "platform/ipc/BusService.h"

using namespace platform;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr const char* kBareName = "com.orvane.bench.BareCalls";
constexpr const char* kServiceName = "com.orvane.bench.ProxyCalls";

Array arguments() {
    return Array{Value("com.orvane.event.supplies.low"), Value("QX90-000123"), Value(true), Value(42LL)};
}

// Joins the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages. If the file
// can't be read the strings stay empty and the result is just two spaces.
std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Takes a copy because it sorts, so the caller's vector keeps its round order. The input must not
// be empty: 11 values give v[5], 6 values give the mean of v[2] and v[3].
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A bare method that answers its "ay" argument back, served by a plain process/wait loop.
struct BareServer {
    // Set up by start() on the caller's thread, then used by the serving thread alone until the
    // destructor has joined it.
    sd_bus* bus = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;

    static int echo(sd_bus_message* m, void*, sd_bus_error*) {
        // p points into m's own storage, so it is usable only while m lives; the append below
        // copies the bytes into the reply.
        const void* p = nullptr;
        std::size_t n = 0;
        if (sd_bus_message_read_array(m, 'y', &p, &n) < 0) return -EINVAL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', p, n);
        // A null bus means the one the reply was created for.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        // A positive result tells sd-bus the call has been dealt with; a negative errno makes it
        // answer the caller with an error.
        return r < 0 ? r : 1;
    }

    bool start() {
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // registered.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Echo", "ay", "ay", echo, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_open_user(&bus) < 0) return false;
        if (sd_bus_add_object_vtable(bus, nullptr, "/bench", "com.orvane.Bench", vtable, nullptr) < 0) return false;
        // Requested after the object is registered, so whoever finds the name finds the method
        // too. With flags 0 the request fails if another connection owns the name.
        if (sd_bus_request_name(bus, kBareName, 0) < 0) return false;
        thread = std::thread([this] {
            while (!stop) {
                const int r = sd_bus_process(bus, nullptr);
                if (r < 0) break;
                // Waits only when nothing was left to process, and for at most 100000 us, so the
                // loop looks at stop again within about 0.1 s even on an idle bus.
                if (r == 0) sd_bus_wait(bus, 100000);
            }
        });
        return true;
    }
    // The join must come before the close, since the serving thread uses the bus until its loop
    // ends. After a failed start() there may be no thread or no bus, hence both checks.
    ~BareServer() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Insists on an explicit address, because sd_bus_open_user would otherwise fall back to the
    // user's runtime bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
        return 1;
    }
    // Text that isn't a number parses as 0 and is raised to the minimum, so median() gets at least
    // 5 values.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 11;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

    const Array args = arguments();
    // Encoded once, outside the timed loops: the bare side sends ready-made bytes, while the proxy
    // is handed the Array on every call.
    const auto bytes = PropertyList::writeIPC(Value(args));
    if (!bytes) return 1;

    BareServer bare;
    if (!bare.start()) {
        std::fprintf(stderr, "cannot start the bare method\n");
        return 1;
    }
    BusService service(kServiceName);
    // Returns its arguments unchanged, so a good reply has as many elements as args, which
    // proxyCalls checks.
    service.addMethod("/bench", "Echo", [](const BusCall& c, Error*) { return std::optional<Array>(c.arguments); });
    if (!service.start()) {
        std::fprintf(stderr, "cannot start the service\n");
        return 1;
    }
    BusProxy proxy(kServiceName, "/bench");
    sd_bus* client = nullptr;
    if (sd_bus_open_user(&client) < 0) return 1;

    auto bareCalls = [&](int n) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            sd_bus_message *m = nullptr, *reply = nullptr;
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message_new_method_call(client, &m, kBareName, "/bench", "com.orvane.Bench", "Echo");
            sd_bus_message_append_array(m, 'y', bytes->data(), bytes->size());
            // The timeout is in microseconds, so 25 s.
            if (sd_bus_call(client, m, 25000000, &e, &reply) < 0) {
                std::fprintf(stderr, "bare call failed: %s\n", e.message ? e.message : "?");
                std::exit(1);
            }
            const void* p = nullptr;
            std::size_t size = 0;
            sd_bus_message_read_array(reply, 'y', &p, &size);
            sd_bus_message_unref(reply);
            sd_bus_message_unref(m);
            sd_bus_error_free(&e);
        }
        return Seconds(std::chrono::steady_clock::now() - t0).count();
    };
    auto proxyCalls = [&](int n) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            Error e;
            auto reply = proxy.call("Echo", args, BusProxy::kDefaultTimeout, &e);
            if (!reply || reply->size() != args.size()) {
                std::fprintf(stderr, "proxy call failed: %s\n", e.localizedDescription().c_str());
                std::exit(1);
            }
        }
        return Seconds(std::chrono::steady_clock::now() - t0).count();
    };

    bareCalls(calls / 10 + 1);  // warm both connections
    proxyCalls(calls / 10 + 1);
    std::printf("payload %zu bytes, %d calls per round, %d rounds, load average %s\n", bytes->size(), calls, rounds,
                loadAverage().c_str());
    std::printf("%-6s %14s %14s %8s\n", "round", "bare us/call", "proxy us/call", "ratio");
    std::vector<double> bareTimes, proxyTimes, ratios;
    for (int r = 0; r < rounds; ++r) {
        double b, p;
        if (r % 2 == 0) {
            b = bareCalls(calls);
            p = proxyCalls(calls);
        } else {
            p = proxyCalls(calls);
            b = bareCalls(calls);
        }
        bareTimes.push_back(b / calls * 1e6);
        proxyTimes.push_back(p / calls * 1e6);
        // Both times cover the same number of calls, so the count cancels out: 0.30 s against 0.25
        // s gives 1.20, just at the goal.
        ratios.push_back(p / b);
        std::printf("%-6d %14.1f %14.1f %7.2fx\n", r, bareTimes.back(), proxyTimes.back(), ratios.back());
    }
    // The ratio shown is the median of the per-round ratios, which can differ from the quotient of
    // the two medians printed beside it. The goal is only printed; missing it doesn't change the
    // exit status.
    std::printf("median: bare %.1f us, proxy %.1f us, ratio %.2fx (range %.2f-%.2f), goal <= 1.2x, load average %s\n",
                median(bareTimes), median(proxyTimes), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), loadAverage().c_str());
    sd_bus_flush_close_unref(client);
    return 0;
}
