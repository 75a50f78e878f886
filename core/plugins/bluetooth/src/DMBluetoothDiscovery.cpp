/*
 * Finds Bluetooth printers by following bluetoothd over the system bus and announces each as a
 * service record to the parent session. Start and stop are passed to the session's thread, where
 * one bus connection is driven by a run loop source and a timer, both calling pump. Signals and
 * replies update the maps of adapters and devices, and evaluate then starts discovery on powered
 * adapters and announces new printers. The state belongs to one owner of the BlueZ bus name; when
 * the owner changes, it is thrown away and read again.
 */
#include "core/plugins/bluetooth/DMBluetoothDiscovery.h"

#include <poll.h>

#include <cstring>

#include "core/foundation/KPWLog.h"
#include "core/plugins/bluetooth/BluetoothBackend.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"

using platform::Dictionary;

namespace {

constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

// Turns a null sender into an empty string so that it can be compared with a std::string.
const char* senderOf(sd_bus_message* m) {
    const char* s = sd_bus_message_get_sender(m);
    return s ? s : "";
}

}  // namespace

std::optional<Dictionary> DMBluetoothDiscoveryProvider::recordSpec(const BlueZDevice& device) {
    if (!BluetoothIsAddress(device.address)) return std::nullopt;
    Dictionary spec{{std::string(kURIProp), "bluetooth://" + device.address},
                    {std::string(kConnectionTypeProp), kBluetoothConnectionType},
                    {std::string(kDeviceClassProp), "com.qz.printer"},
                    {std::string(kParamsProp), Dictionary{{std::string(kMACAddressParam), device.address}}}};
    if (!device.alias.empty()) spec.set(std::string(kDeviceNameProp), device.alias);
    return spec;
}

DMBluetoothDiscoveryProvider::~DMBluetoothDiscoveryProvider() {
    // The session stops its back end before letting it go; this is the last resort.
    if (bus_) sd_bus_flush_close_unref(bus_);
}

// Returns 0 when discovery runs and 1 when it doesn't. The status is read as soon as performAction
// returns, so this relies on startOnThread having finished by then.
int DMBluetoothDiscoveryProvider::startDiscovery(const std::optional<std::string>&, const std::optional<std::string>&) {
    auto session = parent();
    if (!session || !session->runloop()) return 1;
    // Assumes failure, so the early returns in startOnThread need not set a status.
    startStatus_ = 1;
    session->performAction(&DMBluetoothDiscoveryProvider::startOnThread, this);
    return startStatus_;
}

int DMBluetoothDiscoveryProvider::stopDiscovery() {
    auto session = parent();
    if (!session) return 1;
    session->performAction(&DMBluetoothDiscoveryProvider::stopOnThread, this);
    return 0;
}

void DMBluetoothDiscoveryProvider::startOnThread(void* p) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    // A second start succeeds without opening another connection or adding the matches twice.
    if (self->running_) {
        self->startStatus_ = 0;
        return;
    }
    auto session = self->parent();
    auto loop = session ? session->runloop() : nullptr;
    if (!loop) return;
    sd_bus* bus = nullptr;
    // Opens a connection of its own, not the thread's shared one, so it can be closed in
    // stopOnThread without disturbing other users of the bus.
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Bluetooth discovery: no system bus (%d).", r);
        return;
    }
    self->bus_ = bus;
    // The matches go out before the owner is asked, so nothing falls between.
    r = sd_bus_add_match_async(bus, nullptr,
                               "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
                               &DMBluetoothDiscoveryProvider::onNameOwnerChanged, nullptr, self);
    // The first failure skips the remaining steps and ends in the single clean-up below. This
    // match and the next two name no sender, so their handlers have to filter with fromBlueZ.
    if (r >= 0)
        r = sd_bus_add_match_async(bus, nullptr,
                                   "type='signal',interface='org.freedesktop.DBus.ObjectManager',"
                                   "member='InterfacesAdded'",
                                   &DMBluetoothDiscoveryProvider::onInterfacesAdded, nullptr, self);
    if (r >= 0)
        r = sd_bus_add_match_async(bus, nullptr,
                                   "type='signal',interface='org.freedesktop.DBus.ObjectManager',"
                                   "member='InterfacesRemoved'",
                                   &DMBluetoothDiscoveryProvider::onInterfacesRemoved, nullptr, self);
    // The path namespace keeps out property changes from the many other services on the system
    // bus.
    if (r >= 0)
        r = sd_bus_add_match_async(bus, nullptr,
                                   "type='signal',interface='org.freedesktop.DBus.Properties',"
                                   "member='PropertiesChanged',path_namespace='/org/bluez'",
                                   &DMBluetoothDiscoveryProvider::onPropertiesChanged, nullptr, self);
    if (r >= 0)
        r = sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner",
                                     &DMBluetoothDiscoveryProvider::onNameOwner, self, "s", kBlueZName);
    // The source below watches for readable only, so the queued requests are written out here.
    if (r >= 0) r = sd_bus_flush(bus);
    const int fd = r >= 0 ? sd_bus_get_fd(bus) : -1;
    if (fd < 0) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Bluetooth discovery: cannot watch the system bus (%d).", r);
        sd_bus_flush_close_unref(bus);
        self->bus_ = nullptr;
        return;
    }
    // The source and the timer hold a bare pointer to this object, so both must be invalidated
    // before it goes away; stopOnThread does that.
    self->source_ = platform::FdSource::create(fd, platform::FdSource::kReadable,
                                               [self](int, std::uint32_t) { self->pump(); });
    loop->addSource(self->source_, platform::kDefaultRunLoopMode);
    // Follows sd-bus's own deadline for calls that get no answer.
    self->timer_ = platform::Timer::create(platform::kDistantFuture, std::chrono::hours(1),
                                           [self](platform::Timer&) { self->pump(); });
    loop->addTimer(self->timer_, platform::kDefaultRunLoopMode);
    // Must be set before pump, which processes nothing while this is false.
    self->running_ = true;
    self->startStatus_ = 0;
    // Flushing may already have read messages into sd-bus's own queue, where the descriptor no
    // longer reports them. Without this first run they could wait for unrelated traffic.
    self->pump();
}

// Undoes startOnThread on the same thread and does nothing if discovery isn't running. The flag
// goes down first and the wake-ups are cut next, so nothing calls pump while the connection is
// taken apart.
void DMBluetoothDiscoveryProvider::stopOnThread(void* p) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    if (!self->running_) return;
    self->running_ = false;
    if (self->source_) self->source_->invalidate();
    if (self->timer_) self->timer_->invalidate();
    self->source_.reset();
    self->timer_.reset();
    // Only the adapters this session set discovering; nobody waits for the answers.
    if (!self->owner_.empty()) {
        for (const auto& path : self->started_) {
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(self->bus_, &m, kBlueZName, path.c_str(), kBlueZAdapterInterface,
                                               "StopDiscovery") >= 0) {
                // Tells bluetoothd not to answer, as the connection closes right after the loop.
                sd_bus_message_set_expect_reply(m, 0);
                sd_bus_send(self->bus_, m, nullptr);
            }
            // Runs also when the message couldn't be made; sd-bus accepts null here.
            sd_bus_message_unref(m);
        }
    }
    // Closing has to flush first, or the StopDiscovery calls just queued could be lost.
    sd_bus_flush_close_unref(self->bus_);
    self->bus_ = nullptr;
    self->started_.clear();
    self->refused_.clear();
    self->pendingStarts_.clear();
    self->adapters_.clear();
    self->devices_.clear();
    // Dropped without announcing removals, unlike in forgetAll, which reports each record as gone.
    self->records_.clear();
    self->owner_.clear();
}

// Runs sd-bus until it has nothing left to do, then sets the timer to its next deadline.
void DMBluetoothDiscoveryProvider::pump() {
    if (!bus_) return;
    // The cap keeps a flood of signals from holding the run loop forever. The flag is checked on
    // each turn, and the bus again below, because sd_bus_process runs the handlers and a stop from
    // within one would clear both.
    for (int i = 0; i < 1000 && running_; ++i) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Bluetooth discovery: system bus lost (%d).", r);
            // The printers are withdrawn and the dead descriptor is no longer watched, as it would
            // keep waking the loop. The running flag stays up so that stopOnThread still closes
            // the connection.
            forgetAll();
            if (source_) source_->invalidate();
            return;
        }
        if (r == 0) break;
    }
    if (!running_ || !bus_) return;
    const int events = sd_bus_get_events(bus_);
    // Handlers may have queued calls that the socket didn't take at once. Nothing wakes the loop
    // when it becomes writable, so they are pushed out here.
    if (events > 0 && (events & POLLOUT)) sd_bus_flush(bus_);
    std::uint64_t usec = 0;
    if (timer_) {
        // The deadline is an absolute time in microseconds, not an interval, and UINT64_MAX means
        // there is none. It is set anew on each run because calls made by the handlers change it.
        if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX)
            timer_->setFireDate(platform::TimePoint(std::chrono::microseconds(usec)));
        else
            timer_->setFireDate(platform::kDistantFuture);
    }
}

// Lets through messages from the current owner only. Both sides are unique bus names such as
// ":1.42", so signals of the same kind from other services fail the test, as do late ones from an
// earlier bluetoothd. While no owner is known, everything is dropped.
bool DMBluetoothDiscoveryProvider::fromBlueZ(sd_bus_message* m) const {
    return running_ && !owner_.empty() && owner_ == senderOf(m);
}

// Carries the name, its old owner and its new one. An empty new owner means bluetoothd has left,
// and ownerChanged then only clears the state.
int DMBluetoothDiscoveryProvider::onNameOwnerChanged(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, kBlueZName) != 0) return 0;
    self->ownerChanged(after ? after : "");
    return 0;
}

int DMBluetoothDiscoveryProvider::onNameOwner(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    // No owner yet: NameOwnerChanged says when bluetoothd comes.
    if (sd_bus_message_is_method_error(m, nullptr)) return 0;
    const char* owner = nullptr;
    if (sd_bus_message_read(m, "s", &owner) < 0 || !owner) return 0;
    // The signal may have reported this owner before the reply came. Handling it twice would
    // withdraw the printers and ask for the object list again.
    if (self->owner_ != owner) self->ownerChanged(owner);
    return 0;
}

void DMBluetoothDiscoveryProvider::ownerChanged(const std::string& owner) {
    if (!running_) return;
    forgetAll();
    // Must follow forgetAll, which empties owner_; the other way round, fromBlueZ would refuse the
    // object list asked for below.
    owner_ = owner;
    if (owner_.empty()) return;
    sd_bus_call_method_async(bus_, nullptr, kBlueZName, "/", kObjectManager, "GetManagedObjects",
                             &DMBluetoothDiscoveryProvider::onManagedObjects, this, "");
}

// bluetoothd went away (or came anew): what it had is gone.
void DMBluetoothDiscoveryProvider::forgetAll() {
    auto session = parent();
    // The records are moved out and all state is emptied before the first announcement, so
    // whatever a listener triggers finds no leftovers of the old owner.
    auto records = std::move(records_);
    records_.clear();
    adapters_.clear();
    devices_.clear();
    started_.clear();
    refused_.clear();
    pendingStarts_.clear();
    owner_.clear();
    for (auto& [path, record] : records)
        if (session) session->announceService(record, true);
}

// Reads the interfaces of one object into the maps, for both the full object list and
// InterfacesAdded. Known objects are updated in place and new ones created. A negative result
// means a malformed message; what was read up to that point stays in the maps.
int DMBluetoothDiscoveryProvider::readInterfaces(sd_bus_message* m, const std::string& path) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    if (r < 0) return r;
    // Entering returns 1 for a further entry, 0 at the end of the array and a negative value on
    // error, so the loop's end needs the check after it.
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
        if (std::strcmp(interface, kBlueZDeviceInterface) == 0) {
            BlueZDevice& device = devices_[path];
            device.path = path;
            if ((r = BlueZReadDeviceProperties(m, device)) < 0) return r;
        } else if (std::strcmp(interface, kBlueZAdapterInterface) == 0) {
            BlueZAdapter& adapter = adapters_[path];
            adapter.path = path;
            if ((r = BlueZReadAdapterProperties(m, adapter)) < 0) return r;
        } else if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) {
            return r;
        }
        // sd-bus refuses to leave a container that hasn't been read to its end, which is why the
        // properties of other interfaces are skipped and not just ignored.
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Walks the answer to GetManagedObjects, which maps each object path to its interfaces and their
// properties. This brings in adapters and devices that bluetoothd knew before the matches were set
// up.
int DMBluetoothDiscoveryProvider::onManagedObjects(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    if (!self->fromBlueZ(m) || sd_bus_message_is_method_error(m, nullptr)) return 0;
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read(m, "o", &path)) < 0) break;
        if ((r = self->readInterfaces(m, path)) < 0) break;
        r = sd_bus_message_exit_container(m);
    }
    if (r < 0 && DMIsLoggingEnabled())
        KPWLog(kKPWLogErrors, "Bluetooth discovery: malformed object list (%d); kept what was read.", r);
    // Runs after a read error too, so the objects that came before the broken one can still be
    // used.
    self->evaluate();
    return 0;
}

int DMBluetoothDiscoveryProvider::onInterfacesAdded(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    if (!self->fromBlueZ(m)) return 0;
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) return 0;
    // The result isn't needed, since evaluate works with whatever reached the maps.
    self->readInterfaces(m, path);
    self->evaluate();
    return 0;
}

// An object can lose some interfaces and keep others, so the list decides what is dropped. A
// printer is withdrawn only when its device interface goes.
int DMBluetoothDiscoveryProvider::onInterfacesRemoved(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    if (!self->fromBlueZ(m)) return 0;
    const char* path = nullptr;
    char** interfaces = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0 || sd_bus_message_read_strv(m, &interfaces) < 0) return 0;
    bool device = false, adapter = false;
    // sd_bus_message_read_strv hands over both the strings and the array, so the loop must visit
    // every string to free it, even after both flags are set.
    for (char** s = interfaces; s && *s; ++s) {
        device = device || std::strcmp(*s, kBlueZDeviceInterface) == 0;
        adapter = adapter || std::strcmp(*s, kBlueZAdapterInterface) == 0;
        std::free(*s);
    }
    std::free(interfaces);
    const std::string where = path;
    // Forgetting a start or refusal lets evaluate ask again if an adapter comes back under the
    // same path.
    if (adapter) {
        self->adapters_.erase(where);
        self->started_.erase(where);
        self->refused_.erase(where);
    }
    if (device) {
        self->devices_.erase(where);
        auto it = self->records_.find(where);
        if (it != self->records_.end()) {
            // Keeps the record alive past the erase. The map is updated before the announcement,
            // so a listener sees the printer already gone.
            auto record = it->second;
            self->records_.erase(it);
            if (auto session = self->parent()) session->announceService(record, true);
        }
    }
    return 0;
}

int DMBluetoothDiscoveryProvider::onPropertiesChanged(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    if (!self->fromBlueZ(m)) return 0;
    const char* interface = nullptr;
    const char* path = sd_bus_message_get_path(m);
    if (!path || sd_bus_message_read(m, "s", &interface) < 0) return 0;
    if (std::strcmp(interface, kBlueZDeviceInterface) == 0) {
        auto it = self->devices_.find(path);
        // The signal holds only the values that changed. An object not yet known is left to
        // InterfacesAdded or the object list, which bring the full set.
        if (it == self->devices_.end()) return 0;
        BlueZReadDeviceProperties(m, it->second);
    } else if (std::strcmp(interface, kBlueZAdapterInterface) == 0) {
        auto it = self->adapters_.find(path);
        if (it == self->adapters_.end()) return 0;
        BlueZReadAdapterProperties(m, it->second);
        // Powered off ends discovery there; powered on again, it is asked anew.
        if (!it->second.powered) {
            self->started_.erase(it->first);
            self->refused_.erase(it->first);
        }
    } else {
        return 0;
    }
    // A device may become recognisable as a printer only when a later property arrives, and an
    // adapter may just have been powered on.
    self->evaluate();
    return 0;
}

// Settles one StartDiscovery call by its cookie. Success leaves the adapter in started_, so
// stopOnThread will stop it. Refusal moves it to refused_, which keeps evaluate from asking again
// at every signal until the adapter is powered off, removed or forgotten.
int DMBluetoothDiscoveryProvider::onStartDiscovery(sd_bus_message* m, void* p, sd_bus_error*) {
    auto* self = static_cast<DMBluetoothDiscoveryProvider*>(p);
    if (!sd_bus_message_is_method_error(m, nullptr)) {
        std::uint64_t cookie = 0;
        if (sd_bus_message_get_reply_cookie(m, &cookie) >= 0) self->pendingStarts_.erase(cookie);
        return 0;
    }
    // Refused (powered off meanwhile, say): not ours to stop.
    std::uint64_t cookie = 0;
    if (sd_bus_message_get_reply_cookie(m, &cookie) < 0) return 0;
    auto it = self->pendingStarts_.find(cookie);
    // The call was forgotten in the meantime, for instance because the owner changed, so its
    // answer must not touch the new state.
    if (it == self->pendingStarts_.end()) return 0;
    self->started_.erase(it->second);
    self->refused_.insert(it->second);
    // Comes last because the path used above lives in this entry.
    self->pendingStarts_.erase(it);
    if (DMIsLoggingEnabled()) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        KPWLog(kKPWLogDebug, "Bluetooth discovery: StartDiscovery refused: %s", e && e->name ? e->name : "?");
    }
    return 0;
}

// Brings discovery and announcements in line with the maps. It may run after any change, since
// adapters already asked and devices already announced are passed over.
void DMBluetoothDiscoveryProvider::evaluate() {
    if (!running_ || owner_.empty()) return;
    for (const auto& [path, adapter] : adapters_) {
        if (!adapter.powered || started_.contains(path) || refused_.contains(path)) continue;
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus_, &call, kBlueZName, path.c_str(), kBlueZAdapterInterface,
                                           "StartDiscovery") < 0)
            continue;
        // A reply carries no path, only the call's cookie.
        std::uint64_t cookie = 0;
        if (sd_bus_call_async(bus_, nullptr, call, &DMBluetoothDiscoveryProvider::onStartDiscovery, this,
                              kBlueZCallTimeoutUsec) >= 0) {
            // Marked when the call goes out, not when it is answered; otherwise a signal arriving
            // in between would send a second StartDiscovery. The cookie exists only once the
            // message has been sent, so it is read after the call.
            started_.insert(path);
            if (sd_bus_message_get_cookie(call, &cookie) >= 0) pendingStarts_[cookie] = path;
        }
        sd_bus_message_unref(call);
    }
    auto session = parent();
    for (const auto& [path, device] : devices_) {
        // Each path is announced once, so a later change of alias doesn't alter the record.
        if (records_.contains(path) || !BlueZIsPrinter(device, profile_)) continue;
        auto spec = recordSpec(device);
        if (!spec) continue;
        auto record = ADMServiceInfo::serviceInfoWithSpec(*spec);
        if (!record) continue;
        // Stored first so that a later removal is announced with this same record object.
        records_[path] = record;
        if (session) session->announceService(record, false);
    }
}

// The base class is set up before the provider is made with this object as its parent. The object
// must already be owned by a shared_ptr, or shared_from_this throws.
bool DMBluetoothServiceDiscovery::initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                                                      const Dictionary& parameters) {
    if (!ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters)) return false;
    auto me = std::static_pointer_cast<ADMServiceDiscoveryBase>(
        std::static_pointer_cast<ADMBaseObject>(shared_from_this()));
    setDiscovery(ADMDiscoveryProvider::makeWithParent<DMBluetoothDiscoveryProvider>(me));
    return discovery() != nullptr;
}
