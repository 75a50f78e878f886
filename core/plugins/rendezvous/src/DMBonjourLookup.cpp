#include "DMBonjourLookup.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>

#include "DMRendezvousRecord.h"

namespace {

constexpr std::chrono::milliseconds kIPv4Wait{1000};  // longest ask for IPv4 after an IPv6 answer

struct Lookup {
    bool done = false;
    bool askingIPv4 = false;  // the second resolution, after an answer of IPv6 alone
    std::optional<DMDNSSDService> service;
    bool ipv6Only = false;    // the first answer's address was IPv6
};

void clientEvent(AvahiClient*, AvahiClientState state, void* context) {
    if (state == AVAHI_CLIENT_FAILURE) static_cast<Lookup*>(context)->done = true;
}

void resolveEvent(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                  const char* name, const char* type, const char* domain, const char* host, const AvahiAddress* address,
                  uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* lookup = static_cast<Lookup*>(context);
    lookup->done = true;
    if (event != AVAHI_RESOLVER_FOUND || !name || !type || !domain) return;
    if (lookup->askingIPv4) {
        if (lookup->service) DMSetResolvedService(*lookup->service, interface, name, type, domain, host, address, port, txt);
        return;
    }
    DMDNSSDService s;
    DMSetResolvedService(s, interface, name, type, domain, host, address, port, txt);
    lookup->ipv6Only = DMIsIPv6Address(address);
    lookup->service = std::move(s);
}

}  // namespace

int DMLoopbackInterfaceIndex() { return static_cast<int>(::if_nametoindex("lo")); }

std::optional<DMDNSSDService> DMLookUpBonjourService(const std::string& name, const std::string& type,
                                                     const std::string& domain, int interface, double timeout,
                                                     const std::function<bool()>& canceled) {
    if (name.empty() || type.empty() || !(timeout > 0)) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) return std::nullopt;
    Lookup lookup;
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL: no daemon is an answer at once, not a wait.
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), clientEvent,
                                           &lookup, &error);
    AvahiServiceResolver* resolver = nullptr;
    if (client) {
        const std::string bareType = DMWithoutFinalPoint(type);
        const std::string bareDomain = domain.empty() ? std::string("local") : DMWithoutFinalPoint(domain);
        auto resolve = [&](AvahiIfIndex on, AvahiProtocol addressProtocol, decltype(deadline) until) {
            if (resolver) avahi_service_resolver_free(resolver);
            lookup.done = false;
            resolver = avahi_service_resolver_new(client, on, AVAHI_PROTO_UNSPEC, name.c_str(), bareType.c_str(),
                                                  bareDomain.c_str(), addressProtocol, static_cast<AvahiLookupFlags>(0),
                                                  resolveEvent, &lookup);
            while (resolver && !lookup.done) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0 || (canceled && canceled())) break;
                if (avahi_simple_poll_iterate(poll, static_cast<int>(std::min<long long>(left.count(), 100))) != 0) break;
            }
        };
        resolve(interface > 0 ? interface : AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, deadline);
        // Peers prefer IPv4: an answer of IPv6 alone may hide one on the same interface. A known
        // A record answers at once; the wait is short so that a service of IPv6 alone leaves
        // its caller time for its own work. The IPv6 answer stands without one.
        if (lookup.service && lookup.ipv6Only) {
            lookup.askingIPv4 = true;
            resolve(lookup.service->interface, AVAHI_PROTO_INET,
                    std::min<decltype(deadline)>(deadline, std::chrono::steady_clock::now() + kIPv4Wait));
        }
    }
    if (resolver) avahi_service_resolver_free(resolver);
    if (client) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return lookup.service;
}
