/*
 * Follows DNS-SD services through Avahi callbacks. The client's state starts and stops the
 * browsers, a new service starts a resolver, and its answer fills the service's entry before
 * found_ is called; gone_ runs when the entry ends. The callbacks share client_, resolvers_ and
 * entries_ without a lock, so they must stay on the loop's thread. The free functions at the end
 * turn resolver answers into a service record and choose the address to connect to.
 */
#include "DMDNSSDBrowser.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

DMDNSSDBrowser::DMDNSSDBrowser(std::shared_ptr<platform::RunLoop> loop, std::vector<std::string> types,
                               Found found, Gone gone)
    : poll_(std::move(loop)), types_(std::move(types)), found_(std::move(found)), gone_(std::move(gone)) {
    int error = 0;
    client_ = avahi_client_new(poll_.poll(), AVAHI_CLIENT_NO_FAIL, clientEvent, this, &error);
}

// Resolvers and browsers belong to the client, and avahi_client_free would free them too, so they
// go first. No gone_ is called here, even for announced services.
DMDNSSDBrowser::~DMDNSSDBrowser() {
    for (const auto& entry : resolvers_) avahi_service_resolver_free(entry.first);
    for (auto* b : browsers_) avahi_service_browser_free(b);
    if (client_) avahi_client_free(client_);
}

void DMDNSSDBrowser::clientEvent(AvahiClient* client, AvahiClientState state, void* context) {
    auto* self = static_cast<DMDNSSDBrowser*>(context);
    // startBrowsing may run further down in this same event and hands client_ to Avahi, so it
    // cannot wait for the constructor's assignment.
    if (!self->client_) self->client_ = client;  // the first event comes from inside avahi_client_new
    if (state == AVAHI_CLIENT_S_RUNNING) {
        // A repeated running event keeps the browsers already there; otherwise each type would be
        // browsed twice.
        if (self->browsers_.empty()) self->startBrowsing();
    } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
        self->stopBrowsing();
        // A lost daemon leaves the client failed for good: a new one waits for the next daemon.
        if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            avahi_client_free(client);
            // Cleared so that the new client's first event, raised before the assignment below,
            // stores its own pointer instead of keeping the freed one.
            self->client_ = nullptr;
            int error = 0;
            self->client_ = avahi_client_new(self->poll_.poll(), AVAHI_CLIENT_NO_FAIL, clientEvent, self, &error);
        }
    }
}

void DMDNSSDBrowser::startBrowsing() {
    for (const auto& type : types_) {
        // With interface and protocol left open, Avahi reports one service once for each pair it
        // is seen on; browseEvent folds these into one entry. The null domain means the default
        // one.
        if (auto* b = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                                static_cast<AvahiLookupFlags>(0), browseEvent, this))
            browsers_.push_back(b);
    }
}

void DMDNSSDBrowser::stopBrowsing() {
    for (const auto& entry : resolvers_) avahi_service_resolver_free(entry.first);
    resolvers_.clear();
    for (auto* b : browsers_) avahi_service_browser_free(b);
    browsers_.clear();
    // Moved out first, so that entries_ is already empty while gone_ runs the owner's code.
    // Services that were never announced are dropped silently.
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& [key, entry] : entries)
        if (entry.announced) gone_(entry.service);
}

void DMDNSSDBrowser::browseEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                 AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                 AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<DMDNSSDBrowser*>(context);
    // Events about the browser itself, such as AVAHI_BROWSER_ALL_FOR_NOW, carry no name and end
    // here.
    if (!name || !type || !domain) return;
    const Key key{name, type, domain};
    if (event == AVAHI_BROWSER_NEW) {
        auto& entry = self->entries_[key];
        entry.instances.insert({interface, protocol});
        // Only the first instance starts a resolver. A service seen on eth0 over IPv4 and then
        // IPv6 has sizes 1 and 2, so it is resolved once; losing one of them leaves size 1 and
        // reports nothing, losing the other calls gone_.
        if (entry.instances.size() == 1 && !entry.announced) {
            if (auto* r = avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                                     AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                                     resolveEvent, self))
                self->resolvers_.emplace(r, key);
        }
    } else if (event == AVAHI_BROWSER_REMOVE) {
        auto it = self->entries_.find(key);
        if (it == self->entries_.end()) return;
        it->second.instances.erase({interface, protocol});
        if (!it->second.instances.empty()) return;
        // The service is needed for gone_ after the erase, and the map must be up to date before
        // the owner's code runs.
        auto entry = std::move(it->second);
        self->entries_.erase(it);
        if (entry.announced) self->gone_(entry.service);
    }
}

void DMDNSSDBrowser::resolveEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                                  AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                  const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                  AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<DMDNSSDBrowser*>(context);
    const auto mine = self->resolvers_.find(resolver);
    if (mine == self->resolvers_.end()) return;
    // A copy, because the erase below destroys the stored key. Each resolver is used for one
    // answer only: Avahi would otherwise keep it running and report later changes.
    const Key key = mine->second;
    self->resolvers_.erase(mine);
    avahi_service_resolver_free(resolver);
    if (event == AVAHI_RESOLVER_FOUND && (!name || !type || !domain)) return;
    auto it = self->entries_.find(key);
    // The service may have gone while it was being resolved, or another resolver may have
    // announced it already.
    if (it == self->entries_.end() || it->second.announced) return;
    auto& entry = it->second;
    if (event != AVAHI_RESOLVER_FOUND) {
        // Only the second resolution gets here: no IPv4 address, the IPv6 one stands.
        if (!entry.askedIPv4) return;
    } else {
        // Both rounds write to the same service, so an IPv6 answer followed by an IPv4 one leaves
        // both addresses in the list, in that order.
        DMSetResolvedService(entry.service, interface, name, type, domain, host, address, port, txt);
        // Peers prefer IPv4; an answer of IPv6 alone may hide one, so the service is asked for it
        // (on the same interface) before being announced.
        if (!entry.askedIPv4 && DMIsIPv6Address(address)) {
            entry.askedIPv4 = true;
            // Only the wanted address is held to IPv4; the query itself may use either protocol.
            // If no resolver can be made, the service is announced below with its IPv6 address.
            if (auto* r = avahi_service_resolver_new(self->client_, interface, AVAHI_PROTO_UNSPEC, name, type, domain,
                                                     AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), resolveEvent,
                                                     self)) {
                self->resolvers_.emplace(r, key);
                return;
            }
        }
    }
    entry.announced = true;
    self->found_(entry.service);
}

void DMSetResolvedService(DMDNSSDService& s, AvahiIfIndex interface, const char* name, const char* type,
                          const char* domain, const char* host, const AvahiAddress* address, uint16_t port,
                          AvahiStringList* txt) {
    s.name = name;
    s.type = type;
    s.domain = domain;
    s.hostName = host ? host : "";
    s.port = port;
    s.interface = interface;
    if (address) {
        std::string text = DMAddressText(*address, interface);
        if (!text.empty() && std::find(s.addresses.begin(), s.addresses.end(), text) == s.addresses.end())
            s.addresses.push_back(std::move(text));
    }
    // The views point into txt and take their length from the list, since a TXT string may contain
    // zero bytes.
    std::vector<std::string_view> strings;
    for (auto* l = txt; l; l = avahi_string_list_get_next(l))
        strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                             avahi_string_list_get_size(l));
    s.txt = DMTXTRecord::fromStrings(strings);
}

namespace {

// Tests the ten-bit prefix fe80::/10: for febf, 0xbf & 0xc0 is 0x80 and matches; for fec0 the
// result is 0xc0 and does not.
bool isLinkLocal(const unsigned char* bytes) { return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }

}  // namespace

bool DMIsIPv6Address(const AvahiAddress* address) { return address && address->proto == AVAHI_PROTO_INET6; }

std::string DMAddressText(const AvahiAddress& address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    if (!avahi_address_snprint(text, sizeof text, &address)) return {};
    std::string result(text);
    // An interface of AVAHI_IF_UNSPEC is negative and has no name to look up.
    if (address.proto == AVAHI_PROTO_INET6 && isLinkLocal(address.data.ipv6.address) && interface > 0) {
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(static_cast<unsigned>(interface), name)) result += std::string("%") + name;
    }
    return result;
}

// Two passes, so an IPv4 address wins even when it stands after IPv6 ones.
std::optional<std::string> DMReachableAddress(const std::vector<std::string>& addresses) {
    in_addr v4{};
    for (const auto& a : addresses)
        if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) return a;
    for (const auto& a : addresses) {
        const auto percent = a.find('%');
        // inet_pton refuses a zone, so "fe80::1%eth0" is tested as "fe80::1" but returned whole.
        // Without a percent sign, npos keeps the full text.
        const std::string bare = a.substr(0, percent);
        in6_addr v6{};
        if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) continue;
        // A percent sign with nothing after it names no interface and does not count as a scope.
        const bool scoped = percent != std::string::npos && percent + 1 < a.size();
        if (!isLinkLocal(v6.s6_addr) || scoped) return a;
    }
    return std::nullopt;
}
