/*
 * Publishes the simulated device's print service and its own host address through avahi-daemon, on
 * one interface. start() sets up a threaded poll and a client, and the daemon's state then drives
 * the rest: clientChanged() calls publish() once the daemon runs, and groupChanged() picks new
 * names on a collision and publishes again. The entry group is created once and afterwards emptied
 * and refilled. advertised_ gates publish(), so setAdvertised() can be called before start() or
 * from another thread, where it takes the poll's lock. stop() must end the poll thread before it
 * frees what the callbacks use.
 */
#include "DnsSd.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace simprinter {

namespace {

// The index of the interface holding address, or -1 (AVAHI_IF_UNSPEC is never used).
int interfaceFor(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
    // IPv6 is tried only when the text is no IPv4 address; text that is neither matches no
    // interface and gives -1.
    const bool isV6 = !isV4 && inet_pton(AF_INET6, address.c_str(), &v6) == 1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    int index = -1;
    for (ifaddrs* i = list; i && index < 0; i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null ifa_addr.
        if (!i->ifa_addr) continue;
        if (isV4 && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr)
            index = static_cast<int>(if_nametoindex(i->ifa_name));
        if (isV6 && i->ifa_addr->sa_family == AF_INET6 &&
            std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0)
            index = static_cast<int>(if_nametoindex(i->ifa_name));
    }
    freeifaddrs(list);
    return index;
}

}  // namespace

DnsSd::~DnsSd() { stop(); }

bool DnsSd::start(std::string& message) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return message = "avahi: no poll", false;
    int error = 0;
    // Avahi may call the callback before this call returns, while client_ is still null, so
    // clientChanged() and publish() work on the client they are handed.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                               [](AvahiClient* c, AvahiClientState s, void* self) { clientChanged(c, s, self); }, this,
                               &error);
    if (!client_) {
        message = std::string("no avahi-daemon answers (") + avahi_strerror(error) + "); not advertising";
        // The null poll_ makes stop() and setAdvertised() treat the object as not started.
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return false;
    }
    // The thread starts last, so client_ is assigned before any callback can run on it.
    avahi_threaded_poll_start(poll_);
    message = "advertising \"" + name_ + "\" through avahi-daemon";
    return true;
}

void DnsSd::stop() {
    // The thread has to end first, and without the poll's lock held; after that no callback can
    // touch the client or group. Cleared pointers make a second stop(), such as the destructor's,
    // do nothing.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // frees the entry group too
    client_ = nullptr;
    group_ = nullptr;
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
}

void DnsSd::setAdvertised(bool on) {
    // With no poll thread there is nothing to lock or withdraw; publish() reads the stored flag
    // after a later start().
    if (!poll_) {
        advertised_ = on;
        return;
    }
    avahi_threaded_poll_lock(poll_);
    // Acting only on a change keeps a repeated true from adding the same entries to the group
    // twice.
    if (on != advertised_) {
        advertised_ = on;
        if (!on && group_) avahi_entry_group_reset(group_);
        // If the daemon is not running yet, the flag is enough: clientChanged() publishes when it
        // reaches that state.
        if (on && client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) publish(client_);
    }
    avahi_threaded_poll_unlock(poll_);
}

void DnsSd::clientChanged(AvahiClient* client, int state, void* self) {
    auto* me = static_cast<DnsSd*>(self);
    if (state == AVAHI_CLIENT_S_RUNNING) me->publish(client);
    else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // The daemon's own host name is in flux, so the entries are dropped but the group is kept
        // for the next running state.
        if (me->group_) avahi_entry_group_reset(me->group_);
    }
}

void DnsSd::groupChanged(AvahiEntryGroup* group, int state, void* self) {
    auto* me = static_cast<DnsSd*>(self);
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // Either the name or the host is taken: both move on.
    char* alternative = avahi_alternative_service_name(me->name_.c_str());
    // For example "Press" becomes "Press #2", and below the host "qx1" becomes "qx1-2". publish()
    // keeps this host because it derives one only while host_ is empty.
    me->name_ = alternative;
    avahi_free(alternative);
    alternative = avahi_alternative_host_name(me->host_.c_str());
    me->host_ = alternative;
    avahi_free(alternative);
    avahi_entry_group_reset(group);
    me->publish(avahi_entry_group_get_client(group));
}

void DnsSd::publish(AvahiClient* client) {
    if (!advertised_) return;
    const int interface = interfaceFor(address_);
    if (interface < 0) {
        std::fprintf(stderr, "simprinter: no interface holds %s; not advertising\n", address_.c_str());
        return;
    }
    if (!group_)
        group_ = avahi_entry_group_new(
            client, [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) { groupChanged(g, s, self); }, this);
    if (!group_) return;
    // Only IPv6 text contains a colon.
    const AvahiProtocol protocol = address_.find(':') != std::string::npos ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
    AvahiAddress address{};
    if (!avahi_address_parse(address_.c_str(), protocol, &address)) {
        std::fprintf(stderr, "simprinter: %s is no address avahi takes; not advertising\n", address_.c_str());
        return;
    }
    // The device's own host: its serial number as a DNS label.
    if (host_.empty()) {
        // Only letters and digits are kept, so "QX-90 12" gives "qx9012". A serial with none of
        // them falls back to a fixed label, and 63 bytes is the longest label DNS allows.
        for (char c : serial_)
            if (std::isalnum(static_cast<unsigned char>(c))) host_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        host_ = host_.empty() ? std::string("simprinter") : host_.substr(0, 63);
    }
    const std::string host = host_ + ".local";
    const std::string product = "product=(" + model_ + ")";
    const std::string ty = "ty=Orvane " + model_;
    const std::string serial = "usb_SN=" + serial_;
    // No reverse record: the address's own belongs to the machine's avahi-daemon.
    int result = avahi_entry_group_add_address(group_, interface, protocol, AVAHI_PUBLISH_NO_REVERSE, host.c_str(),
                                               &address);
    // Each step runs only if the one before succeeded. The service points at the host added above
    // instead of the machine's name, and the null after the TXT strings ends the list.
    if (result >= 0)
        result = avahi_entry_group_add_service(group_, interface, protocol, static_cast<AvahiPublishFlags>(0),
                                               name_.c_str(), "_pdl-datastream._tcp", nullptr, host.c_str(), port_,
                                               "txtvers=1", ty.c_str(), product.c_str(), "pdl=application/vnd.orvane-qx90",
                                               "usb_MFG=Orvane", ("usb_MDL=" + model_).c_str(), serial.c_str(), nullptr);
    // Nothing is announced until the group is committed.
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) std::fprintf(stderr, "simprinter: avahi refused the service: %s\n", avahi_strerror(result));
}

}  // namespace simprinter
