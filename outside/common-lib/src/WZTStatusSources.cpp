// Device and supply status through the umbrella's status interfaces and the state-name table.
#include "common-lib/WZTStatusSources.h"

#include <algorithm>
#include <cctype>

#include "common-lib/WZTConstants.h"
#include "device-model/ADMStatus.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Wraps the status interfaces of a connection in objects that answer questions by state name. The
// factories ask the connection for an interface and give nothing when it has none. WZTStatusNames
// loads a table from names to device numbers or supply texts, and the is() methods compare the
// current state with its lists. A supply's type, name and colour are read once in its constructor,
// while its state is asked for anew on each call.
std::string lowerCase(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative char values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The device's colour names (the configuration's colour keys) to the library's constants.
std::string colorConstant(const std::string& deviceColor) {
    static const std::pair<std::string_view, std::string_view> kColors[] = {
        {"black", kWZTSupplyColorNameBlack}, {"cyan", kWZTSupplyColorNameCyan},
        {"magenta", kWZTSupplyColorNameMagenta}, {"yellow", kWZTSupplyColorNameYellow},
        {"lightcyan", kWZTSupplyColorNameLightCyan}, {"lightmagenta", kWZTSupplyColorNameLightMagenta},
        {"matteblack", kWZTSupplyColorNameMatteBlack}, {"photoblack", kWZTSupplyColorNamePhotoBlack},
        {"lightgray", kWZTSupplyColorNameLightGray}, {"color", kWZTSupplyColorNameCMY},
        {"photo", kWZTSupplyColorNameKCM}, {"gray", kWZTSupplyColorNameGGK},
    };
    // Case is ignored but the whole word must match: "LightCyan" finds "lightcyan", while "light
    // cyan" doesn't.
    const std::string key = lowerCase(deviceColor);
    for (const auto& [name, constant] : kColors)
        if (key == name) return std::string(constant);
    // No colour stays empty, which makes queryInterface refuse the colour protocols; an unlisted
    // colour becomes the undefined constant.
    return deviceColor.empty() ? std::string() : std::string(kWZTSupplyColorNameUndefined);
}

}  // namespace

WZTStatusNames::WZTStatusNames() {
    auto table = platform::PropertyList::readFile(platform::paths::data() + "/common-lib/StatusNames.plist", nullptr,
                                                  1u << 20);
    const platform::Dictionary* d = table ? table->dictionary() : nullptr;
    // Without a readable table the lists stay empty, and is() answers nullopt for any name.
    if (!d) return;
    if (const platform::Value* device = d->find("DeviceStates"); device && device->dictionary())
        for (const auto& [name, list] : *device->dictionary()) {
            // Entries that aren't integers are skipped. A name whose value isn't an array is still
            // added with an empty list, so is() says false for it and not nullopt.
            std::vector<std::int64_t> numbers;
            if (const platform::Array* a = list.array())
                for (const platform::Value& v : *a)
                    if (v.isInteger()) numbers.push_back(v.toInt());
            device_.emplace_back(name, std::move(numbers));
        }
    if (const platform::Value* supply = d->find("SupplyStates"); supply && supply->dictionary())
        for (const auto& [name, list] : *supply->dictionary()) {
            std::vector<std::string> texts;
            if (const platform::Array* a = list.array())
                for (const platform::Value& v : *a)
                    if (v.string()) texts.push_back(*v.string());
            supply_.emplace_back(name, std::move(texts));
        }
    if (const platform::Value* ok = d->find("SupplyOKState"); ok && ok->string()) ok_ = *ok->string();
}

const WZTStatusNames& WZTStatusNames::shared() {
    // Read once per process, so a changed table takes effect at the next start.
    static const WZTStatusNames names;
    return names;
}

// Null means the name is unknown, which is different from a known name with an empty list. The
// pointer goes into the table and stays valid as long as it does.
const std::vector<std::int64_t>* WZTStatusNames::deviceStates(std::string_view name) const {
    for (const auto& [n, states] : device_)
        if (n == name) return &states;
    return nullptr;
}

const std::vector<std::string>* WZTStatusNames::supplyStates(std::string_view name) const {
    for (const auto& [n, states] : supply_)
        if (n == name) return &states;
    return nullptr;
}

// Waits only when the device isn't reachable yet. The outcome isn't returned; callers look at
// isStopped() afterwards.
void WZTDeviceStatusObject::update() {
    if (status_ && !status_->isReachable()) status_->waitForStatus();
}

bool WZTDeviceStatusObject::isStopped() const { return !status_ || !status_->isReachable(); }

// Has three answers: nullopt for a name not in the table, otherwise whether one current state is
// in its list. With the list {3, 5} and current states {1, 5} it is true.
std::optional<bool> WZTDeviceStatusObject::is(std::string_view stateName) const {
    const auto* wanted = WZTStatusNames::shared().deviceStates(stateName);
    if (!wanted) return std::nullopt;
    // Without a status there are no current states, so a known name gives false.
    const std::vector<std::int64_t> current = status_ ? status_->allDeviceStates() : std::vector<std::int64_t>{};
    for (std::int64_t state : current)
        if (std::find(wanted->begin(), wanted->end(), state) != wanted->end()) return true;
    return false;
}

// The status must not be null, since the body and the later methods use it unchecked. The body
// reads status_ because the parameter has been moved from.
WZTSupply::WZTSupply(std::shared_ptr<ADMSuppliesStatus> status, std::string identifier)
    : status_(std::move(status)), identifier_(std::move(identifier)) {
    switch (status_->supplyTypeForIdentifier(identifier_)) {
    case kDMSupplyTypeInk: type_ = std::string(kWZTInkSupplyType); break;
    case kDMSupplyTypePrintHead: type_ = std::string(kWZTPrintheadSypplyType); break;
    default: {
        // Kinds the umbrella has no number for, by the device's own word.
        const std::string kind = lowerCase(status_->valueForFeature(kDMSupplyFeature, "type", identifier_).stringOr());
        // Any other word leaves type_ as it was before the switch.
        if (kind == "toner") type_ = std::string(kWZTTonerSupplyType);
        if (kind == "drum") type_ = std::string(kWZTDrumSupplyType);
        break;
    }
    }
    name_ = status_->valueForFeature(kDMSupplyFeature, "description", identifier_).stringOr();
    localizedColor_ = status_->supplyColorNameForIdentifier(identifier_).value_or(std::string());
    // Needs localizedColor_ from the line above; the device's own word is kept beside the
    // constant.
    color_ = colorConstant(localizedColor_);
}

// Returns this supply when it can answer for the protocol and null when it can't. The colour
// protocols need a colour to be there.
const WZTSupply* WZTSupply::queryInterface(std::string_view protocol) const {
    if (protocol == kWZTSupplyStatusLocalizedColorProtocol) return localizedColor_.empty() ? nullptr : this;
    if (protocol == kWZTSupplyStatusColorProtocol) return color_.empty() ? nullptr : this;
    // What follows the prefix is taken as a state name: the prefix plus "Low" is supported if
    // "Low" is in the supply table. A protocol shorter than the prefix simply doesn't match, as
    // substr stops at the end.
    if (protocol.substr(0, kWZTSupplyStatusProtocolPrefix.size()) == kWZTSupplyStatusProtocolPrefix &&
        WZTStatusNames::shared().supplyStates(protocol.substr(kWZTSupplyStatusProtocolPrefix.size())))
        return this;
    return nullptr;
}

std::optional<std::string> WZTSupply::state() const { return status_->supplyStateForIdentifier(identifier_); }

bool WZTSupply::isStopped() const { return !status_->isReachable(); }

// A supply without a state gives nullopt, so "not known" isn't mistaken for "not OK".
std::optional<bool> WZTSupply::isOK() const {
    const auto s = state();
    if (!s) return std::nullopt;
    return *s == WZTStatusNames::shared().supplyOKState();
}

std::optional<bool> WZTSupply::is(std::string_view stateName) const {
    const auto* wanted = WZTStatusNames::shared().supplyStates(stateName);
    if (!wanted) return std::nullopt;
    const auto s = state();
    // Unlike isOK(), a missing state gives false here; nullopt is kept for unknown names.
    return s && std::find(wanted->begin(), wanted->end(), *s) != wanted->end();
}

// Doesn't wait for the device, so the returned object may still be stopped until update() is
// called.
std::shared_ptr<WZTDeviceStatusObject> WZTDeviceStatusFactory::deviceStatusWithPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection) {
    if (!connection) return nullptr;
    auto status = std::dynamic_pointer_cast<ADMDeviceStatus>(connection->statusInterfaceForProtocol("ADMDeviceStatus"));
    if (!status) return nullptr;
    return std::make_shared<WZTDeviceStatusObject>(std::move(status));
}

std::optional<std::vector<std::shared_ptr<WZTSupply>>> WZTSuppliesStatusFactory::suppliesWithPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection) {
    if (!connection) return std::nullopt;
    auto status = std::dynamic_pointer_cast<ADMSuppliesStatus>(connection->statusInterfaceForProtocol("ADMSuppliesStatus"));
    if (!status) return std::nullopt;
    // Waits here because the identifiers are read just below. A failed wait gives nullopt, while a
    // device that reports no supplies gives an empty list.
    if (!status->isReachable() && !status->waitForStatus()) return std::nullopt;
    std::vector<std::shared_ptr<WZTSupply>> supplies;
    // The supplies share one status object, so they become stopped together when it is no longer
    // reachable.
    for (const std::string& id : status->suppliesIdentifiers()) supplies.push_back(std::make_shared<WZTSupply>(status, id));
    return supplies;
}
