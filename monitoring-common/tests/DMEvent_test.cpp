#include "monitoring-common/DMEvent.h"

#include <gtest/gtest.h>

#include <typeinfo>

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

Dictionary info(std::string id, std::string iface, std::string feature, std::string property, Array masks) {
    Dictionary d;
    d.set("eventID", std::move(id));
    d.set("interfaceName", std::move(iface));
    d.set("feature", std::move(feature));
    d.set("property", std::move(property));
    d.set("masks", std::move(masks));
    return d;
}

}  // namespace

TEST(DMEvent, FactoryChoosesTheClass) {
    struct Case {
        const char* id;
        const char* iface;
        const std::type_info& type;
    };
    const std::vector<Case> cases = {
        {"a", "ADMSuppliesStatus", typeid(DMSupplyEvent)},
        {"com.orvane.printer.state.supply.status.verylowonink", "ADMDeviceStatus", typeid(DMSupplyEvent)},
        {"b", "ADMCoversStatus", typeid(DMCoverEvent)},
        {"c", "IDMDeviceEventMonitor", typeid(DMActionEvent)},
        {"d", "ADMAlertsStatus", typeid(DMEvent)},
    };
    for (const auto& c : cases) {
        auto event = DMEventFactory::eventWithInfo(info(c.id, c.iface, "", "", {}));
        ASSERT_TRUE(event) << c.id;
        EXPECT_EQ(typeid(*event), c.type) << c.id;
    }
    EXPECT_EQ(DMEventFactory::eventWithInfo(info("d", "ADMAlertsStatus", "", "", {}))->type(), 0);
    EXPECT_FALSE(DMEventFactory::eventWithInfo(Dictionary{{"interfaceName", "ADMCoversStatus"}}));
    EXPECT_FALSE(DMEvent::initWithEventInfo(Dictionary{{"eventID", 3}}));
}

TEST(DMEvent, MaskTable) {
    struct Case {
        const char* feature;
        const char* property;
        Array masks;
        Array values;
        bool match;
    };
    const std::vector<Case> cases = {
        {"kDMSupplyFeature", "state", {"4"}, {6}, true},  // a bit in common
        {"kDMSupplyFeature", "state", {"4"}, {8}, false},
        {"kDMSupplyFeature", "level", {"4"}, {6}, false},  // other property: equality
        {"kDMCoverFeature", "state", {"4"}, {4}, true},
        {"kDMCoverFeature", "state", {"4"}, {6}, false},
        {"kDMCoverFeature", "state", {4}, {4.0}, true},
        {"x", "y", {"open"}, {"open"}, true},
        {"x", "y", {"open"}, {"Open"}, false},
        {"x", "y", {4}, {"4"}, false},  // a string matches only an equal string mask
        {"x", "y", {}, {1}, false},
        {"x", "y", {"1", "open"}, {0, "open"}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto event = DMEventFactory::eventWithInfo(info("e", "ADMDeviceStatus", c.feature, c.property, c.masks));
        EXPECT_EQ(event->hasMask(c.values), c.match) << "case " << i;
    }
}

TEST(DMEvent, LastValues) {
    auto plain = DMEventFactory::eventWithInfo(info("e", "ADMDeviceStatus", "f", "p", {"on"}));
    EXPECT_TRUE(plain->isEventStatusChangedForIdentifier(std::nullopt, {"on"}));
    EXPECT_FALSE(plain->isEventStatusChangedForIdentifier(std::nullopt, {"off"}));
    plain->setLastValue(Value("on"), std::nullopt);
    EXPECT_EQ(plain->lastValueOfIdentifier(std::string("any")), Value(true));
    plain->setLastValue(std::nullopt, std::string("id"));  // changes nothing
    EXPECT_EQ(plain->lastValueOfIdentifier(std::nullopt), Value(true));
    plain->setLastValue(std::nullopt, std::nullopt);
    EXPECT_TRUE(plain->lastValueOfIdentifier(std::nullopt).isNull());

    auto supply = DMEventFactory::eventWithInfo(info("s", "ADMSuppliesStatus", "kDMSupplyFeature", "state", {"2"}));
    supply->setLastValue(Value(Array{3}), std::string("C"));
    EXPECT_EQ(supply->lastValueOfIdentifier(std::string("C")), Value(true));
    EXPECT_TRUE(supply->lastValueOfIdentifier(std::string("M")).isNull());
    supply->setLastValue(Value(1), std::string("M"));
    EXPECT_EQ(supply->lastValueOfIdentifier(std::string("M")), Value(false));
    EXPECT_EQ(supply->lastValueOfIdentifier(std::string("C")), Value(true));
    EXPECT_TRUE(supply->isEventStatusChangedForIdentifier(std::string("C"), {1}));
    supply->setLastValue(std::nullopt, std::nullopt);
    EXPECT_TRUE(supply->lastValueOfIdentifier(std::string("C")).isNull());

    supply->incrementMonitoringCount();
    supply->decrementMonitoringCount();
    supply->decrementMonitoringCount();
    EXPECT_EQ(supply->monitoringCount(), 0);
    EXPECT_NE(supply->description().find(" Event ID = s\n Type = 1\n"), std::string::npos) << supply->description();
}
