// DNS-SD services of some types through Avahi's client on a run loop: each service is found
// once when first resolved and gone once when its last instance (interface, protocol) goes.
// The client waits for a daemon that is not there and comes back after a restart; a lost
// daemon reports every service gone, then browsing starts again.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DMAvahiPoll.h"
#include "DMTXTRecord.h"

struct DMDNSSDService {
    std::string name, type, domain;
    std::string hostName;
    std::vector<std::string> addresses;  // every resolved address, first seen first, each once
    int port = 0;
    int interface = -1;                  // of the first resolution
    DMTXTRecord txt;
};

// The text of a resolved address. A link-local IPv6 address reaches nothing without its
// interface, so it carries the name of the interface it was resolved on ("fe80::1%eth0");
// it stays bare only when that interface has no name.
std::string DMAddressText(const AvahiAddress& address, AvahiIfIndex interface);

// The address a peer connects to: the first IPv4 address, else the first IPv6 address that is
// not a bare link-local one; nullopt when there is none.
std::optional<std::string> DMReachableAddress(const std::vector<std::string>& addresses);

// True when the address is IPv6; the resolver is then asked once more for an IPv4 address.
bool DMIsIPv6Address(const AvahiAddress* address);

// Stores one resolver answer in s: the names, host, port and interface replace s's, the
// address (when given and new) is added to s's, the TXT strings become s's record.
void DMSetResolvedService(DMDNSSDService& s, AvahiIfIndex interface, const char* name, const char* type,
                          const char* domain, const char* host, const AvahiAddress* address, uint16_t port,
                          AvahiStringList* txt);

class DMDNSSDBrowser {
public:
    using Found = std::function<void(const DMDNSSDService&)>;
    using Gone = std::function<void(const DMDNSSDService&)>;

    // On the loop's thread; browsing starts at once (or when the daemon appears).
    DMDNSSDBrowser(std::shared_ptr<platform::RunLoop> loop, std::vector<std::string> types, Found found, Gone gone);
    ~DMDNSSDBrowser();
    DMDNSSDBrowser(const DMDNSSDBrowser&) = delete;
    DMDNSSDBrowser& operator=(const DMDNSSDBrowser&) = delete;

private:
    using Key = std::tuple<std::string, std::string, std::string>;  // name, type, domain
    using Instance = std::pair<AvahiIfIndex, AvahiProtocol>;
    struct Entry {
        std::set<Instance> instances;
        bool announced = false;
        bool askedIPv4 = false;  // a second resolution, for an IPv4 address, is under way or done
        DMDNSSDService service;
    };

    static void clientEvent(AvahiClient* client, AvahiClientState state, void* self);
    static void browseEvent(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent, const char* name,
                            const char* type, const char* domain, AvahiLookupResultFlags, void* self);
    static void resolveEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent,
                             const char* name, const char* type, const char* domain, const char* host,
                             const AvahiAddress*, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                             void* self);
    void startBrowsing();
    void stopBrowsing();  // every announced service gone

    DMAvahiPoll poll_;
    std::vector<std::string> types_;
    Found found_;
    Gone gone_;
    AvahiClient* client_ = nullptr;
    std::vector<AvahiServiceBrowser*> browsers_;
    std::map<AvahiServiceResolver*, Key> resolvers_;  // with the service each resolves
    std::map<Key, Entry> entries_;
};
