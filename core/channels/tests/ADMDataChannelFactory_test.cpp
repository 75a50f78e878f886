/*
 * Checks how the channel factory chooses names to discover and when it agrees to make a channel.
 * The discovery test replaces the rebuild step with a counter, so it sees which name changes reach
 * that step. The creation test uses a socket-pair record and expects a closed channel, or null
 * when an input is unusable.
 */
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "core/channels/ADMDataChannelFactory.h"

using namespace channeltest;

namespace {

// Counts how often the discovering half is asked to rebuild its discovery.
class CountingFactory : public ADMChannelFactoryImp {
public:
    int rebuilds = 0;
    std::vector<std::string> lastNames;

protected:
    // Records the call without passing it to the base class, so the base version of this step does
    // not run in the test.
    void resetDiscoveryChannelNames(const std::vector<std::string>& names) override {
        ++rebuilds;
        lastNames = names;
    }
};

}  // namespace

TEST(ADMDataChannelFactory, FrontHandsBackTheImplementation) {
    EXPECT_EQ(ADMDataChannelFactory::interfaceID(), "DATA_CHANNEL");
    auto factory = ADMDataChannelFactory::create();
    ASSERT_TRUE(std::dynamic_pointer_cast<ADMChannelFactoryImp>(factory));
    EXPECT_EQ(factory->supportedChannelNames(),
              (std::vector<std::string>{"Print", "QZ-CONFIGURATION-UPLOAD", "QZ-CONFIGURATION-DOWNLOAD", "Scan",
                                        "Echo", "Embedded Web Server", "IPP"}));
}

TEST(ADMDataChannelFactory, OnlyADifferentSetOfNamesRebuildsDiscovery) {
    CountingFactory factory;
    auto defaults = factory.supportedChannelNames();
    std::reverse(defaults.begin(), defaults.end());
    factory.setServiceNamesToDiscover(defaults);  // the same set in another order
    EXPECT_EQ(factory.rebuilds, 0);

    factory.setServiceNamesToDiscover({"Print", "Scan"});
    EXPECT_EQ(factory.rebuilds, 1);
    // Compared as a set, Scan, Print, Print equals the current Print, Scan, so neither the new
    // order nor the duplicate raises the count from 1.
    factory.resetChannelNamesToDiscover({"Scan", "Print", "Print"});
    EXPECT_EQ(factory.rebuilds, 1);
    EXPECT_EQ(factory.channelNames(), (std::set<std::string>{"Print", "Scan"}));

    // Dropping a name counts as a change too: Print alone differs from Print and Scan, so the
    // count goes to 2 and the override receives the new list.
    factory.setServiceNamesToDiscover({"Print"});
    EXPECT_EQ(factory.rebuilds, 2);
    EXPECT_EQ(factory.lastNames, (std::vector<std::string>{"Print"}));
    EXPECT_EQ(factory.channelNamesToDiscover(), (std::vector<std::string>{"Print"}));
}

TEST(ADMDataChannelFactory, MakesAnUnopenedChannelOnlyWithRecordNameAndPlugIn) {
    auto factory = ADMDataChannelFactory::create();
    auto record = DMSocketPairIOProvider::recordWithSpec();
    ASSERT_TRUE(record);

    auto channel = factory->newDuplexDataChannelWithServiceInfo(record, "Print");
    ASSERT_TRUE(channel);
    EXPECT_TRUE(std::dynamic_pointer_cast<DMSocketPairChannel>(channel));
    EXPECT_EQ(channel->name(), "Print");
    EXPECT_EQ(channel->serviceInfo(), record);
    EXPECT_FALSE(channel->isOpened());

    EXPECT_FALSE(factory->newDuplexDataChannelWithServiceInfo(nullptr, "Print"));
    EXPECT_FALSE(factory->newDuplexDataChannelWithServiceInfo(record, ""));
    // A record whose connection type no plug-in serves (Core's real plug-ins load here too).
    auto unserved = ADMServiceInfo::serviceInfoWithSpec(
        platform::Dictionary{{"modelName", "QX90"}, {"connectionType", std::string(kQZIPConnectionType)}});
    // The record itself must be valid, so that the null result below comes from the connection
    // type and not from a missing record.
    ASSERT_TRUE(unserved);
    EXPECT_FALSE(factory->newDuplexDataChannelWithServiceInfo(unserved, "Print"));
}
