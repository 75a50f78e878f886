// The device and supplies state updaters: the configured walk over the states that hold.
#include "WZTMonitorOperation.h"

#include <algorithm>
#include <utility>

#include "WZTUniversalTexts.h"
#include "common-lib/WZTConstants.h"

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Turns a supply's type into the name of its section in the supplies configuration. A type without
// a row here isn't an error: evaluateSupplies() then uses the section "Default".
constexpr Pair kSupplyTypeKeys[] = {
    {kWZTTonerSupplyType, "Toner"},           {kWZTDrumSupplyType, "imageDrum"},
    {kWZTInkSupplyType, "Ink"},               {kWZTPrintheadSypplyType, "Printhead"},
    {kWZTStapleCartridgeSupplyType, "Stapler"}, {kWZTFuserKitSupplyType, "FuserKit"},
};

// Turns a supply's colour into the name of the alert entry looked up under a matching state. Some
// names differ from the constant, such as "Color" for CMY, so they must agree with the
// configuration. A colour without a row gets its status line but no alert.
constexpr Pair kColorKeys[] = {
    {kWZTSupplyColorNameBlack, "Black"},
    {kWZTSupplyColorNameCyan, "Cyan"},
    {kWZTSupplyColorNameMagenta, "Magenta"},
    {kWZTSupplyColorNameYellow, "Yellow"},
    {kWZTSupplyColorNameLightCyan, "LightCyan"},
    {kWZTSupplyColorNameLightMagenta, "LightMagenta"},
    {kWZTSupplyColorNameMatteBlack, "MatteBlack"},
    {kWZTSupplyColorNamePhotoBlack, "PhotoBlack"},
    {kWZTSupplyColorNameLightGray, "LightGray"},
    {kWZTSupplyColorNameCyanMagenta, "CyanMagenta"},
    {kWZTSupplyColorNameBlackYellow, "BlackYellow"},
    {kWZTSupplyColorNameMagentaYellow, "MagentaYellow"},
    {kWZTSupplyColorNameMatteBlackCyan, "MatteBlackCyan"},
    {kWZTSupplyColorNameLightMagentaLightCyan, "LightMagentaLightCyan"},
    {kWZTSupplyColorNamePhotoBlackLightGray, "PhotoBlackLightGray"},
    {kWZTSupplyColorNameCMY, "Color"},
    {kWZTSupplyColorNameKCM, "Photo"},
    {kWZTSupplyColorNameGGK, "Gray"},
    {kWZTSupplyColorNameUndefined, "Undefined"},
    {kWZTSupplyColorNameRight, "Right"},
    {kWZTSupplyColorNameLeft, "Left"},
    {kWZTSupplyColorNameFuserKit, "FuserKit"},
};

struct Code {
    std::string_view color, type, code;
};
// Both colour and type must match: black toner is "00", black drum "04". Other pairs, black ink
// for one, have no code.
constexpr Code kConsumableCodes[] = {
    {kWZTSupplyColorNameBlack, kWZTTonerSupplyType, "00"},   {kWZTSupplyColorNameCyan, kWZTTonerSupplyType, "01"},
    {kWZTSupplyColorNameMagenta, kWZTTonerSupplyType, "02"}, {kWZTSupplyColorNameYellow, kWZTTonerSupplyType, "03"},
    {kWZTSupplyColorNameBlack, kWZTDrumSupplyType, "04"},    {kWZTSupplyColorNameCyan, kWZTDrumSupplyType, "05"},
    {kWZTSupplyColorNameMagenta, kWZTDrumSupplyType, "06"},  {kWZTSupplyColorNameYellow, kWZTDrumSupplyType, "07"},
};

// Returns an owned copy, or nullopt for an unknown key, so that each caller picks its own
// fallback. The first matching row wins.
std::optional<std::string> lookUp(const auto& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return std::string(v);
    return std::nullopt;
}

// The dictionary is kept in a local because the pointer from find() leads into it and must not
// outlive it. An absent property reads as an empty string; where absence matters, hasProperty() is
// used.
std::string property(const WZTInfo& info, std::string_view name) {
    const platform::Dictionary props = info.properties();
    const platform::Value* v = props.find(name);
    return v ? v->stringOr() : std::string();
}

// Only presence counts. A property such as "needsFinish" works as a switch whatever its value,
// even if that value says no.
bool hasProperty(const WZTInfo& info, std::string_view name) { return info.properties().contains(name); }

}  // namespace

WZTMonitorOperation::WZTMonitorOperation(std::shared_ptr<WZTTransport> printerConnection,
                                         std::shared_ptr<platform::Bundle> bundle)
    : printerConnection_(std::move(printerConnection)), bundle_(std::move(bundle)) {}

// Title and explanation go into two parallel lists, so entry i of one belongs to entry i of the
// other. Add to them only in pairs.
void WZTMonitorOperation::addAlert(std::string title, std::string explanation) {
    alerts_.push_back(std::move(title));
    alertsExplanations_.push_back(std::move(explanation));
}

// Hands out a copy of the shared pointer made under the lock. A caller can go on using its
// transport even if setPrinterConnection() swaps in another one meanwhile.
std::shared_ptr<WZTTransport> WZTMonitorOperation::printerConnection() const {
    std::lock_guard guard(connectionLock_);
    return printerConnection_;
}

void WZTMonitorOperation::setPrinterConnection(std::shared_ptr<WZTTransport> connection) {
    std::lock_guard guard(connectionLock_);
    printerConnection_ = std::move(connection);
}

std::string WZTMonitorOperation::localized(std::string_view key) const { return WZTUniversalLocalized(bundle_, key); }

// --- device states

WZTDeviceStateUpdater::WZTDeviceStateUpdater(std::shared_ptr<WZTTransport> printerConnection,
                                             const std::shared_ptr<WZTInfo>& config,
                                             std::shared_ptr<platform::Bundle> bundle)
    : WZTMonitorOperation(std::move(printerConnection), std::move(bundle)) {
    // Without a configuration or its "DeviceStates" section the list stays empty; the walk then
    // finds nothing and main() reports the unknown state.
    if (config)
        if (auto states = config->infoNamed("DeviceStates")) stateInfos_ = states->allInfos();
}

std::shared_ptr<WZTDeviceStatusObject> WZTDeviceStateUpdater::deviceStatus() {
    return WZTDeviceStatusFactory::deviceStatusWithPrinterConnection(printerConnection());
}

// Always leaves at least one line. A cancelled run may have collected part of the states, so its
// lines are replaced by the unknown text just like an empty result.
void WZTDeviceStateUpdater::main() {
    isCartridgesUnknown_ = false;
    deviceStateStrings_.clear();
    evaluateDeviceStates();
    if (!isCancelled() && !deviceStateStrings_.empty()) return;
    deviceStateStrings_ = {localized("DeviceStatusUnknown")};
}

// A name without a row in the table does nothing. A new action needs a method and a row here
// before the configuration can use it.
void WZTDeviceStateUpdater::performAction(const std::string& name) {
    // Only the updater's own actions may be named; a name from the configuration is never
    // looked up anywhere else.
    using Action = void (WZTDeviceStateUpdater::*)();
    static const std::pair<std::string_view, Action> kActions[] = {
        {"setCartridgesStateToUnknown", &WZTDeviceStateUpdater::setCartridgesStateToUnknown},
    };
    for (const auto& [actionName, action] : kActions)
        if (actionName == name) (this->*action)();
}

// Asks the status about each configured state in turn and collects the lines of those that hold.
// The order of the configuration matters, since a state with "needsFinish" ends the walk and hides
// those after it. If the status stops on a state that doesn't hold, the walk ends too, but the
// lines found so far are kept, unlike in evaluateSupplies().
void WZTDeviceStateUpdater::evaluateDeviceStates() {
    if (isCancelled()) return;
    const auto status = deviceStatus();
    if (!status || isCancelled()) return;
    // The status is refreshed once, before the first question, so the whole walk judges the same
    // update.
    status->update();
    for (const auto& state : stateInfos_) {
        if (isCancelled()) return;
        // A name the status does not answer counts as a state that does not hold.
        const bool holds = status->is(state->name()).value_or(false);
        if (holds) {
            deviceStateStrings_.push_back(localized(property(*state, "localizedKey")));
            std::string title = localized(property(*state, "alertTitle"));
            std::string message = localized(property(*state, "alertMessage"));
            // An alert needs both texts; with one of them empty only the status line is shown.
            if (!title.empty() && !message.empty()) addAlert(std::move(title), std::move(message));
            if (hasProperty(*state, "action")) performAction(property(*state, "action"));
            if (hasProperty(*state, "needsFinish")) break;
        } else if (status->isStopped()) {
            break;
        }
    }
    // Several states may share one text. Repeats are dropped and the first place is kept, so A, B,
    // A becomes A, B.
    std::vector<std::string> unique;
    for (auto& line : deviceStateStrings_)
        if (std::find(unique.begin(), unique.end(), line) == unique.end()) unique.push_back(std::move(line));
    deviceStateStrings_.swap(unique);
}

// --- supplies

WZTSuppliesStateUpdater::WZTSuppliesStateUpdater(std::shared_ptr<WZTTransport> printerConnection,
                                                 const std::shared_ptr<WZTInfo>& config,
                                                 std::shared_ptr<platform::Bundle> bundle)
    : WZTMonitorOperation(std::move(printerConnection), std::move(bundle)),
      suppliesConfig_(config ? config->infoNamed("SuppliesStates") : nullptr) {}

std::optional<std::string> WZTSuppliesStateUpdater::getXMLSupplyTypeKeyForSupplyType(std::string_view type) {
    return lookUp(kSupplyTypeKeys, type);
}

std::optional<std::string> WZTSuppliesStateUpdater::getXMLColorKeyFromSupplyColor(std::string_view color) {
    return lookUp(kColorKeys, color);
}

// Needs the colour interface and a non-empty colour and type. nullopt means that the supply has no
// code, which the caller turns into an empty string.
std::optional<std::string> WZTSuppliesStateUpdater::consumableCodeForSupply(const WZTSupply& supply) {
    const WZTSupply* colored = supply.queryInterface(kWZTSupplyStatusColorProtocol);
    if (!colored || colored->color().empty() || supply.type().empty()) return std::nullopt;
    for (const Code& c : kConsumableCodes)
        if (c.color == colored->color() && c.type == supply.type()) return std::string(c.code);
    return std::nullopt;
}

// Printheads get their own list; everything else, drums and fuser kits included, goes to the
// cartridges. Empty lines are dropped because main() takes two empty lists as "nothing known".
void WZTSuppliesStateUpdater::addString(const std::string& line, std::string_view supplyType) {
    if (line.empty()) return;
    if (supplyType == kWZTPrintheadSypplyType)
        printheadsStateStrings_.push_back(line);
    else
        cartridgesStateStrings_.push_back(line);
}

std::optional<std::vector<std::shared_ptr<WZTSupply>>> WZTSuppliesStateUpdater::supplies() {
    return WZTSuppliesStatusFactory::suppliesWithPrinterConnection(printerConnection());
}

// When the run is cancelled or both lists are empty, the unknown text goes into the cartridge list
// alone, so it appears once and not under each heading.
void WZTSuppliesStateUpdater::main() {
    cartridgesStateStrings_.clear();
    printheadsStateStrings_.clear();
    evaluateSupplies();
    if (!isCancelled() && (!cartridgesStateStrings_.empty() || !printheadsStateStrings_.empty())) return;
    printheadsStateStrings_.clear();
    cartridgesStateStrings_ = {localized("DeviceStatusUnknown")};
}

// Each supply is matched against the configured states for its type. One that matches none is
// judged by isOK() instead, and notFine counts those that are not OK and have no state to explain
// it. At the end that count and the two lists decide between the collected lines, the default text
// and the unknown state.
void WZTSuppliesStateUpdater::evaluateSupplies() {
    if (isCancelled()) return;
    const auto list = supplies();
    // No list at all differs from an empty one, yet both end as unknown: this returns at once,
    // while an empty list passes through to the comparison at the end.
    if (!list || isCancelled()) return;
    std::size_t notFine = 0;
    bool stopped = false;
    for (const auto& supply : *list) {
        // A stopped supply makes the whole picture unreliable, so the lines of the supplies before
        // it are dropped as well and main() falls back to the unknown text.
        if (isCancelled() || supply->isStopped()) {
            cartridgesStateStrings_.clear();
            printheadsStateStrings_.clear();
            return;
        }
        const std::string& type = supply->type();
        const std::string key = getXMLSupplyTypeKeyForSupplyType(type).value_or("Default");
        // Kept optional because two things are read from it: the colour text for a printhead's
        // line, and whether the interface exists at all, which decides if an unexplained fault
        // gets a line further down.
        const WZTSupply* colorInterface = supply->queryInterface(kWZTSupplyStatusLocalizedColorProtocol);
        const std::optional<std::string> localizedColor =
            colorInterface ? std::optional<std::string>(colorInterface->localizedColor()) : std::nullopt;
        const auto kind = suppliesConfig_ ? suppliesConfig_->infoNamed(key) : nullptr;
        bool matched = false;
        for (const auto& state : kind ? kind->allInfos() : WZTInfoList{}) {
            if (isCancelled()) return;
            const std::string name = state->name();
            // A supply is asked only about states it has an interface for; the others are passed
            // over and count as no match.
            if (!supply->queryInterface(std::string(kWZTSupplyStatusProtocolPrefix) + name)) continue;
            const bool holds = supply->is(name).value_or(false);
            // Checked after the question, so that an answer given while the supply was stopping
            // isn't used. The flag also ends the outer loop and has all lines cleared.
            if (supply->isStopped()) {
                stopped = true;
                break;
            }
            if (!holds) continue;
            const std::string text = localized(property(*state, "localizedKey"));
            std::string line;
            // Without a name the text stands alone. A printhead is told apart by its colour, the
            // others by their name. With the consumable code property, the code is first put into
            // the text: a black drum gets "04", then its name is joined on.
            if (supply->localizedName().empty()) {
                line = text;
            } else if (type == kWZTPrintheadSypplyType) {
                line = WZTUniversalJoinDash(text, localizedColor.value_or(std::string()));
            } else if (hasProperty(*state, "useConsumableCodeInFormattedStatus")) {
                const std::string code = consumableCodeForSupply(*supply).value_or(std::string());
                line = WZTUniversalJoinDash(WZTUniversalFormatFirstToken(text, code), supply->localizedName());
            } else {
                line = WZTUniversalJoinDash(text, supply->localizedName());
            }
            addString(line, type);
            const WZTSupply* colored = supply->queryInterface(kWZTSupplyStatusColorProtocol);
            const auto colorKey = colored ? getXMLColorKeyFromSupplyColor(colored->color()) : std::nullopt;
            // The alert hangs on state and colour together, so one state can have different alerts
            // for cyan and black. Without an entry for the colour there is none.
            if (const auto alert = colorKey ? state->infoNamed(*colorKey) : nullptr) {
                std::string title = localized(property(*alert, "alertTitle"));
                std::string message = localized(property(*alert, "alertMessage"));
                if (!title.empty() && !message.empty()) addAlert(std::move(title), std::move(message));
            }
            // Set even if the line was empty and dropped: the state is known, so isOK() isn't
            // asked. Without "needsFinish" the walk goes on and one supply may add several lines.
            matched = true;
            if (hasProperty(*state, "needsFinish")) break;
        }
        if (stopped) break;
        if (matched) continue;
        // Three outcomes: OK adds nothing, not OK is counted, and no answer does neither, so such
        // a supply can't push the result towards unknown.
        if (const auto ok = supply->isOK()) {
            if (*ok) continue;
            ++notFine;
            if (localizedColor) addString(WZTUniversalJoinDash(localized("DeviceStatusUnknown"), supply->localizedName()), type);
        }
    }
    // If no supply could be explained, one unknown line replaces them all: with four supplies,
    // four unexplained give 4 == 4 and clear the lists, while three leave their lines standing. An
    // empty list gives 0 == 0 and ends the same way.
    if (stopped || notFine == list->size()) {
        cartridgesStateStrings_.clear();
        printheadsStateStrings_.clear();
    } else if (notFine == 0 && cartridgesStateStrings_.empty() && printheadsStateStrings_.empty()) {
        // Reached when nothing matched with a line and no supply was reported as not OK. The value
        // of "DefaultState" is the key of the text, and the ink type is passed only to steer the
        // line into the cartridge list.
        const auto defaultState = suppliesConfig_ ? suppliesConfig_->infoNamed("DefaultState") : nullptr;
        addString(localized(defaultState ? defaultState->stringValue().value_or(std::string()) : std::string()),
                  kWZTInkSupplyType);
    }
}
