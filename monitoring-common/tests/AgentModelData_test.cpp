#include <gtest/gtest.h>

#include <set>

#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/PropertyList.h"

using platform::Value;

// The QX90's model data as authored: every event is a class of the event store, its handler
// names are plain names, and the table names it uses exist.
TEST(AgentModelData, EveryQX90EventIsAKnownClassWithPlainHandlers) {
    const std::string source = ORVANE_SOURCE_DIR;
    auto classes = platform::PropertyList::readFile(source + "/data/event-classes/EventClasses.plist");
    auto settings = platform::PropertyList::readFile(source + "/data/agent/ModelSettings.plist");
    auto table = platform::PropertyList::readFile(source + "/data/agent/Event Details.plist");
    ASSERT_TRUE(classes && settings && table);
    std::set<std::string> known;
    for (const Value& c : *(*classes)["EventClasses"].array()) known.insert(c["eventClassID"].stringOr());
    const Value& qx90 = (*settings)["QX90"];
    ASSERT_TRUE(qx90["eventDetails"].array());
    std::size_t n = 0;
    for (const Value& element : *qx90["eventDetails"].array()) {
        const Value record = element.string() ? (*table)[*element.string()] : element;
        ASSERT_TRUE(record.dictionary()) << element.description();
        const std::string id = record["eventID"].stringOr();
        EXPECT_TRUE(known.count(id)) << id;
        EXPECT_NE(eventTypeForEventInfo(*record.dictionary()), 0) << id;
        for (const auto& [slot, name] : *record["pluginPath"].dictionary()) {
            const std::string h = name.stringOr();
            EXPECT_FALSE(h.empty() || h.find_first_of("/.\\ ") != std::string::npos) << id << " " << h;
        }
        ++n;
    }
    EXPECT_EQ(n, known.size());
    ASSERT_TRUE(qx90["supplyColorDetails.color"].array());
}
