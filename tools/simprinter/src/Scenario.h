// simprinter::Scenario: the simulated device's starting values, read from an XML property list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace simprinter {

inline constexpr std::string_view kSimprinterErrorDomain = "com.orvane.simprinter";
inline constexpr std::size_t kMaxScenarioSize = 4u << 20;  // bytes of the scenario file
inline constexpr int kMaxTreeDepth = 16;                    // nested containers in one tree
inline constexpr std::size_t kMaxStringLength = 4096;       // bytes of one string value

// One object of the maker's management information base, served over SNMP.
struct MglObject {
    std::string oid;             // dotted, below 1.3.6.1.4.1.32473 (no leading dot)
    std::string name;            // for logs and the action log
    platform::Value value;       // a string or an integer
    bool writable = false;       // SET allowed with the write community
    std::size_t maxLength = 255; // for strings: longest value a SET may store
};

// A timed change: the control command `command` runs `at` seconds after start.
struct Step {
    double at = 0;                      // seconds after the simulator started
    std::vector<std::string> command;   // a control command, as simprinterctl takes it
};

// Contract: a Scenario that parseScenario returns has been checked throughout:
// tree keys are element names, strings are valid XML text of bounded length,
// trees nest at most kMaxTreeDepth deep, MGL identifiers are dotted numbers,
// step commands parse. Nothing unchecked reaches the servers.
struct Scenario {
    platform::Dictionary identity;      // "ModelName", "MakeAndModel", "SerialNumber", "UUID", "DeviceID", ...
    platform::Dictionary trees;         // tree name -> content (a dictionary)
    platform::Dictionary alertCatalog;  // alert identifier -> alert properties, raised by command
    platform::Dictionary panelCatalog;  // panel event name -> default parameters
    std::vector<MglObject> mgl;         // in OID order of the file
    std::vector<Step> steps;            // sorted by `at`
    std::string readCommunity = "public";
    std::string writeCommunity = "private";
    std::size_t printReceiveBuffer = 64 * 1024;  // bytes; small, so a stalled port pushes back soon
};

// Reads a scenario from XML (or binary) property-list bytes. nullopt and an error that
// names the offending key on any malformed or out-of-range content.
[[nodiscard]] std::optional<Scenario> parseScenario(std::string_view bytes, platform::Error* error = nullptr);
[[nodiscard]] std::optional<Scenario> readScenarioFile(const std::string& path, platform::Error* error = nullptr);

// True for a name usable as an element name of our trees: a letter or "_" first,
// then letters, digits, "_", "-" or ".".
bool isTreeKey(std::string_view key);
// True for text that XML 1.0 can carry (valid UTF-8, no C0 controls but tab, LF, CR).
bool isXmlText(std::string_view text);
// Checks a value that may enter a tree: keys, text, depth, no null. path names it in errors.
bool checkTreeValue(const platform::Value& value, const std::string& path, int depth, platform::Error* error);

platform::Error simError(long long code, std::string description);

// The value under key, or a null value (Dictionary's operator[] would insert).
const platform::Value& lookup(const platform::Dictionary& d, std::string_view key);

}  // namespace simprinter
