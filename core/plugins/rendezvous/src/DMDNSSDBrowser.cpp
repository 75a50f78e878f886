#include "DMDNSSDBrowser.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

DMDNSSDBrowser::DMDNSSDBrowser(std::shared_ptr<platform::RunLoop> loop, std::vector<std::string> types,
                               Found found, Gone gone)
    : poll_(std::move(loop)), types_(std::move(types)), found_(std::move(found)), gone_(std::move(gone)) {
    int error = 0;
    client_ = avahi_client_new(poll_.poll(), AVAHI_CLIENT_NO_FAIL, clientEvent, this, &error);
}

DMDNSSDBrowser::~DMDNSSDBrowser() {
    for (auto* r : resolvers_) avahi_service_resolver_free(r);
    for (auto* b : browsers_) avahi_service_browser_free(b);
    if (client_) avahi_client_free(client_);
}

void DMDNSSDBrowser::clientEvent(AvahiClient* client, AvahiClientState state, void* context) {
    auto* self = static_cast<DMDNSSDBrowser*>(context);
    if (!self->client_) self->client_ = client;  // the first event comes from inside avahi_client_new
    if (state == AVAHI_CLIENT_S_RUNNING) {
        if (self->browsers_.empty()) self->startBrowsing();
    } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
        self->stopBrowsing();
        // A lost daemon leaves the client failed for good: a new one waits for the next daemon.
        if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            avahi_client_free(client);
            self->client_ = nullptr;
            int error = 0;
            self->client_ = avahi_client_new(self->poll_.poll(), AVAHI_CLIENT_NO_FAIL, clientEvent, self, &error);
        }
    }
}

void DMDNSSDBrowser::startBrowsing() {
    for (const auto& type : types_) {
        if (auto* b = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                                static_cast<AvahiLookupFlags>(0), browseEvent, this))
            browsers_.push_back(b);
    }
}

void DMDNSSDBrowser::stopBrowsing() {
    for (auto* r : resolvers_) avahi_service_resolver_free(r);
    resolvers_.clear();
    for (auto* b : browsers_) avahi_service_browser_free(b);
    browsers_.clear();
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& [key, entry] : entries)
        if (entry.announced) gone_(entry.service);
}

void DMDNSSDBrowser::browseEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                 AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                 AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<DMDNSSDBrowser*>(context);
    if (!name || !type || !domain) return;
    const Key key{name, type, domain};
    if (event == AVAHI_BROWSER_NEW) {
        auto& entry = self->entries_[key];
        entry.instances.insert({interface, protocol});
        if (entry.instances.size() == 1 && !entry.announced) {
            if (auto* r = avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                                     AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                                     resolveEvent, self))
                self->resolvers_.insert(r);
        }
    } else if (event == AVAHI_BROWSER_REMOVE) {
        auto it = self->entries_.find(key);
        if (it == self->entries_.end()) return;
        it->second.instances.erase({interface, protocol});
        if (!it->second.instances.empty()) return;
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
    self->resolvers_.erase(resolver);
    avahi_service_resolver_free(resolver);
    if (event != AVAHI_RESOLVER_FOUND || !name || !type || !domain) return;
    auto it = self->entries_.find(Key{name, type, domain});
    if (it == self->entries_.end() || it->second.announced) return;
    auto& s = it->second.service;
    DMSetResolvedService(s, interface, name, type, domain, host, address, port, txt);
    it->second.announced = true;
    self->found_(s);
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
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        if (avahi_address_snprint(text, sizeof text, address)) s.addresses.emplace_back(text);
    }
    std::vector<std::string_view> strings;
    for (auto* l = txt; l; l = avahi_string_list_get_next(l))
        strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                             avahi_string_list_get_size(l));
    s.txt = DMTXTRecord::fromStrings(strings);
}
