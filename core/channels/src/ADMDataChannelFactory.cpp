/*
 * Runs discovery for a set of channel names and creates data channels for the services it finds.
 * The discovery calls that take names install the new set first and then go on to the plain form
 * inherited from ADMDiscoveringFactory. Discovery events arrive at the factory and leave it twice,
 * first to the delegate if it answers that event and then as a notification, with the factory as
 * the sender of both. The names have their own lock, which must be recursive because the methods
 * that use it call each other while holding it.
 */
#include "core/channels/ADMDataChannelFactory.h"

#include "core/channels/DMChannelConstants.h"
#include "core/services/ADMIOProvider.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/NotificationCenter.h"

std::shared_ptr<IDMChannelsTracker> ADMDataChannelFactory::channelsTrackerWithChannelType(std::string_view type) {
    return ADMChannelsTrackerImp::channelsTrackerWithChannelType(type);
}

std::shared_ptr<ADMDataChannelFactory> ADMDataChannelFactory::create() { return std::make_shared<ADMChannelFactoryImp>(); }

// ---- Channel names ----

std::vector<std::string> ADMChannelFactoryImp::supportedChannelNames() const {
    return {std::string(kDMPrintChannelName), std::string(kDMConfigUploadChannelName),
            std::string(kDMConfigDownloadChannelName), std::string(kDMScanChannelName),
            std::string(kDMEchoChannelName), std::string(kDMEWSChannelName), std::string(kDMIPPChannelName)};
}

// Filled with the supported names on first use, unless setChannelNames came earlier. The caller
// gets a copy, which it can use without the lock.
std::set<std::string> ADMChannelFactoryImp::channelNames() {
    std::lock_guard guard(namesLock_);
    if (!channelNames_) {
        const auto names = supportedChannelNames();
        channelNames_ = std::make_unique<std::set<std::string>>(names.begin(), names.end());
    }
    return *channelNames_;
}

// An empty set is kept as a real choice: the pointer is then set, so channelNames does not bring
// the supported names back.
void ADMChannelFactoryImp::setChannelNames(std::set<std::string> names) {
    std::lock_guard guard(namesLock_);
    channelNames_ = std::make_unique<std::set<std::string>>(std::move(names));
}

// The names come out sorted and without repeats, whatever order they were given in, and the
// optional is filled even when the list is empty.
std::optional<std::vector<std::string>> ADMChannelFactoryImp::channelNamesToDiscover() {
    const auto names = channelNames();
    return std::vector<std::string>(names.begin(), names.end());
}

// Compared as sets, so order and repeats do not matter: a request for scan, print, scan equals a
// stored print, scan and leaves the discovery undisturbed.
void ADMChannelFactoryImp::resetChannelNamesToDiscover(const std::vector<std::string>& names) {
    std::set<std::string> wanted(names.begin(), names.end());
    // Held over the comparison, the store and the reset of the discovery. Otherwise two callers
    // could interleave and leave the stored names different from those being discovered.
    std::lock_guard guard(namesLock_);
    if (wanted == channelNames()) return;  // the running discovery serves these names already
    setChannelNames(wanted);
    resetDiscoveryChannelNames({wanted.begin(), wanted.end()});
}

void ADMChannelFactoryImp::resetDiscoveryChannelNames(const std::vector<std::string>& names) {
    // The base is named on purpose: an unqualified call would reach this class's method of that
    // name, which calls back here.
    ADMDiscoveringFactory::resetChannelNamesToDiscover(names);
}

void ADMChannelFactoryImp::setServiceNamesToDiscover(const std::vector<std::string>& names) {
    // Service names and channel names share one set, so setting either replaces what the other had
    // set.
    resetChannelNamesToDiscover(names);
}

// ---- Discovery by channel name ----

void ADMChannelFactoryImp::scheduleDiscoveryForServiceNames(const std::vector<std::string>& names) {
    // The names go in before the discovery is scheduled, so that it starts with the new set. The
    // other overloads with names keep the same order.
    resetChannelNamesToDiscover(names);
    scheduleDiscovery();
}

void ADMChannelFactoryImp::scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types,
                                                               const std::vector<std::string>& names) {
    resetChannelNamesToDiscover(names);
    // Without the names argument this picks the plain overload, so the call does not come back
    // here.
    scheduleDiscoveryForConnectionTypes(types);
}

DMServiceRecords ADMChannelFactoryImp::performDiscoveryWithTimeout(double timeout,
                                                                   const std::vector<std::string>& names) {
    resetChannelNamesToDiscover(names);
    // The records returned are those of the plain overload, searched with the names just
    // installed.
    return performDiscoveryWithTimeout(timeout);
}

DMServiceRecords ADMChannelFactoryImp::performDiscoveryForConnectionTypes(const DMConnectionTypes& types,
                                                                          double timeout,
                                                                          const std::vector<std::string>& names) {
    resetChannelNamesToDiscover(names);
    return performDiscoveryForConnectionTypes(types, timeout);
}

// ---- ADMDiscovery ----

void ADMChannelFactoryImp::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    // This method and the forwarding ones after it name the base explicitly, since an unqualified
    // call would choose the same method again and recurse without end.
    ADMDiscoveringFactory::scheduleInRunLoop(loop, mode);
}
void ADMChannelFactoryImp::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    ADMDiscoveringFactory::removeFromRunLoop(loop, mode);
}
void ADMChannelFactoryImp::setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) {
    ADMDiscoveringFactory::setParametersToResolve(std::move(keys), connectionType);
}
void ADMChannelFactoryImp::scheduleDiscovery() { ADMDiscoveringFactory::scheduleDiscovery(); }
void ADMChannelFactoryImp::scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) {
    ADMDiscoveringFactory::scheduleDiscoveryForConnectionTypes(types);
}
void ADMChannelFactoryImp::stop() { ADMDiscoveringFactory::stop(); }
DMServiceRecords ADMChannelFactoryImp::performDiscoveryWithTimeout(double timeout) {
    return ADMDiscoveringFactory::performDiscoveryWithTimeout(timeout);
}
DMServiceRecords ADMChannelFactoryImp::performDiscoveryForConnectionTypes(const DMConnectionTypes& types,
                                                                          double timeout) {
    return ADMDiscoveringFactory::performDiscoveryForConnectionTypes(types, timeout);
}
std::vector<std::string> ADMChannelFactoryImp::availableConnectionTypes() {
    return ADMDiscoveringFactory::availableConnectionTypes();
}
std::shared_ptr<ADMDiscoveryFilter> ADMChannelFactoryImp::filter() { return ADMDiscoveringFactory::filter(); }
void ADMChannelFactoryImp::setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) {
    ADMDiscoveringFactory::setFilter(std::move(filter));
}
std::shared_ptr<ADMDiscoveryDelegate> ADMChannelFactoryImp::delegate() { return ADMDiscoveringFactory::delegate(); }
// The delegate is passed as a weak pointer, so setting it does not keep it alive; its owner has to
// hold it for as long as events are wanted.
void ADMChannelFactoryImp::setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) {
    ADMDiscoveringFactory::setDelegate(std::move(delegate));
}
platform::Dictionary ADMChannelFactoryImp::parameters() { return ADMDiscoveringFactory::parameters(); }
void ADMChannelFactoryImp::setParameters(const platform::Dictionary& parameters) {
    ADMDiscoveringFactory::setParameters(parameters);
}

// ---- Events ----

std::shared_ptr<ADMDataChannelFactory> ADMChannelFactoryImp::front() {
    auto me = std::static_pointer_cast<ADMChannelFactoryImp>(ADMDiscoveringFactory::weak_from_this().lock());
    return me;
}

// Checks the delegate's answer bit before a call. The strong reference returned keeps the delegate
// alive until the call has ended, and null covers both a vanished delegate and one that does not
// answer.
std::shared_ptr<ADMDiscoveryDelegate> ADMChannelFactoryImp::delegateFor(unsigned flag) {
    auto d = ADMDiscoveringFactory::delegate();
    return d && (d->respondsTo() & flag) ? d : nullptr;
}

void ADMChannelFactoryImp::post(std::string_view name, platform::Dictionary userInfo) {
    // Without a living owner there is no sender to name, so the notification is dropped.
    if (auto me = front()) platform::NotificationCenter::defaultCenter().post(name, me, std::move(userInfo));
}

namespace {
// A null record gives an empty dictionary; a record without a data representation still gets the
// key, with empty data.
platform::Dictionary recordInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    platform::Dictionary info;
    if (record) info.set(std::string(kDMServiceInfoKey), record->dataRepresentation().value_or(platform::Data{}));
    return info;
}
}  // namespace

// The discovery passed in is ignored and the factory put in its place, so clients see the object
// they scheduled. The delegate hears of the event before the notification goes out, here and in
// the handlers below.
void ADMChannelFactoryImp::discoveryWillStart(const std::shared_ptr<ADMDiscovery>&) {
    if (auto d = delegateFor(ADMDiscoveryDelegate::kRespondsToWillStart)) d->discoveryWillStart(front());
    post(kDMDiscoveryWillStartNotification);
}

void ADMChannelFactoryImp::discoveryDidStop(const std::shared_ptr<ADMDiscovery>&) {
    if (auto d = delegateFor(ADMDiscoveryDelegate::kRespondsToDidStop)) d->discoveryDidStop(front());
    post(kDMDiscoveryDidStopNotification);
}

// The delegate gets the record object itself, while observers of the notification get its data
// representation.
void ADMChannelFactoryImp::discoveryDidFindService(const std::shared_ptr<ADMDiscovery>&,
                                                   const std::shared_ptr<ADMServiceInfo>& record) {
    if (auto d = delegateFor(ADMDiscoveryDelegate::kRespondsToDidFindService)) d->discoveryDidFindService(front(), record);
    post(kDMDiscoveryDidFindServiceNotification, recordInfo(record));
}

void ADMChannelFactoryImp::discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>&,
                                                     const std::shared_ptr<ADMServiceInfo>& record) {
    if (auto d = delegateFor(ADMDiscoveryDelegate::kRespondsToDidRemoveService))
        d->discoveryDidRemoveService(front(), record);
    post(kDMDiscoveryDidRemoveServiceNotification, recordInfo(record));
}

void ADMChannelFactoryImp::discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>&,
                                                   const platform::Dictionary& error) {
    if (auto d = delegateFor(ADMDiscoveryDelegate::kRespondsToDidNotDiscover)) d->discoveryDidNotDiscover(front(), error);
    // The same error dictionary serves as the delegate's argument and as the user info.
    post(kDMDiscoveryDidNotDiscoverNotification, error);
}

void ADMChannelFactoryImp::discoveryFilterDidChange(const std::shared_ptr<ADMDiscovery>&) {
    if (auto d = delegateFor(ADMDiscoveryDelegate::kRespondsToFilterDidChange)) d->discoveryFilterDidChange(front());
    post(kDMDiscoveryFilterDidChangeNotification);
}

// ---- Channels ----

std::shared_ptr<IDMDuplexDataChannelBase> ADMChannelFactoryImp::newDuplexDataChannelWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& serviceInfo, std::string_view channelName) {
    // The path runs from the service to its I/O provider, from there to a class for the duplex
    // channel interface, and then to an instance. A gap at one of these steps gives null, so the
    // caller has a single failure to check.
    if (!serviceInfo || channelName.empty()) return nullptr;
    const auto ioProvider = serviceInfo->ioProvider();
    if (!ioProvider) return nullptr;
    const auto cls = ioProvider->implementorClassForProtocolWithName(kDMDuplexDataChannelInterface);
    if (!cls) return nullptr;
    // The class is looked up at run time by interface name, so the cast confirms that the new
    // object really has the channel type.
    auto channel = std::dynamic_pointer_cast<IDMDuplexDataChannelBase>(cls->make());
    // A channel that cannot take up the service is released here and not handed out half
    // initialized.
    if (!channel || !channel->initWithServiceInfo(serviceInfo, channelName)) return nullptr;
    return channel;
}
