/*
 * Keeps what is known about one device service in a dictionary, and makes its model information,
 * I/O provider and device object from it on demand. A resolution hands the record to a resolver
 * for its connection type; serviceResolverDidFinish() then merges the answer or marks the service
 * gone, and tells the delegate. A changed device name goes to the observers, and a timed refresh
 * can keep asking the device for it. spec_->lock guards the dictionary and most other state and
 * must be re-entrant, since methods call each other while holding it. deviceLock_ guards only the
 * device and is taken last.
 */
#include "core/services/ADMServiceInfoImp.h"

#include <functional>
#include <map>

#include "DMServiceSpecSanitizer.h"
#include "DMServiceText.h"
#include "core/foundation/ADMObjectCache.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/foundation/ADMUpdateQueueManager.h"
#include "core/foundation/DMObjectExtension.h"
#include "core/foundation/DMStringExtension.h"
#include "core/foundation/KPWLog.h"
#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/modelinfo/DMModelInfoConstants.h"
#include "core/services/ADMServiceURIGenerator.h"
#include "core/services/ADMServiceURIParser.h"
#include "platform/foundation/Archive.h"
#include "platform/foundation/RunLoop.h"

using platform::Dictionary;
using platform::Value;
using namespace dmservices;

namespace {

// flags_ packs two values: bits 0 to 2 hold the delegate's respondsTo() bits and bits 3 to 5 the
// service state. Changing one part must leave the other alone.
constexpr std::uint32_t kDelegateMask = 0x7;
constexpr unsigned kStateShift = 3;
constexpr std::uint32_t kStateMask = 0x7u << kStateShift;
// Part of the refresh registration: addObject() and removeObject() must be given the same name.
constexpr std::string_view kUpdateClassName = "ADMServiceInfoImp";
constexpr std::string_view kUpdateSelector = "updateDeviceName";
constexpr char kObjectCacheKey[] = "DMObjectCacheKey";

// Scheduling and removal both map an empty mode to the default one, so a removal with an empty
// mode undoes a scheduling with an empty mode.
std::string modeOrDefault(std::string_view mode) {
    return mode.empty() ? std::string(platform::kDefaultRunLoopMode) : std::string(mode);
}

// Parses spec's URI and adds the components over spec's entries; true when it parsed.
bool mergeParsedURI(Dictionary& spec, ADMServiceURIParser& parser) {
    const std::string* uri = valueIn(spec, kURIProp).string();
    // When there is no URI text or it does not parse, spec is left unchanged.
    if (!uri || !parser.parseURI(*uri)) return false;
    if (auto components = parser.components()) {
        for (const auto& [key, value] : *components) spec.set(key, value);
    }
    return true;
}

// Gives null when the scheme is empty, when no plug-in matches it, or when the plug-in's object is
// not an ADMIOProvider.
std::shared_ptr<ADMIOProvider> mockIOProviderForScheme(const std::string& scheme) {
    if (scheme.empty()) return nullptr;
    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
        kDMIOProviderInterface, Dictionary{{std::string(kDMMockScheme), scheme}});
    return cls ? std::dynamic_pointer_cast<ADMIOProvider>(cls->make()) : nullptr;
}

// The first element named name in the tree below info (depth-first, bounded).
std::shared_ptr<ADMInfo> findElement(const std::shared_ptr<ADMInfo>& info, const std::string& name, int depth) {
    // The root has depth 0, so 33 levels are searched and anything deeper counts as not found.
    if (!info || depth > 32) return nullptr;
    if (info->name() == name) return info;
    for (const auto& child : info->allInfos()) {
        if (auto found = findElement(child, name, depth + 1)) return found;
    }
    return nullptr;
}

std::string describe(const std::optional<Dictionary>& error) {
    return error ? Value(*error).description() : std::string("(null)");
}

}  // namespace

// ---- Making records ----

ADMServiceInfoImp::ADMServiceInfoImp() : spec_(std::make_shared<DMServiceSpec>()), port_(platform::Port::create()) {}

// The resolver is taken out under the lock but stopped outside it, so stop() does not run with the
// record locked.
ADMServiceInfoImp::~ADMServiceInfoImp() {
    std::shared_ptr<ADMServiceResolverProtocol> resolver;
    {
        std::lock_guard guard(spec_->lock);
        resolver.swap(resolver_);
    }
    if (resolver) {
        // Must come before stop(): a finish callback arriving now would call self(), which fails
        // once no shared_ptr owns the record.
        resolver->setDelegate({});
        resolver->stop();
    }
    // Removal goes by raw pointer because no shared_ptr to the record can be made in its
    // destructor.
    if (refreshRegistered_) ADMUpdateQueueManager::sharedUpdateManager()->removeObject(this, kUpdateClassName);
    if (port_) port_->invalidate();  // leaves every run loop and mode
}

std::shared_ptr<ADMServiceInfoImp> ADMServiceInfoImp::makeEmpty() {
    return std::shared_ptr<ADMServiceInfoImp>(new ADMServiceInfoImp());
}

// Works only while a shared_ptr owns the record, so records must be created through makeEmpty() or
// the init functions built on it.
std::shared_ptr<ADMServiceInfoImp> ADMServiceInfoImp::self() {
    return std::static_pointer_cast<ADMServiceInfoImp>(shared_from_this());
}

// The match is exact: "Scan" gives the scanner class, while "scan", an unknown name or no name
// gives the printer class.
std::string ADMServiceInfoImp::deviceClassForServiceName(const std::optional<std::string>& serviceName) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"Scan", std::string(kScannerDeviceClass)}, {"Qz-Nollard", std::string(kScannerDeviceClass)}};
    if (serviceName) {
        if (auto it = table.find(*serviceName); it != table.end()) return it->second;
    }
    return std::string(kPrinterDeviceClass);
}

// Picks which values a resolution asks for when the caller names none. A type not listed here,
// such as LPD, gives no list at all, which differs from an empty list.
DMParameterKeys ADMServiceInfoImp::defaultResolutionParameters(std::string_view connectionType) {
    const std::string name(kDeviceNameProp), serial(kSerialNumberParam);
    if (connectionType == kRendezvousConnectionType) return std::vector<std::string>{name, serial, std::string(kBonjourServiceTypeParam)};
    if (connectionType == kSocketConnectionType) return std::vector<std::string>{name, serial};
    if (connectionType == kBluetoothConnectionType) return std::vector<std::string>{name, std::string(kMACAddressParam)};
    return std::nullopt;
}

// Fills the record in a fixed order: the caller's entries, a default device class, then the URI's
// components, which replace entries of the same name. Returns null for an empty spec, or for a URI
// that neither parses nor has a provider.
std::shared_ptr<ADMServiceInfoImp> ADMServiceInfoImp::initWithSpec(const Dictionary& spec,
                                                                   std::shared_ptr<ADMIOProvider> ioProvider) {
    if (spec.empty()) return nullptr;
    auto record = makeEmpty();
    std::lock_guard guard(record->spec_->lock);
    Dictionary& own = record->spec_->dictionary;
    record->ioProvider_ = ioProvider;
    own = spec;
    // Chosen before the URI is parsed, so a service name found only in the URI has no part in it.
    // A spec with service name "Scan" and no class becomes a scanner.
    if (!own.contains(kDeviceClassProp)) {
        const std::string* service = valueIn(own, kServiceNameProp).string();
        own.set(std::string(kDeviceClassProp),
                deviceClassForServiceName(service ? std::optional<std::string>(*service) : std::nullopt));
    }
    const Value* uriValue = own.find(kURIProp);
    // A record without a URI is valid; uri() can try to generate one later.
    if (!uriValue) return record;
    if (!uriValue->isString()) {
        own.erase(kURIProp);  // a URI must be text
        return record;
    }
    // Copied, because merging the components changes the dictionary the text lives in.
    const std::string uri = *uriValue->string();
    ADMServiceURIParser parser(uri);
    const bool parsed = mergeParsedURI(own, parser);
    // Plug-ins are tried only if the caller gave no provider and the URI is not a standard one.
    // The scheme is lower-cased for the lookup.
    if (!ioProvider && !parser.isStandardURI()) {
        if (const auto url = DMURIReference::parse(uri)) record->ioProvider_ = mockIOProviderForScheme(lowercase(url->scheme));
    }
    // Either condition is enough. A URI that does not parse is still accepted when a plug-in
    // serves its scheme; with no such plug-in the result is null.
    if (record->ioProvider_ || parsed) return record;
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "ServiceInfo: service info cannot be created with invalid URI '%@'.", uri);
    return nullptr;
}

std::shared_ptr<ADMServiceInfoImp> ADMServiceInfoImp::initWithURI(std::string_view uri,
                                                                  std::optional<std::string> deviceClass,
                                                                  std::shared_ptr<ADMIOProvider> ioProvider) {
    Dictionary spec{{std::string(kURIProp), uri}};
    if (deviceClass) spec.set(std::string(kDeviceClassProp), *deviceClass);
    // With an empty URI the entry is dropped, so a given device class still makes a record without
    // a URI. With neither, the spec is empty and the result is null.
    if (uri.empty()) spec.erase(kURIProp);
    return initWithSpec(spec, std::move(ioProvider));
}

// Only empty data gives null. Bytes that cannot be unarchived leave an empty record, whereas
// serviceInfoWithData() returns null for them.
std::shared_ptr<ADMServiceInfoImp> ADMServiceInfoImp::initWithData(const platform::Data& data) {
    if (data.empty()) return nullptr;
    auto record = makeEmpty();
    record->deserializeFromData(data);
    return record;
}

void ADMServiceInfoImp::deserializeFromData(const platform::Data& data) {
    auto spec = platform::archive::unarchive(data, nullptr, kMaxArchiveSize);
    if (!spec) return;
    std::lock_guard guard(spec_->lock);
    // Replaces the whole dictionary with the sanitized entries. The URI's components are then laid
    // over them, and a URI that fails to parse does not reject the rest.
    spec_->dictionary = sanitizedSpec(*spec);
    ADMServiceURIParser parser("");
    mergeParsedURI(spec_->dictionary, parser);
}

// No value means that the dictionary is empty or could not be archived; copy() turns that into
// null.
std::optional<platform::Data> ADMServiceInfoImp::dataRepresentation() {
    std::lock_guard guard(spec_->lock);
    if (spec_->dictionary.empty()) return std::nullopt;
    auto data = platform::archive::archive(spec_->dictionary);
    if (!data || data->empty()) return std::nullopt;
    return data;
}

void ADMServiceInfoImp::serializeToData(platform::Data& buffer) {
    // Appends to the buffer and keeps what is already there; with nothing to archive, the buffer
    // is unchanged.
    if (auto data = dataRepresentation()) buffer.insert(buffer.end(), data->begin(), data->end());
}

// Goes through the archive, so the copy has its own dictionary, sanitized and with its URI parsed
// again. Delegate, observers, device and I/O provider are not carried over. An empty record has no
// copy.
std::shared_ptr<ADMServiceInfo> ADMServiceInfoImp::copy() {
    const auto data = dataRepresentation();
    return data ? initWithData(*data) : nullptr;
}

// ---- Spec accessors ----

Dictionary ADMServiceInfoImp::spec() const {
    std::lock_guard guard(spec_->lock);
    return spec_->dictionary;
}

// Returns a copy, since a pointer into the dictionary is only valid under the lock. A value that
// is not text counts as missing.
std::optional<std::string> ADMServiceInfoImp::stringForKey(std::string_view key) const {
    std::lock_guard guard(spec_->lock);
    if (const std::string* value = valueIn(spec_->dictionary, key).string()) return *value;
    return std::nullopt;
}

std::optional<std::string> ADMServiceInfoImp::uri() {
    {
        std::lock_guard guard(spec_->lock);
        if (const std::string* value = valueIn(spec_->dictionary, kURIProp).string()) return *value;
        if (spec_->dictionary.empty()) return std::nullopt;
    }
    // Generated with the lock released, because the generator is handed this record.
    auto generated = ADMServiceURIGenerator().generateURIForServiceInfo(self());
    if (!generated) return std::nullopt;
    std::lock_guard guard(spec_->lock);
    // Another thread may have stored a URI meanwhile. The stored one wins, so both callers get the
    // same text.
    if (const std::string* value = valueIn(spec_->dictionary, kURIProp).string()) return *value;
    spec_->dictionary.set(std::string(kURIProp), *generated);
    return generated;
}

std::optional<std::string> ADMServiceInfoImp::serviceName() const { return stringForKey(kServiceNameProp); }
std::optional<std::string> ADMServiceInfoImp::deviceClass() const { return stringForKey(kDeviceClassProp); }
std::optional<std::string> ADMServiceInfoImp::connectionType() const { return stringForKey(kConnectionTypeProp); }

std::optional<Dictionary> ADMServiceInfoImp::connectionParams() const {
    std::lock_guard guard(spec_->lock);
    if (const Dictionary* params = valueIn(spec_->dictionary, kParamsProp).dictionary()) return *params;
    return std::nullopt;
}

std::optional<std::string> ADMServiceInfoImp::modelName() {
    if (auto name = stringForKey(kModelNameProp)) return name;
    // This fallback may ask the device, so the call can take a while when no model name is stored.
    if (auto info = modelInfo(); info && !info->modelName().empty()) return info->modelName();
    return std::nullopt;
}

std::optional<std::string> ADMServiceInfoImp::vendorName() {
    if (auto name = stringForKey(kVendorNameProp)) return name;
    if (auto info = modelInfo()) return info->vendorName();
    return std::nullopt;
}

std::shared_ptr<ADMCoreModelInfo> ADMServiceInfoImp::modelInfo() {
    {
        std::lock_guard guard(spec_->lock);
        // The flag is kept apart from the pointer because null is a valid result: a failed lookup
        // is remembered and not repeated on each call.
        if (modelInfoMade_) return modelInfo_;
    }
    auto name = stringForKey(kModelNameProp);
    if (!name) {
        // Asked outside the lock: the device may take a while to answer.
        if (auto dev = device()) {
            const auto answer = dev->retrieveParameters(std::vector<std::string>{std::string(kModelNameProp)}, nullptr);
            if (const std::string* model = answer ? valueIn((*answer), kModelNameProp).string() : nullptr) {
                name = *model;
                std::lock_guard guard(spec_->lock);
                spec_->dictionary.set(std::string(kModelNameProp), *model);
            }
        }
    }
    std::shared_ptr<ADMCoreModelInfo> info;
    // Without any model name the manager is still asked, with an empty name.
    if (auto manager = ADMModelInfoManager::sharedManager()) info = manager->modelInfoWithModelName(name.value_or(""));
    std::lock_guard guard(spec_->lock);
    // If another thread stored a result or setModelInfo() was called during the lookup, that value
    // is kept and this one dropped.
    if (!modelInfoMade_) {
        modelInfo_ = std::move(info);
        modelInfoMade_ = true;
    }
    return modelInfo_;
}

// The names of the element's children are the classes. The list is empty if the model information
// is not an ADMModelInfoImp or has no such element.
std::vector<std::string> ADMServiceInfoImp::supportedDeviceClasses() {
    std::vector<std::string> names;
    auto info = std::dynamic_pointer_cast<ADMModelInfoImp>(modelInfo());
    if (!info) return names;
    std::lock_guard guard(spec_->lock);
    const auto element = findElement(info->infoFromTable(std::string(kKPWTableName)), "SupportedDeviceClasses", 0);
    if (!element) return names;
    for (const auto& child : element->allInfos()) {
        if (auto name = child->name()) names.push_back(*name);
    }
    return names;
}

int ADMServiceInfoImp::serviceState() const {
    std::lock_guard guard(spec_->lock);
    return static_cast<int>((flags_ & kStateMask) >> kStateShift);
}

void ADMServiceInfoImp::setServiceState(int state) {
    std::lock_guard guard(spec_->lock);
    // Only the low three bits of state are kept. With flags_ 0x05 and state 2, the result is 0x05
    // | 0x10 = 0x15, from which serviceState() reads back 2 and delegateFlags() 5.
    flags_ = (flags_ & ~kStateMask) | ((static_cast<std::uint32_t>(state) & 0x7u) << kStateShift);
}

unsigned ADMServiceInfoImp::delegateFlags() const {
    std::lock_guard guard(spec_->lock);
    return flags_ & kDelegateMask;
}

bool ADMServiceInfoImp::shouldUpdateDeviceName() const {
    std::lock_guard guard(spec_->lock);
    return valueIn(spec_->dictionary, kDMShouldUpdateDeviceNameProp).toBool(false);
}

void ADMServiceInfoImp::setShouldUpdateDeviceName(bool update) {
    bool changed = false;
    {
        std::lock_guard guard(spec_->lock);
        // Lifts the block that a failed resolution put on the refresh, even when the setting
        // itself does not change.
        refreshLeft_ = false;
        if (valueIn(spec_->dictionary, kDMShouldUpdateDeviceNameProp).toBool(false) != update) {
            spec_->dictionary.set(std::string(kDMShouldUpdateDeviceNameProp), update);
            changed = true;
        }
    }
    // Observers and the update manager are called after the lock is released, since both can call
    // back into the record.
    if (changed) notifyChange(kDMShouldUpdateDeviceNameProp);
    applyRefreshRule();
}

// Tries the stored name, then the device, then the model name. The device's answer is stored
// without a change notice; the model name is only returned, so the next call asks the device
// again.
std::optional<std::string> ADMServiceInfoImp::deviceName() {
    auto name = stringForKey(kDeviceNameProp);
    if (!name) {
        if (auto dev = device()) {
            if ((name = dev->name())) {
                std::lock_guard guard(spec_->lock);
                spec_->dictionary.set(std::string(kDeviceNameProp), *name);
            }
        }
    }
    if (!name) name = modelName();
    // A name stored just now can meet the last condition for the timed refresh, so the rule is
    // checked again.
    applyRefreshRule();
    return name;
}

void ADMServiceInfoImp::setDeviceName(const std::optional<std::string>& name) {
    if (!name) return;
    {
        std::lock_guard guard(spec_->lock);
        const std::string* old = valueIn(spec_->dictionary, kDeviceNameProp).string();
        // An unchanged name sends no notice, so an observer that sets the same name again causes
        // no loop.
        if (old && *old == *name) return;
        spec_->dictionary.set(std::string(kDeviceNameProp), *name);
    }
    notifyChange(kDeviceNameProp);
}

void ADMServiceInfoImp::setModelName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return;
    std::lock_guard guard(spec_->lock);
    spec_->dictionary.set(std::string(kModelNameProp), *name);
    // The cached information belongs to the old name; dropping it makes the next modelInfo() look
    // up the new one.
    modelInfo_.reset();
    modelInfoMade_ = false;
}

void ADMServiceInfoImp::setVendorName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return;
    std::lock_guard guard(spec_->lock);
    spec_->dictionary.set(std::string(kVendorNameProp), *name);
}

// Merges key by key and cannot remove an entry: {a: 1, b: 2} with {b: 3} becomes {a: 1, b: 3}.
void ADMServiceInfoImp::setConnectionParams(const std::optional<Dictionary>& params) {
    if (!params) return;
    std::lock_guard guard(spec_->lock);
    Dictionary merged;
    if (const Dictionary* old = valueIn(spec_->dictionary, kParamsProp).dictionary()) merged = *old;
    for (const auto& [key, value] : *params) merged.set(key, value);
    spec_->dictionary.set(std::string(kParamsProp), std::move(merged));
}

void ADMServiceInfoImp::setModelInfo(std::shared_ptr<ADMCoreModelInfo> info) {
    std::lock_guard guard(spec_->lock);
    modelInfo_ = std::move(info);
    // Null counts as made too, so modelInfo() then returns null without a lookup until
    // setModelName() clears the flag.
    modelInfoMade_ = true;
}

void ADMServiceInfoImp::setIoProvider(std::shared_ptr<ADMIOProvider> provider) {
    std::lock_guard guard(spec_->lock);
    ioProvider_ = std::move(provider);
}

void ADMServiceInfoImp::setResolvedSpec(const Dictionary& spec) {
    bool nameChanged;
    {
        std::lock_guard guard(spec_->lock);
        applyResolvedSpec(spec);
        // The pending flag is taken under the same lock that set it, so one name change gives one
        // notice, sent after the lock is released.
        nameChanged = pendingNameNotice_;
        pendingNameNotice_ = false;
    }
    if (nameChanged) notifyChange(kDeviceNameProp);
}

// Accepts an answer only from the supported vendor, compared without regard to case. Any other
// answer marks the service gone and stores nothing. Values the answer lacks keep their old
// content, because the setters ignore a missing value.
void ADMServiceInfoImp::applyResolvedSpec(const Dictionary& spec) {
    const std::string* vendor = valueIn(spec, kVendorNameProp).string();
    if (!vendor || !equalsIgnoreCase(*vendor, kDMSupportedVendorName)) {
        setServiceState(kStateGone);
        return;
    }
    std::lock_guard guard(spec_->lock);
    const std::string* model = valueIn(spec, kModelNameProp).string();
    setModelName(model ? std::optional<std::string>(*model) : std::nullopt);
    setVendorName(*vendor);
    const Dictionary* params = valueIn(spec, kParamsProp).dictionary();
    setConnectionParams(params ? std::optional<Dictionary>(*params) : std::nullopt);
    // The name notice must not run inside the lock: store here, notify from the caller.
    if (const std::string* name = valueIn(spec, kDeviceNameProp).string()) {
        const std::string* old = valueIn(spec_->dictionary, kDeviceNameProp).string();
        if (!old || *old != *name) {
            spec_->dictionary.set(std::string(kDeviceNameProp), *name);
            // The caller must read and clear this before it releases the lock, then send the
            // notice itself.
            pendingNameNotice_ = true;
        }
    }
    setServiceState(kStatePresent);
}

// Takes the provider that was set, else a plug-in for the scheme in the connection parameters,
// else the default one. The choice is kept, so a later change of the scheme does not alter it.
std::shared_ptr<ADMIOProvider> ADMServiceInfoImp::ioProvider() {
    std::lock_guard guard(spec_->lock);
    if (ioProvider_) return ioProvider_;
    if (const std::string* scheme = stringIn(valueIn(spec_->dictionary, kParamsProp).dictionary(), kURISchemeParam))
        ioProvider_ = mockIOProviderForScheme(*scheme);
    // Given the shared spec_ and not the record, so the provider works on the same dictionary and
    // lock without an ownership cycle.
    if (!ioProvider_) ioProvider_ = std::make_shared<ADMDefaultIOProvider>(spec_);
    return ioProvider_;
}

std::shared_ptr<ADMObjectCache> ADMServiceInfoImp::cache() {
    std::lock_guard guard(spec_->lock);
    // Made on first use and attached to the record under its key; later calls return the same
    // cache.
    if (!cache_) {
        cache_ = ADMObjectCache::objectCache();
        com_qz_kpw_setStrongAssociatedObject(static_cast<const ADMBaseObject&>(*this), cache_, kObjectCacheKey, true);
    }
    return cache_;
}

bool ADMServiceInfoImp::hasStandardURI() {
    const auto u = uri();
    if (!u) return false;
    ADMServiceURIParser parser(*u);
    // The URI must parse first; one that does not parse is never reported as standard.
    return parser.parse() && parser.isStandardURI();
}

std::optional<std::string> ADMServiceInfoImp::universalURIWithScheme(std::string_view scheme) {
    if (scheme.empty()) return std::nullopt;
    {
        std::lock_guard guard(spec_->lock);
        // Connection parameters missing from the spec are first filled in from the stored URI, if
        // it has one. The generator then runs with the lock released.
        if (!spec_->dictionary.contains(kParamsProp)) {
            ADMServiceURIParser parser("");
            mergeParsedURI(spec_->dictionary, parser);
        }
    }
    return ADMServiceURIGenerator().generateUniversalURIForServiceInfo(self(), scheme);
}

// ---- Device object ----

std::shared_ptr<IDMDevice> ADMServiceInfoImp::locateDeviceWithHandler(IDMDeviceHandler* handler) {
    return locateDeviceWithHandler(handler, spec());
}

// Makes a new device on each call and does not store it; device() does the storing. The spec is
// passed in so that a resolver can use its own entries with this record's provider. Null means no
// provider class, an object of another type, or a failed initFromInfo().
std::shared_ptr<IDMDevice> ADMServiceInfoImp::locateDeviceWithHandler(IDMDeviceHandler* handler,
                                                                     const Dictionary& deviceSpec) {
    const auto provider = ioProvider();
    const auto cls = provider ? provider->implementorClassForProtocolWithName(kDMDeviceInterface) : nullptr;
    if (!cls) return nullptr;
    auto device = std::dynamic_pointer_cast<IDMDevice>(cls->make());
    if (!device || !device->initFromInfo(deviceSpec, handler)) return nullptr;
    return device;
}

std::shared_ptr<IDMDevice> ADMServiceInfoImp::device() {
    {
        std::lock_guard guard(deviceLock_);
        if (device_) return device_;
    }
    // Made with no lock held: making it reads the spec under the record lock, which must
    // never be taken inside the device lock.
    auto made = locateDeviceWithHandler(nullptr, spec());
    if (!made) return nullptr;
    bool kept = false;
    {
        std::lock_guard guard(deviceLock_);
        // Two threads may both have made a device. The first one stored is used by both and the
        // other is dropped.
        if (device_) {
            made = device_;
        } else {
            device_ = made;
            kept = true;
        }
    }
    // Set after deviceLock_ is released, because this takes the record lock. Only the thread whose
    // device was kept changes the state.
    if (kept) setServiceState(kStatePresent);
    return made;
}

// May be called with the record lock held, as serviceResolverDidFinish() does: the order is record
// lock, then device lock. Null makes the next device() create a new one.
void ADMServiceInfoImp::setDevice(std::shared_ptr<IDMDevice> device) {
    std::lock_guard guard(deviceLock_);
    device_ = std::move(device);
}

bool ADMServiceInfoImp::isReachable() {
    std::shared_ptr<IDMDevice> held;
    {
        std::lock_guard guard(deviceLock_);
        held = device_;
    }
    if (held) return held->isReachable();
    // With no device held yet, being able to make one counts as reachable; a device already held
    // is asked itself.
    return device() != nullptr;
}

// ---- Equality ----

std::uint64_t ADMServiceInfoImp::hash() {
    // Zero means not computed yet, so a digest of 0 is stored as 1 below.
    if (const auto cached = hash_.load()) return cached;
    std::lock_guard guard(spec_->lock);
    const std::string* u = valueIn(spec_->dictionary, kURIProp).string();
    // Only a stored URI is used; none is generated here. The 0 is not cached, so a URI stored
    // later still gets a proper hash.
    if (!u) return 0;
    // What equality compares: the lower-cased URI and the service name.
    std::string text = lowercase(*u);
    // The separator keeps the two parts distinct: URI "ab" with service "c" would otherwise give
    // the same text as "a" with "bc".
    text.push_back('\0');
    if (const std::string* service = valueIn(spec_->dictionary, kServiceNameProp).string()) text += *service;
    std::uint64_t value = com_qz_kpw_MD5Hash(text);
    if (value == 0) value = 1;
    hash_.store(value);
    return value;
}

bool ADMServiceInfoImp::isEqual(const std::shared_ptr<ADMServiceInfo>& other) {
    return other && dynamic_cast<ADMServiceInfoImp*>(other.get()) && isEqualToServiceInfo(other);
}

// URIs are compared without regard to case, service names exactly. Each must be present in both
// records or missing from both.
bool ADMServiceInfoImp::isEqualToServiceInfo(const std::shared_ptr<ADMServiceInfo>& other) {
    if (other.get() == this) return true;
    if (!other) return false;
    const auto a = uri();
    const auto b = other->uri();
    if (a.has_value() != b.has_value()) return false;
    const auto sa = serviceName();
    const auto sb = other->serviceName();
    if (sa.has_value() != sb.has_value()) return false;
    return (!a || lowercase(*a) == lowercase(*b)) && sa == sb;
}

// Decides whether two records describe one device even if their URIs differ. Model and connection
// type must be known and agree; serial number, IP addresses and MAC address can then rule the
// match out.
bool ADMServiceInfoImp::isEqualToDeviceInfo(const std::shared_ptr<ADMServiceInfo>& other) {
    if (other.get() == this) return true;
    if (!other) return false;
    const auto ma = modelName();
    const auto mb = other->modelName();
    if (!ma || !mb) return false;
    // One name may contain the other, so "LP 200" matches "LP 200 Series".
    if (ma->find(*mb) == std::string::npos && mb->find(*ma) == std::string::npos) return false;
    const auto ta = connectionType();
    const auto tb = other->connectionType();
    if (!ta || !tb || *ta != *tb) return false;
    const Dictionary pa = connectionParams().value_or(Dictionary{});
    const Dictionary pb = other->connectionParams().value_or(Dictionary{});
    const Value* serialA = pa.find(kSerialNumberParam);
    const Value* serialB = pb.find(kSerialNumberParam);
    // Serial numbers count only when both records have one; a missing one does not prevent a
    // match.
    if (serialA && serialB && !(*serialA == *serialB)) return false;
    const Value* ipsA = pa.find(kAllIPAddressesParam);
    const Value* ipsB = pb.find(kAllIPAddressesParam);
    // Stricter than the serial number: if just one record has addresses, the records differ.
    // Otherwise one common entry is enough, so the lists {A, B} and {B, C} match through B.
    if (ipsA || ipsB) {
        bool shared = false;
        if (ipsA && ipsB && ipsA->array() && ipsB->array()) {
            for (const Value& x : *ipsA->array()) {
                for (const Value& y : *ipsB->array()) shared = shared || x == y;
            }
        }
        if (!shared) return false;
    }
    const Value* macA = pa.find(kMACAddressParam);
    const Value* macB = pb.find(kMACAddressParam);
    return !(macA && macB && !(*macA == *macB));
}

// ---- Delegate, scheduling, resolution ----

std::shared_ptr<ADMServiceInfoDelegate> ADMServiceInfoImp::delegate() const {
    std::lock_guard guard(spec_->lock);
    return delegate_.lock();
}

void ADMServiceInfoImp::setDelegate(std::weak_ptr<ADMServiceInfoDelegate> delegate) {
    std::lock_guard guard(spec_->lock);
    delegate_ = delegate;
    // The delegate's abilities are read once here, so later changes in respondsTo() go unnoticed.
    // An expired delegate leaves the old bits, but the code that tests them also needs a live
    // delegate.
    if (auto strong = delegate.lock()) flags_ = (flags_ & ~kDelegateMask) | (strong->respondsTo() & kDelegateMask);
}

void ADMServiceInfoImp::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    std::lock_guard guard(spec_->lock);
    const auto target = loop ? loop : platform::RunLoop::current();
    const auto old = runLoop_.lock();
    // The port belongs to one run loop at a time. On a change it is taken out of each mode of the
    // old loop; on the same loop, the new mode is added to the others.
    if (old != target) {
        if (old) {
            for (const auto& m : modes_) old->removeSource(port_, m);
        }
        modes_.clear();
    }
    runLoop_ = target;
    const std::string m = modeOrDefault(mode);
    modes_.insert(m);
    target->addSource(port_, m);
}

void ADMServiceInfoImp::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    std::lock_guard guard(spec_->lock);
    const auto current = runLoop_.lock();
    const std::string m = modeOrDefault(mode);
    // Ignored unless the port is scheduled in exactly this loop and mode.
    if (!loop || current != loop || !modes_.contains(m)) return;
    current->removeSource(port_, m);
    modes_.erase(m);
    // Forgetting the loop with its last mode lets the next resolution schedule itself on its
    // caller's loop.
    if (modes_.empty()) runLoop_.reset();
}

void ADMServiceInfoImp::resolveWithTimeout(double timeout) {
    resolveServiceWithParameters(defaultResolutionParameters(connectionType().value_or("")), timeout);
}

void ADMServiceInfoImp::resolveServiceWithParameters(const DMParameterKeys& parameters, double timeout) {
    std::lock_guard guard(spec_->lock);
    // One resolution runs at a time; a second request is ignored until the first finishes or is
    // stopped.
    if (resolver_) return;
    // Null stands for the calling thread's own run loop, used when nobody scheduled the record
    // before.
    if (!runLoop_.lock()) scheduleInRunLoop(nullptr, platform::kDefaultRunLoopMode);
    const auto me = self();
    if (flags_ & ADMServiceInfoDelegate::kRespondsToWillResolve) {
        if (auto d = delegate_.lock()) d->serviceInfoWillResolve(me);
    }
    const std::string* type = valueIn(spec_->dictionary, kConnectionTypeProp).string();
    if (!type) return;
    auto resolver = ADMServiceResolver::sharedFactory()->newServiceResolverWithConnectionType(*type);
    if (!resolver) return;
    // Stored before the start, because serviceResolverDidFinish() accepts only the resolver held
    // here.
    resolver_ = resolver;
    resolver->setDelegate(std::static_pointer_cast<ADMServiceResolverDelegate>(me));
    resolver->resolveService(me, timeout, parameters, runLoop_.lock(), modes_);
}

void ADMServiceInfoImp::stop() {
    std::lock_guard guard(spec_->lock);
    if (!resolver_) return;
    // Clearing the delegate first keeps stop() from reporting a finish. The record's own delegate
    // is not told, and state and device stay as they were.
    resolver_->setDelegate({});
    resolver_->stop();
    resolver_.reset();
}

void ADMServiceInfoImp::serviceResolverDidFinish(const std::shared_ptr<ADMServiceResolverProtocol>& resolver) {
    const auto me = self();
    std::shared_ptr<ADMServiceInfoDelegate> delegate;
    std::uint32_t flags = 0;
    bool nameChanged = false;
    bool success = false;
    std::optional<Dictionary> error;
    {
        std::lock_guard guard(spec_->lock);
        // A resolution that was stopped, or one that is not this record's, reports nothing.
        if (!resolver || resolver != resolver_) return;
        // Cleared first, so a new resolution can start from the delegate calls below.
        resolver_.reset();
        resolver->setDelegate({});
        resolver->stop();
        error = resolver->lastError();
        const Dictionary info = resolver->resolvedInfo();
        const std::string* vendor = valueIn(info, kVendorNameProp).string();
        // An answer without an error still fails if its vendor is missing or not supported. The
        // delegate then gets the failure call with no error value.
        success = !error && vendor && equalsIgnoreCase(*vendor, kDMSupportedVendorName);
        if (success) {
            applyResolvedSpec(info);
            setDevice(resolver->resolvedDevice());
            nameChanged = pendingNameNotice_;
            pendingNameNotice_ = false;
            // Lets applyRefreshRule() below register the record again after an earlier failure.
            refreshLeft_ = false;
        } else {
            setServiceState(kStateGone);
            setDevice(nullptr);
        }
        // Flags and delegate are copied under the lock so that the calls below can be made without
        // it.
        flags = flags_;
        delegate = delegate_.lock();
    }
    const std::string uriText = stringForKey(kURIProp).value_or("(null)");
    if (success) {
        if (nameChanged) notifyChange(kDeviceNameProp);
        applyRefreshRule();
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, "ServiceInfo: resolved service info for device '%@' device", uriText);
        if (delegate && (flags & ADMServiceInfoDelegate::kRespondsToDidResolve)) delegate->serviceInfoDidResolve(me);
        return;
    }
    // A service that could not be resolved is no longer asked for its name.
    leaveRefresh();
    if (DMIsLoggingEnabled())
        KPWLog(kKPWLogDebug, "ServiceInfo: cannot resolve service info for device '%@' (error %@)", uriText,
               describe(error));
    if (delegate && (flags & ADMServiceInfoDelegate::kRespondsToDidNotResolve)) delegate->serviceInfo(me, error);
}

// ---- Device-name refresh and change notices ----

void ADMServiceInfoImp::applyRefreshRule() {
    bool wanted;
    {
        std::lock_guard guard(spec_->lock);
        // The refresh needs all three: the setting is on, a device name is stored, and no failed
        // resolution has blocked it.
        wanted = valueIn(spec_->dictionary, kDMShouldUpdateDeviceNameProp).toBool(false) &&
                 valueIn(spec_->dictionary, kDeviceNameProp).isString() && !refreshLeft_;
        // The manager is called only on a change. Updating the flag under the lock keeps two
        // threads from registering the record twice.
        if (wanted == refreshRegistered_) return;
        refreshRegistered_ = wanted;
    }
    // The manager is called with no record lock held: its passes call into the record.
    auto manager = ADMUpdateQueueManager::sharedUpdateManager();
    if (!wanted) {
        manager->removeObject(this, kUpdateClassName);
        return;
    }
    // The callback holds the record weakly, so it does not keep the record alive and does nothing
    // once it is gone.
    std::weak_ptr<ADMServiceInfoImp> weak = self();
    manager->addObject(std::static_pointer_cast<void>(self()), kUpdateClassName, std::string(kUpdateSelector),
                       [weak] {
                           if (auto record = weak.lock()) record->updateDeviceName();
                       },
                       kDMDefaultUpdateTimerInterval);
}

void ADMServiceInfoImp::leaveRefresh() {
    {
        std::lock_guard guard(spec_->lock);
        // Set even when nothing is registered; otherwise the next deviceName() call could register
        // the record again. A successful resolution or setShouldUpdateDeviceName() clears it.
        refreshLeft_ = true;
        if (!refreshRegistered_) return;
        refreshRegistered_ = false;
    }
    ADMUpdateQueueManager::sharedUpdateManager()->removeObject(this, kUpdateClassName);
}

void ADMServiceInfoImp::updateDeviceName() {
    {
        std::lock_guard guard(spec_->lock);
        // A pass may already be under way when the record leaves the refresh, so the flag is
        // checked again here.
        if (!refreshRegistered_) return;  // left meanwhile
    }
    const auto dev = device();
    if (!dev) return;
    const auto name = dev->name();
    // No answer from the device keeps the stored name.
    if (!name) return;
    const auto old = stringForKey(kDeviceNameProp);
    if (old && *old == *name) return;
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "The name of device %@ changed to %@", old.value_or("(null)"), *name);
    setDeviceName(*name);
}

// The returned token is what removeChangeObserver() needs. An empty callback is not stored and
// gives 0.
std::uint64_t ADMServiceInfoImp::addChangeObserver(ChangeCallback callback) {
    if (!callback) return 0;
    std::lock_guard guard(spec_->lock);
    const std::uint64_t token = nextObserver_++;
    observers_.emplace(token, std::move(callback));
    return token;
}

void ADMServiceInfoImp::removeChangeObserver(std::uint64_t token) {
    std::lock_guard guard(spec_->lock);
    observers_.erase(token);
}

void ADMServiceInfoImp::notifyChange(std::string_view key) {
    std::vector<ChangeCallback> callbacks;
    {
        std::lock_guard guard(spec_->lock);
        // The callbacks are copied so they can run without the lock and may add or remove
        // observers. One removed after this point can still be called for the current change.
        for (const auto& [token, callback] : observers_) callbacks.push_back(callback);
    }
    const auto me = self();
    for (const auto& callback : callbacks) callback(me, key);
}
