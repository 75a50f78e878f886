// dm-modelinfo MODEL: prints what Core's model information answers for a model
// name, as JSON: identity, functional interfaces with their services and
// preferred services per connection type, protocols with features, and IO
// channels with their defaults applied.
#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include "core/modelinfo/ADMCommunicationInfo.h"
#include "core/modelinfo/ADMFunctionalInfo.h"
#include "core/modelinfo/ADMInfoSQLManager.h"
#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/modelinfo/ADMProtocolInfo.h"
#include "core/modelinfo/ADMTransportInfo.h"
#include "core/modelinfo/DMModelInfoConstants.h"
#include "core/plugins/ADMLibXMLParserImp.h"
#include "platform/foundation/Format.h"

using platform::Value;

namespace {

// The connection types asked for under each interface; those without services do not appear in the
// output.
const char* const kConnectionTypes[] = {"USB", "Rendezvous", "IP", "Bluetooth"};

// Minimal JSON writer with two-space indentation; keys keep insertion order.
class Json {
public:
    // Grows with each call and is complete JSON only when every open() has had its close().
    std::string text;

    // The bracket is itself an element of the surrounding container, so separate() has to run
    // before the depth changes. After that the new container starts out empty.
    void open(char bracket) {
        separate();
        text += bracket;
        ++depth_;
        first_ = true;
    }
    // If first_ is still true nothing was written inside, and the brackets stay together as {} or
    // []. Clearing it afterwards records that the surrounding container now has an element, which
    // is why one flag is enough for all levels.
    void close(char bracket) {
        --depth_;
        if (!first_) newline();
        text += bracket;
        first_ = false;
    }
    // Must be followed by exactly one value or open(), which then continues on the same line.
    void key(const std::string& name) {
        separate();
        text += quote(name) + ": ";
        afterKey_ = true;
    }
    void string(const std::string& s) { scalar(quote(s)); }
    void optional(const std::optional<std::string>& s) { scalar(s ? quote(*s) : "null"); }
    void number(long long n) { scalar(std::to_string(n)); }
    // Writes a value of any kind, calling itself for the items of dictionaries and arrays.
    // Whatever is not a string, container or number becomes null.
    void value(const Value& v) {
        if (const auto* s = v.string()) return string(*s);
        if (const auto* d = v.dictionary()) {
            open('{');
            for (const auto& [k, item] : *d) {
                key(k);
                value(item);
            }
            return close('}');
        }
        if (const auto* a = v.array()) {
            open('[');
            for (const auto& item : *a) value(item);
            return close(']');
        }
        // Integers are tested before other numbers because %g keeps six significant digits and
        // would turn 1234567 into 1.23457e+06.
        if (v.isInteger()) return number(v.toInt());
        if (v.isNumber()) return scalar(platform::formatC("%g", v.toDouble()));
        scalar("null");
    }
    // JSON text must be UTF-8: bytes of a string that is not are written as the
    // Latin-1 characters they would be, so the output stays valid.
    static std::string quote(const std::string& s) {
        const bool utf8 = platform::isValidUtf8(s);
        std::string out = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || (c >= 0x80 && !utf8)) {
                out += platform::formatC("\\u%04x", c);
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

private:
    // Adds the text as it is, so callers pass finished JSON: quoted strings go through quote()
    // first.
    void scalar(const std::string& s) {
        separate();
        text += s;
    }
    // Runs before every element and decides what stands in front of it. After a key there is
    // nothing to add, and the outermost value also starts directly. Otherwise a comma follows an
    // earlier element and a new indented line begins. In {"a": 1, "b": 2} the key "a" gets only
    // the new line, 1 gets nothing, and "b" gets comma and line.
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (depth_ == 0) return;
        if (!first_) text += ",";
        newline();
        first_ = false;
    }
    void newline() { text += "\n" + std::string(static_cast<std::size_t>(depth_) * 2, ' '); }

    // The number of open brackets, which sets the indentation at two spaces each.
    int depth_ = 0;
    // True while the current container has no element yet.
    bool first_ = true;
    // True between a key and its value.
    bool afterKey_ = false;
};

// A protocol without features still gets both objects, left empty. Under properties only the
// features that have some are named, so a feature missing there can still appear under features.
void writeProtocol(Json& json, ADMProtocolInfo& protocol) {
    json.open('{');
    json.key("implementorClass");
    json.optional(protocol.implementorClassName());
    json.key("features");
    auto features = protocol.supportedFeatures();
    json.value(features ? Value(*features) : Value(platform::Dictionary{}));
    json.key("properties");
    json.open('{');
    if (features) {
        for (const auto& [feature, unused] : *features) {
            if (auto properties = protocol.supportedPropertiesForFeature(feature)) {
                json.key(feature);
                json.value(Value(*properties));
            }
        }
    }
    json.close('}');
    json.close('}');
}

// Names for which the service has no protocol information are left out here, though
// writeConnection() still lists them among the preferred services.
void writeService(Json& json, ADMCommunicationInfo& service) {
    json.open('{');
    json.key("name");
    json.optional(service.serviceName());
    json.key("className");
    json.optional(service.implementorClassName());
    json.key("protocols");
    json.open('{');
    for (const std::string& name : service.protocolNames()) {
        if (auto protocol = service.protocolInfoNamed(name)) {
            json.key(name);
            writeProtocol(json, *protocol);
        }
    }
    json.close('}');
    json.close('}');
}

// Writes the services and gathers their protocol names in the same pass, since the preferred
// services are looked up per protocol afterwards.
void writeConnection(Json& json, ADMFunctionalInfo& info) {
    json.open('{');
    json.key("services");
    json.open('[');
    // The vector keeps the order of first appearance and the set filters repeats: services with A,
    // B and B, C give A, B, C.
    std::vector<std::string> protocols;
    std::set<std::string> seen;
    for (const auto& service : info.communicationInfoList()) {
        writeService(json, *service);
        for (const std::string& protocol : service->protocolNames())
            if (seen.insert(protocol).second) protocols.push_back(protocol);
    }
    json.close(']');
    json.key("preferredServices");
    json.open('{');
    for (const std::string& protocol : protocols) {
        json.key(protocol);
        json.open('[');
        for (const auto& service : info.prefferedCommunicationInfosForProtocolName(protocol))
            json.optional(service->serviceName());
        json.close(']');
    }
    json.close('}');
    json.close('}');
}

// Reads the entry through ADMTransportInfo's static functions rather than directly, so the output
// shows the values Core itself would get. Every key is written for every entry; optional texts
// that are absent appear as null.
void writeChannelEntry(Json& json, const ADMInfo& entry) {
    json.open('{');
    json.key("class");
    json.number(ADMTransportInfo::usbClass(entry));
    json.key("subclass");
    json.number(ADMTransportInfo::usbSubclass(entry));
    json.key("protocol");
    json.number(ADMTransportInfo::usbProtocol(entry));
    json.key("alternate");
    json.number(ADMTransportInfo::usbAlternate(entry));
    json.key("port");
    json.number(ADMTransportInfo::port(entry));
    json.key("portOverride");
    json.string(ADMTransportInfo::portOverride(entry));
    json.key("verifiable");
    json.string(ADMTransportInfo::verifiable(entry));
    json.key("ignored");
    json.string(ADMTransportInfo::ignored(entry));
    json.key("protocolName");
    json.optional(ADMTransportInfo::protocol(entry));
    json.key("channel");
    json.optional(ADMTransportInfo::channel(entry));
    json.key("ianaService");
    json.optional(ADMTransportInfo::ianaService(entry));
    json.key("dnssdService");
    json.optional(ADMTransportInfo::dnssdService(entry));
    json.key("profile");
    json.number(ADMTransportInfo::profileUUID(entry));
    json.close('}');
}

}  // namespace

// Exits with 2 for a bad argument and 1 when the database cannot be read. The JSON is collected in
// memory and printed at the very end, so these failures leave standard output empty.
int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: dm-modelinfo MODEL\n";
        return 2;
    }
    // Refused here because quote() would otherwise write the bytes as Latin-1 characters and the
    // output would show a different name from the one given.
    if (!platform::isValidUtf8(argv[1])) {
        std::cerr << "dm-modelinfo: the model name is not valid UTF-8\n";
        return 2;
    }
    ADMLibXMLParserImp::registerClasses();
    auto manager = ADMModelInfoManager::sharedManager();
    // A damaged file still makes a manager; it then answers nothing for any model.
    if (!manager || !manager->supportedNamesInTable(std::string(kKPWTableName))) {
        std::cerr << "dm-modelinfo: Core's model database core.dmi cannot be read from "
                  << ADMInfoSQLManager::coreResourceFolder()
                  << " (the installation or build tree this program runs from, or $ORVANE_PREFIX)\n";
        return 1;
    }
    auto info = manager->modelInfoWithModelName(argv[1]);
    Json json;
    json.open('{');
    json.key("model");
    json.string(info->modelName());
    json.key("normalizedName");
    json.string(ADMModelInfoImp::normalizeModelName(info->modelName()));
    json.key("identity");
    json.open('{');
    // Absent values stay in the list as empty optionals, so the identity object has the same keys
    // for every model and shows null where nothing is known.
    const std::pair<const char*, std::optional<std::string>> identity[] = {
        {"vendorName", info->vendorName()},         {"familyName", info->familyName()},
        {"pathToIcon", info->pathToIcon()},         {"utilityName", info->utilityName()},
        {"utilitySignature", info->utilitySignature()}, {"modelCodeName", info->modelCodeName()},
        {"modelId", info->modelId()},
    };
    for (const auto& [key, value] : identity) {
        json.key(key);
        json.optional(value);
    }
    json.close('}');

    std::vector<std::string> deviceClasses;
    // A missing table or a missing SupportedDeviceClasses entry leaves the list empty. The output
    // then has an empty array here and an empty interfaces object, since the same list drives the
    // loop below.
    auto root = info->infoFromTable(std::string(kKPWTableName));
    if (auto supported = root ? root->infoNamed("SupportedDeviceClasses") : nullptr)
        for (const auto& child : supported->allInfos())
            if (auto name = child->name()) deviceClasses.push_back(*name);
    json.key("supportedDeviceClasses");
    json.open('[');
    for (const auto& name : deviceClasses) json.string(name);
    json.close(']');

    json.key("interfaces");
    json.open('{');
    for (const auto& deviceClass : deviceClasses) {
        json.key(deviceClass);
        json.open('{');
        // No answer is treated as an empty list. value_or returns the vector by value, and the
        // loop keeps that temporary alive while it runs.
        for (const auto& interface : info->availableFunctionalInterfacesForServiceName(deviceClass).value_or(
                 std::vector<std::string>{})) {
            json.key(interface);
            json.open('{');
            json.key("availableProtocols");
            json.open('[');
            for (const auto& name : info->availableProtocolsForFunctionalInterface(interface).value_or(
                     std::vector<std::string>{}))
                json.string(name);
            json.close(']');
            json.key("connections");
            json.open('{');
            for (const char* type : kConnectionTypes) {
                // The interface is looked up by its name qualified with the device class, joined
                // by a dot.
                auto functional = info->functionalInfo(deviceClass + "." + interface, type);
                // This test has to come before json.key(), because a key without a value would
                // make the output invalid.
                if (!functional || functional->communicationInfoList().empty()) continue;
                json.key(type);
                writeConnection(json, *functional);
            }
            json.close('}');
            json.close('}');
        }
        json.close('}');
    }
    json.close('}');

    json.key("transport");
    json.open('{');
    // A model without transport information still gets the key, with an empty object.
    if (auto transport = info->transportInfo()) {
        json.key("dot4Locations");
        json.open('[');
        for (const auto& location : transport->dot4Locations()) json.value(location->value());
        json.close(']');
        json.key("channels");
        json.open('{');
        for (const auto& channel : transport->availableIOChannelNames()) {
            json.key(channel);
            json.open('[');
            // A channel may have several entries, so each channel name leads to an array.
            for (const auto& entry : transport->ioChannelInfos(channel)) writeChannelEntry(json, *entry);
            json.close(']');
        }
        json.close('}');
    }
    json.close('}');
    json.close('}');
    std::cout << json.text << "\n";
    return 0;
}
