// Status interfaces over the refresher's snapshots; observer callbacks through a message queue.
#include "device-model/ADMStatus.h"

#include <algorithm>
#include <any>

#include "DMDeviceCommand.h"
#include "DMDeviceRefresher.h"
#include "core/foundation/ADMMessageQueue.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/RunLoop.h"

// Answers questions about a printer's supplies, covers, trays, alerts and device state from
// read-only snapshots, and tells observers when a watched value changes. Reads take the
// refresher's current snapshot, or the fixed one of a USB printer, and pick a value out of its
// trees. For observers, snapshotDidChange() compares each registration with its last value under
// lock_ and queues the differences, which deliver() hands out on the scheduled run loop.
// initWithServiceInfo() has to come first, and observers hear nothing until scheduleInRunLoop() is
// called. Supply actions go back to the device through sendCommand().
struct ADMStatus::Registration {
    // Weak, so registering does not keep an observer alive; deliver() skips an expired one and the
    // next removeObserver() call drops its entry.
    std::weak_ptr<ADMStatusObserver> observer;
    std::string feature;
    // Without a property the whole feature is watched. An identifier is only ever set together
    // with a property, and deliver() relies on that when it dereferences both.
    std::optional<std::string> property;
    std::optional<std::string> identifier;
    platform::Value last;  // the value last reported (or current at registration)
};

// One queued callback. It shares the registration, so removing the observer meanwhile leaves no
// dangling pointer, and it carries the value of the snapshot that caused it, even if a newer one
// has arrived since.
struct ADMStatus::Delivery {
    std::shared_ptr<Registration> registration;
    platform::Value value;
};

namespace {

struct FeatureTree {
    // Points at a string literal in treeForFeature(), so the view stays valid after the struct is
    // copied.
    std::string_view tree;
    bool collection;  // keyed by identifier
};

// Maps a feature constant to its tree. No match is not an error: valueIn() then tries the name as
// a configuration feature and last as a tree name.
std::optional<FeatureTree> treeForFeature(std::string_view feature) {
    if (feature == kDMSupplyFeature) return FeatureTree{"Supplies", true};
    if (feature == kDMCoverFeature) return FeatureTree{"Covers", true};
    if (feature == kDMTrayFeature) return FeatureTree{"Trays", true};
    if (feature == kDMDeviceAlertsFeature) return FeatureTree{"Alerts", true};
    if (feature == kDMDeviceStateFeature) return FeatureTree{"Device", false};
    if (feature == kDMCDPrintingFeature) return FeatureTree{"CDPrinting", false};
    return std::nullopt;
}

// A missing dictionary gives an empty array, not a null value, so a device without the tree and
// one with an empty tree look the same to an observer.
platform::Value keysOf(const platform::Dictionary* d) {
    platform::Array a;
    if (d)
        for (const auto& [k, v] : *d) a.emplace_back(k);
    return platform::Value(std::move(a));
}

}  // namespace

ADMStatus::~ADMStatus() {
    // Stops the callbacks before the refresher is given up, since removing the listener still
    // needs it.
    invalidate();
    // An interface released inside its own snapshot callback must not end the refresher there.
    DMDeviceRefresher::release(std::move(refresher_));
}

namespace {

// A USB printer has no trees to read here; what it told Core's USB plug-in about itself (its
// device ID) stands as a fixed snapshot, so it can be known by its serial number.
std::shared_ptr<const DMDeviceSnapshot> usbIdentitySnapshot(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record || record->connectionType() != std::string(kUSBConnectionType)) return nullptr;
    const auto params = record->connectionParams();
    const platform::Value* serial = params ? params->find(kSerialNumberParam) : nullptr;
    // Without a non-empty serial string there is nothing to identify the printer by, and
    // initialisation then fails.
    if (!serial || !serial->string() || serial->string()->empty()) return nullptr;
    auto snapshot = std::make_shared<DMDeviceSnapshot>();
    // Uses the same tree and key as a network device, so deviceSerialNumber() works on it
    // unchanged; the other Device fields are simply absent.
    snapshot->trees["Device"] =
        std::make_shared<const XDMTree>(XDMTree{"Device", "", 1, platform::Dictionary{{"serialNumber", *serial}}});
    // No refresher will ever update this snapshot, so it has to be marked reachable here for
    // isAvailable() in the base class to answer true.
    snapshot->reachable = true;
    snapshot->generation = 1;
    return snapshot;
}

}  // namespace

// Binds the interface to a device. A record with a base URL gets a live refresher; one without is
// accepted only if it yields a USB identity, and then has no refresher, queue or listener.
bool ADMStatus::initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    const std::string base = DMBaseURLForServiceInfo(record);
    if (base.empty()) {
        usbIdentity_ = usbIdentitySnapshot(record);
        return usbIdentity_ && ADMServiceInterfaceImp::initWithServiceInfo(record);
    }
    if (!ADMServiceInterfaceImp::initWithServiceInfo(record)) return false;
    refresher_ = DMDeviceRefresher::refresherForBaseURL(base);
    // No listener or queue exists yet at this point, so a failure here leaves nothing to undo.
    if (!refresher_) return false;
    // Initialised outside a shared_ptr: callbacks stay off.
    if (weak_from_this().expired()) return true;
    // Both callbacks hold the interface weakly. queue_ is a member, so a strong reference in its
    // callback would form a cycle and the interface would never be destroyed.
    std::weak_ptr<ADMStatus> weak = std::static_pointer_cast<ADMStatus>(shared_from_this());
    queue_ = ADMMessageQueue::createWithInvocation([weak](ADMMessageQueue&, const std::any& object) {
        if (auto self = weak.lock()) self->deliver(object);
    });
    // Added only after queue_ exists, because snapshotDidChange() uses queue_ without checking it.
    listener_ = refresher_->addListener([weak](const std::shared_ptr<const DMDeviceSnapshot>& s) {
        if (auto self = weak.lock()) self->snapshotDidChange(s);
    });
    return true;
}

// Ends observer callbacks; reads through the refresher go on working. It may run twice, as when a
// caller invalidates and the destructor follows: a listener_ of 0 means none, so the listener is
// removed once.
void ADMStatus::invalidate() {
    if (refresher_ && listener_) refresher_->removeListener(listener_);
    listener_ = 0;
    if (queue_) queue_->invalidate();
}

bool ADMStatus::isAvailable() { return isReachable(); }

void ADMStatus::setParameters(std::optional<platform::Dictionary> parameters) {
    // The base class gets the parameters whatever they hold; only the timeout is picked out here.
    ADMServiceInterfaceImp::setParameters(parameters);
    if (!parameters) return;
    const platform::Value* t = parameters->find(kDMParameterOperationTimeoutKey);
    if (!t || !(t->isInteger() || t->isReal())) return;
    const double seconds = t->toDouble();
    // Accepts more than 0 and up to 86400 seconds; anything else keeps the previous timeout.
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too.
    if (!(seconds > 0) || seconds > 24 * 3600) return;
    std::lock_guard guard(lock_);
    timeout_ = seconds;
}

double ADMStatus::operationTimeout() const {
    std::lock_guard guard(lock_);
    return timeout_;
}

// Lets queued changes reach observers on this loop. Without a queue, as for a USB identity, the
// call has no effect.
void ADMStatus::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop || !queue_) return;
    queue_->scheduleInRunLoop(loop, mode);
    std::lock_guard guard(lock_);
    // Counts calls, not distinct loops: scheduling twice needs two removals before the count is
    // back at 0 and queueing stops.
    ++scheduledCount_;
}

void ADMStatus::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop || !queue_) return;
    queue_->removeFromRunLoop(loop, mode);
    std::lock_guard guard(lock_);
    // A removal without a matching schedule must not take the count below zero, or a later
    // schedule would not turn deliveries on.
    if (scheduledCount_ > 0) --scheduledCount_;
    // Once nothing is scheduled, waiting changes are dropped, so they do not turn up late when the
    // interface is scheduled again.
    if (scheduledCount_ == 0) queue_->removeAllObjects();
}

// Common path of the addObserver() overloads. It records the current value as the baseline, so an
// observer is not called for the state it registered in, only for later changes.
void ADMStatus::addRegistration(const std::shared_ptr<ADMStatusObserver>& observer, std::string feature,
                                std::optional<std::string> property, std::optional<std::string> identifier) {
    if (!observer || feature.empty()) return;
    auto r = std::make_shared<Registration>();
    r->observer = observer;
    r->feature = std::move(feature);
    r->property = std::move(property);
    r->identifier = std::move(identifier);
    // Read before lock_ is taken, so the lookup in the snapshot does not hold up other users of
    // the lock.
    auto s = snapshot();
    // With no snapshot yet the baseline is null, so the first snapshot that has the value counts
    // as a change and is reported.
    r->last = s ? valueIn(*s, r->feature, r->property, r->identifier) : platform::Value();
    std::lock_guard guard(lock_);
    // The same observer with the same feature, property and identifier is kept once, and the
    // earlier baseline stays. The same observer may still watch other properties or identifiers.
    for (const auto& e : registrations_)
        if (e->observer.lock() == observer && e->feature == r->feature && e->property == r->property &&
            e->identifier == r->identifier)
            return;
    registrations_.push_back(std::move(r));
}

void ADMStatus::addObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature) {
    addRegistration(observer, std::string(feature), std::nullopt, std::nullopt);
}
void ADMStatus::addObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature,
                            std::string_view property) {
    addRegistration(observer, std::string(feature), std::string(property), std::nullopt);
}
void ADMStatus::addObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature,
                            std::string_view property, std::string_view identifier) {
    addRegistration(observer, std::string(feature), std::string(property), std::string(identifier));
}

// Removes this observer's registrations for the feature at any depth, including those narrowed to
// a property or an identifier. Expired observers of other features are cleared in passing.
void ADMStatus::removeObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature) {
    std::lock_guard guard(lock_);
    std::erase_if(registrations_, [&](const auto& r) {
        auto o = r->observer.lock();
        return !o || (o == observer && r->feature == feature);
    });
}

// Removes registrations for one property. With entries for supplies "K" and "C", passing "K"
// removes just the first, while leaving the identifier out removes both.
void ADMStatus::removeObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature,
                               std::string_view property, std::optional<std::string_view> identifier) {
    std::lock_guard guard(lock_);
    std::erase_if(registrations_, [&](const auto& r) {
        auto o = r->observer.lock();
        if (!o) return true;
        // A registration for the whole feature has no property, so it never matches here and
        // survives this call.
        if (o != observer || r->feature != feature || r->property != std::optional<std::string>(std::string(property)))
            return false;
        return !identifier || r->identifier == std::optional<std::string>(std::string(*identifier));
    });
}

void ADMStatus::removeObserver(const std::shared_ptr<ADMStatusObserver>& observer) {
    std::lock_guard guard(lock_);
    std::erase_if(registrations_, [&](const auto& r) {
        auto o = r->observer.lock();
        return !o || o == observer;
    });
}

// The one place that chooses the source of data. The result is null when there is neither a USB
// identity nor a snapshot, and callers have to check. Holding the pointer keeps pointers into its
// trees valid.
std::shared_ptr<const DMDeviceSnapshot> ADMStatus::snapshot() const {
    if (usbIdentity_) return usbIdentity_;
    return refresher_ ? refresher_->snapshot() : nullptr;
}

bool ADMStatus::isReachable() const {
    auto s = snapshot();
    return s && s->reachable;
}

bool ADMStatus::waitForStatus(platform::Error* error) const {
    // A USB identity is complete from the start, so it never waits. With no refresher at all the
    // wait is skipped and the timeout error is set at once.
    if (usbIdentity_ || (refresher_ && refresher_->waitForSnapshot(operationTimeout()))) return true;
    platform::setError(error, platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), kDMErrorTimedOut,
                                                              "the device did not answer its status in time"));
    return false;
}

// Finds one value in a snapshot, for reads and for change detection alike. The derived features
// come first, then the trees of treeForFeature(), then configuration features, then a tree by its
// own name. What is absent comes back as a null value, except the alert identifiers.
platform::Value ADMStatus::valueIn(const DMDeviceSnapshot& s, const std::string& feature,
                                   const std::optional<std::string>& property,
                                   const std::optional<std::string>& identifier) {
    // Derived features answer with one fixed value and ignore property and identifier.
    if (feature == kDMDeviceAlertsIdentifiersFeature) return keysOf(s.content("Alerts"));
    if (feature == kDMAllDeviceStatesFeature) {
        const auto* d = s.content("Device");
        return d ? xdm::at(*d, "deviceStates") : platform::Value();
    }
    if (feature == kDMProductStatusFeature) {
        const auto* d = s.content("ProductStatusDyn");
        return d ? xdm::at(*d, "statusList") : platform::Value();
    }
    const platform::Dictionary* content = nullptr;
    bool collection = false;
    if (auto t = treeForFeature(feature)) {
        content = s.content(t->tree);
        collection = t->collection;
    } else if (const auto* config = s.content("Configuration"); config && xdm::at(*config, "features")[feature].isDictionary()) {
        // A configuration feature by name: {isSupported, isEnabled}.
        const platform::Value& f = xdm::at(*config, "features")[feature];
        // A feature entry is a single record, so an identifier has no meaning here and is ignored.
        return property ? f[*property] : f;
    } else {
        content = s.content(feature);  // a tree by name
    }
    if (!content) return {};
    // No property asked for: the whole tree is copied out, so the result does not depend on the
    // snapshot's lifetime.
    if (!property) return platform::Value(*content);
    // A tree that is a single record has no identifiers, so one passed in is ignored. Trees found
    // by their own name are read this way too.
    if (!collection) return xdm::at(*content, *property);
    if (identifier) {
        const platform::Value& entry = xdm::at(*content, *identifier);
        return entry[*property];
    }
    // A property of a collection without an identifier gives a map over the entries: for supplies
    // "K" and "C", asking for the level yields {"K": level, "C": level}. An entry lacking the
    // property still appears under its key.
    platform::Dictionary byIdentifier;
    for (const auto& [id, entry] : *content) byIdentifier.set(id, entry[*property]);
    return platform::Value(std::move(byIdentifier));
}

// The three overloads narrow from the whole feature to a property to one entry. Each reads a
// single snapshot, so one answer never mixes two states of the device, though two calls in a row
// may.
platform::Value ADMStatus::valueForFeature(std::string_view feature) const {
    auto s = snapshot();
    return s ? valueIn(*s, std::string(feature), std::nullopt, std::nullopt) : platform::Value();
}
platform::Value ADMStatus::valueForFeature(std::string_view feature, std::string_view property) const {
    auto s = snapshot();
    return s ? valueIn(*s, std::string(feature), std::string(property), std::nullopt) : platform::Value();
}
platform::Value ADMStatus::valueForFeature(std::string_view feature, std::string_view property,
                                           std::string_view identifier) const {
    auto s = snapshot();
    return s ? valueIn(*s, std::string(feature), std::string(property), std::string(identifier)) : platform::Value();
}

// Runs for each snapshot the refresher reports. Each registration is compared with the value it
// last saw, so an observer is called only when its own value differs, not for each new snapshot.
void ADMStatus::snapshotDidChange(const std::shared_ptr<const DMDeviceSnapshot>& s) {
    std::vector<Delivery> deliveries;
    {
        std::lock_guard guard(lock_);
        for (const auto& r : registrations_) {
            platform::Value now = valueIn(*s, r->feature, r->property, r->identifier);
            // The type is compared as well, so values that compare equal but differ in type still
            // count as a change.
            if (now == r->last && now.type() == r->last.type()) continue;
            // Updated even when nothing is scheduled. A change in that time is not reported later;
            // the next report is for a difference from this value.
            r->last = now;
            // Nothing is queued for an interface scheduled nowhere: it has no loop to answer on.
            if (scheduledCount_ > 0) deliveries.push_back(Delivery{r, std::move(now)});
        }
    }
    // Queued after lock_ is released, so the queue is never entered with the lock held from here.
    for (auto& d : deliveries) queue_->addObject(std::any(std::move(d)));
}

// Runs from the queue for each change. The lock covers only the check of the list; the observer is
// called without it, so it may add or remove observers from inside the callback.
void ADMStatus::deliver(const std::any& object) {
    const auto* d = std::any_cast<Delivery>(&object);
    if (!d) return;
    {
        std::lock_guard guard(lock_);
        // The registration may have been removed while its change was waiting. Comparing pointers
        // finds this exact registration, so one removed and added again does not receive the old
        // change.
        if (std::find(registrations_.begin(), registrations_.end(), d->registration) == registrations_.end()) return;
    }
    // Holds the observer for the length of the call, even if its owner lets go meanwhile.
    auto observer = d->registration->observer.lock();
    if (!observer) return;
    const auto& r = *d->registration;
    // The most specific form is tested first, because a registration with an identifier has a
    // property too and would match the second branch.
    if (r.identifier)
        observer->statusInterface(*this, r.feature, *r.property, *r.identifier, d->value);
    else if (r.property)
        observer->statusInterface(*this, r.feature, *r.property, d->value);
    else
        observer->statusInterface(*this, r.feature, d->value);
}

const platform::Dictionary* ADMStatus::tree(const DMDeviceSnapshot& s, std::string_view name) const {
    return s.content(name);
}

// Lists the keys of a tree's top level. A missing snapshot or tree gives an empty list, the same
// answer as a device that has none of the items.
std::vector<std::string> ADMStatus::identifiersOf(std::string_view treeName) const {
    auto s = snapshot();
    const platform::Dictionary* d = s ? s->content(treeName) : nullptr;
    return d ? d->keys() : std::vector<std::string>{};
}

// Reads one value for the typed getters below. It is returned by value because the snapshot may be
// released as soon as this function returns.
platform::Value ADMStatus::field(std::string_view treeName, std::string_view identifier, std::string_view property) const {
    auto s = snapshot();
    const platform::Dictionary* d = s ? s->content(treeName) : nullptr;
    if (!d) return {};
    // An empty identifier means the tree is a single record, such as Device, and the property is
    // looked up at its top level. Otherwise the entry is found first and the property inside it.
    return identifier.empty() ? xdm::at(*d, property) : xdm::at(*d, identifier)[property];
}

// Sends a named command to the device through the refresher, within the operation timeout. A USB
// identity has no refresher, so the answer is false and nothing is sent.
bool ADMStatus::sendCommand(std::string_view name, std::string_view target, const platform::Dictionary& params,
                            platform::Error* error) const {
    if (!refresher_) return false;
    return DMSendDeviceCommand(*refresher_, name, target, params, operationTimeout(), error);
}

// --- The seven interfaces ---

namespace {
// Turns a missing field and a field of the wrong type into the same nullopt, so the getters never
// hand on an unexpected type.
std::optional<std::string> optString(const platform::Value& v) {
    if (const std::string* s = v.string()) return *s;
    return std::nullopt;
}
// Accepts integers only: a real such as 42.0 gives nullopt and is not rounded.
std::optional<std::int64_t> optInt(const platform::Value& v) {
    if (v.isInteger()) return v.toInt();
    return std::nullopt;
}
}  // namespace

// Narrower than the base class: the device has to be reachable and also report itself available in
// the same tree the other getters read.
bool ADMDeviceStatus::isAvailable() { return isReachable() && field("Device", {}, "available").toBool(); }
std::optional<std::string> ADMDeviceStatus::deviceSerialNumber() const { return optString(field("Device", {}, "serialNumber")); }
std::optional<std::string> ADMDeviceStatus::humanReadableModelName() const {
    return optString(field("Device", {}, "makeAndModel"));
}
std::vector<std::int64_t> ADMDeviceStatus::allDeviceStates() const {
    std::vector<std::int64_t> states;
    const platform::Value v = field("Device", {}, "deviceStates");
    // Elements that are not integers are skipped, so the result can be shorter than the device's
    // list; the order is kept.
    if (const auto* a = v.array())
        for (const auto& e : *a)
            if (e.isInteger()) states.push_back(e.toInt());
    return states;
}
bool ADMDeviceStatus::isAdminPasswordSet() const { return field("Device", {}, "adminPasswordSet").toBool(); }
std::optional<std::string> ADMDeviceStatus::serviceID() const { return optString(field("Device", {}, "serviceID")); }
std::optional<std::string> ADMDeviceStatus::productNumber() const { return optString(field("Device", {}, "productNumber")); }
std::optional<std::int64_t> ADMDeviceStatus::totalPrintedPages() const { return optInt(field("Device", {}, "totalPrintedPages")); }

std::vector<std::string> ADMSuppliesStatus::suppliesIdentifiers() const { return identifiersOf("Supplies"); }
std::optional<std::string> ADMSuppliesStatus::supplyColorNameForIdentifier(std::string_view id) const {
    return optString(field("Supplies", id, "colorName"));
}
// The match is exact and case-sensitive: "ink" is known, while "Ink", a new type and a missing
// type all come back as unknown.
int ADMSuppliesStatus::supplyTypeForIdentifier(std::string_view id) const {
    const auto t = optString(field("Supplies", id, "type"));
    if (!t) return kDMSupplyTypeUnknown;
    if (*t == "ink") return kDMSupplyTypeInk;
    if (*t == "inkcartridge") return kDMSupplyTypeInkCartridge;
    if (*t == "tonercartridge") return kDMSupplyTypeTonerCartridge;
    if (*t == "printhead") return kDMSupplyTypePrintHead;
    return kDMSupplyTypeUnknown;
}
std::optional<std::int64_t> ADMSuppliesStatus::supplyRemainingPagesForIdentifier(std::string_view id) const {
    return optInt(field("Supplies", id, "remainingPages"));
}
std::vector<std::int64_t> ADMSuppliesStatus::supplySubstateForIdentifier(std::string_view id) const {
    std::vector<std::int64_t> substates;
    const platform::Value v = field("Supplies", id, kDMSupplySubstateProp);
    if (v.isInteger()) substates.push_back(v.toInt());  // a device that reports one
    // A list is read the same way, without its non-integer elements. A field that is neither an
    // integer nor a list leaves the result empty.
    if (const auto* a = v.array())
        for (const auto& e : *a)
            if (e.isInteger()) substates.push_back(e.toInt());
    return substates;
}
std::optional<std::string> ADMSuppliesStatus::supplyStateForIdentifier(std::string_view id) const {
    return optString(field("Supplies", id, kDMSupplyStateProp));
}
std::optional<std::int64_t> ADMSuppliesStatus::supplyLevelForIdentifier(std::string_view id) const {
    return optInt(field("Supplies", id, kDMSupplyAdditionalInkLevelInfoProp));
}
// Holds only the fields the device reports as strings. A missing one is left out, so callers test
// for the key.
platform::Dictionary ADMSuppliesStatus::supplyConsumableInfoForIdentifier(std::string_view id) const {
    platform::Dictionary info;
    if (auto p = optString(field("Supplies", id, "partNumber"))) info.set("partNumber", *p);
    if (auto p = optString(field("Supplies", id, "selectabilityNumber"))) info.set("selectabilityNumber", *p);
    if (auto p = optString(field("Supplies", id, "colorName"))) info.set("colorName", *p);
    return info;
}

namespace {

// Both acknowledgement objects: the supply field that waits, and the command that answers it.
class DMSupplyActions final : public ADMSuppliesStateAcknowledgment, public IDMSuppliesSupportMessagesManagement {
public:
    // Shares ownership of the status interface, so the object stays usable after the caller has
    // released the interface. The property and command are all that differ between its two uses.
    DMSupplyActions(std::shared_ptr<ADMSuppliesStatus> status, std::string_view property, std::string_view command)
        : status_(std::move(status)), property_(property), command_(command) {}

    // Waits for a first snapshot, then reads the field. The device reports one string at most, so
    // the list has zero or one element; an empty string means nothing is waiting.
    std::vector<std::string> pending(std::string_view id, platform::Error* error) {
        if (!status_->waitForStatus(error)) return {};
        const platform::Value v = status_->valueForFeature(kDMSupplyFeature, property_, id);
        if (const std::string* s = v.string(); s && !s->empty()) return {*s};
        return {};
    }
    bool perform(const std::vector<std::string>& actions, const std::vector<std::string>& states,
                 const std::vector<std::string>& ids, platform::Error* error) {
        // The lists run in parallel, so element i of each belongs together. Two actions with two
        // states but one identifier are refused before anything is sent, and so are empty lists.
        if (actions.size() != states.size() || actions.size() != ids.size() || actions.empty()) {
            platform::setError(error, platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain),
                                                                      kDMErrorBadArgument, "actions, states and identifiers differ in number"));
            return false;
        }
        for (std::size_t i = 0; i < actions.size(); ++i) {
            platform::Dictionary params{{"action", actions[i]}, {"state", states[i]}};
            // Stops at the first failure. Commands already sent stay in effect: if the second of
            // three fails, the first has been carried out and the third is not tried.
            if (!status_->sendCommand(command_, ids[i], params, error)) return false;
        }
        return true;
    }

    std::vector<std::string> supplyStatesThatRequireActionForIdentifier(std::string_view id, platform::Error* error) override {
        return pending(id, error);
    }
    std::vector<std::string> availableActionsForState(std::string_view state, std::string_view id,
                                                      platform::Error* error) override {
        if (!status_->waitForStatus(error)) return {};
        // The property holds a map from state to a list of action names, so the state picks the
        // list and an unknown state gives no actions.
        const platform::Value entry = status_->valueForFeature(kDMSupplyFeature, kDMSupplyAvailableActionsProp, id);
        std::vector<std::string> actions;
        if (const auto* list = entry[state].array())
            for (const auto& a : *list)
                if (const std::string* s = a.string(); s && !s->empty()) actions.push_back(*s);
        return actions;
    }
    std::vector<std::string> supportMessagesThatRequireActionForIdentifier(std::string_view id,
                                                                           platform::Error* error) override {
        return pending(id, error);
    }
    bool performActions(const std::vector<std::string>& actions, const std::vector<std::string>& states,
                        const std::vector<std::string>& ids, platform::Error* error) override {
        return perform(actions, states, ids, error);
    }

private:
    std::shared_ptr<ADMSuppliesStatus> status_;
    std::string property_;
    std::string command_;
};

}  // namespace

// Needs the interface to be owned by a shared_ptr, otherwise shared_from_this() throws. Each call
// makes a new object; none is kept here.
std::shared_ptr<ADMSuppliesStateAcknowledgment> ADMSuppliesStatus::suppliesStateAcknowledgment() {
    auto self = std::dynamic_pointer_cast<ADMSuppliesStatus>(shared_from_this());
    return std::make_shared<DMSupplyActions>(self, kDMSupplyAcknowledgementProp, "SupplyAction");
}
std::shared_ptr<IDMSuppliesSupportMessagesManagement> ADMSuppliesStatus::suppliesSupportMessagesManagement() {
    auto self = std::dynamic_pointer_cast<ADMSuppliesStatus>(shared_from_this());
    // Same class as the acknowledgement above, but it reads the support message field and answers
    // with another command.
    return std::make_shared<DMSupplyActions>(self, kDMSupplySupportMessageProp, "SupportMessageAction");
}

std::vector<std::string> ADMCoversStatus::coversIdentifiers() const { return identifiersOf("Covers"); }
std::optional<std::int64_t> ADMCoversStatus::coverStateForIdentifier(std::string_view id) const {
    return optInt(field("Covers", id, kDMCoverStateProp));
}
std::optional<std::string> ADMCoversStatus::coverNameForIdentifier(std::string_view id) const {
    return optString(field("Covers", id, "name"));
}

std::vector<std::string> ADMTraysStatus::trayIdentifiers() const { return identifiersOf("Trays"); }
// The device reports one state string per tray, so the list has one element, or none if the field
// is missing.
std::vector<std::string> ADMTraysStatus::trayStatesForIdentifier(std::string_view id) const {
    if (auto s = optString(field("Trays", id, kDMTrayStatesProp))) return {*s};
    return {};
}
std::optional<std::string> ADMTraysStatus::trayNameForIdentifier(std::string_view id) const {
    return optString(field("Trays", id, "name"));
}

bool ADMCDPrintingStatus::isCDPrintingSupported() const { return field("CDPrinting", {}, "supported").toBool(); }
std::optional<std::string> ADMCDPrintingStatus::trayState() const { return optString(field("CDPrinting", {}, "trayState")); }

// Answered from the same field as isCDPrintingSupported(), so the two always agree for one
// snapshot.
bool ADMSpecialtyPrintingStatus::isSpecialtyPrintingSupported() const {
    return field("CDPrinting", {}, "supported").toBool();
}

std::vector<std::string> ADMAlertsStatus::alertsIdentifiers() const { return identifiersOf("Alerts"); }
std::optional<std::string> ADMAlertsStatus::alertTypeForIdentifier(std::string_view id) const {
    return optString(field("Alerts", id, "type"));
}
std::optional<std::string> ADMAlertsStatus::alertLocalizationIDForIdentifier(std::string_view id) const {
    return optString(field("Alerts", id, "localizationID"));
}
std::optional<std::int64_t> ADMAlertsStatus::alertSeverityForIdentifier(std::string_view id) const {
    return optInt(field("Alerts", id, "severity"));
}
platform::Dictionary ADMAlertsStatus::alertDetailsForIdentifier(std::string_view id) const {
    const platform::Value v = field("Alerts", id, "details");
    // The dictionary is copied, since v is gone after the return. Details of another type give an
    // empty dictionary.
    if (const auto* d = v.dictionary()) return *d;
    return {};
}
std::optional<std::uint64_t> ADMAlertsStatus::alertSequenceNumberForIdentifier(std::string_view id) const {
    const platform::Value v = field("Alerts", id, kDMDeviceAlertSequenceNumberProp);
    // A negative number is refused before the cast, which would turn -1 into 18446744073709551615.
    if (!v.isInteger() || v.toInt() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v.toInt());
}
