// The decoration table.
#include "MCACfEventDecoration.h"

#include "ACfIdentifiers.h"
#include "device-model/DMConstants.h"

namespace {

struct Row {
    std::string_view classID;
    MCACfEventDecoration decoration;
};

// A title is both the English text and the key it is translated by, so rewording one here also
// needs its entry in the string table changed.
const Row kRows[] = {
    {QzDE_PreviouslyUsedCartridgeInstalledAcknowledge,
     {"Previously Used Genuine Qz Cartridge(s)", kDMSupplyStateUsedAcknowledge, QzDE_PreviouslyUsedCartridgeInstalled}},
    {QzDE_SupplyDepleted, {"Used, Refilled or Counterfeit Cartridge Detected", std::nullopt, std::nullopt}},
    {QzDE_SupplyCounterfeit, {"Used, Refilled or Counterfeit Cartridge Detected", std::nullopt, std::nullopt}},
    {QzDE_EmptyCartridgeInstalledAcknowledge,
     {"Used, Refilled or Counterfeit Cartridge Detected", kDMSupplyStateEmptyAcknowledge, QzDE_EmptyCartridgeInstalled}},
};

}  // namespace

// The row is returned by value but its texts are still string views, so a caller that keeps them
// makes its own strings, as MCACfEvent does.
std::optional<MCACfEventDecoration> MCACfEventDecorationForClass(std::string_view classID) {
    for (const Row& row : kRows)
        if (row.classID == classID) return row.decoration;  // whole identifiers: ".acknowledge" classes share a prefix
    return std::nullopt;
}

// Narrower than the table: the depleted and the two acknowledge classes have rows but answer false
// here, so the manager makes no handler for them.
bool MCACfIsEventOfClass(std::string_view classID) { return classID == QzDE_SupplyCounterfeit; }
