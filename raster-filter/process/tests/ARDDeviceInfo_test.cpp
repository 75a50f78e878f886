// Device information: cache over storage, the binary property list of
// "QzPenAlignment", saving and the last-cancelled-job time stamp.
#include "raster-filter/process/ARDDeviceInfo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/PropertyList.h"
#include "raster-filter/process/ATLCSDeviceInfoStorageRDFilterContextExtension.h"

namespace {

// Checks that device values reach an observer, stay in a cache and come back through a second
// storage object after a save. Each test gets its own temporary directory, and storage() builds an
// object for the same queue name there on each call, so a second call plays the part of the next
// job. Values go from updateDeviceInfo to the cache, then through saveToStorage and the store's
// own save.
struct Observer : IRDDeviceInfoObserver {
    std::vector<platform::Dictionary> updates;
    std::vector<std::string> configurationKeys() const override { return {"QzPenAlignment"}; }
    std::vector<std::string> observedKeys() const override { return {"QzInkLevel"}; }
    void updateValues(const platform::Dictionary& values) override { updates.push_back(values); }
};

class DeviceInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-deviceinfo-XXXXXX";
        // mkdtemp rewrites the X characters in place, hence the writable array and not a string
        // literal.
        ASSERT_TRUE(::mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::shared_ptr<ATLCSDeviceInfoStorage> storage() { return ATLCSDeviceInfoStorage::storageWithQueueName("QX90", dir_); }
    std::string dir_;
};

TEST_F(DeviceInfoTest, ValuesSurviveTheJobThroughTheStorage) {
    platform::Value alignment(platform::Dictionary{{"offsets", platform::Array{1.5, -2, 3}}, {"date", platform::Date{8e8}}});
    {
        auto store = storage();
        auto info = ARDDeviceInfo::deviceInfoWithStorage(store);
        auto observer = std::make_shared<Observer>();
        info->setObserver(observer);
        info->updateDeviceInfo({{"QzPenAlignment", alignment}, {"QzInkLevel", 40}});
        info->updateDeviceInfo({{"QzInkLevel", 35}});
        ASSERT_EQ(observer->updates.size(), 2u);
        // The observer gets just the values of this update, not the alignment sent before.
        EXPECT_EQ(observer->updates[1], (platform::Dictionary{{"QzInkLevel", 35}}));
        setTimeStampForLastCanceledJob(*store, 819000000.5);
        info->saveToStorage();
        // saveToStorage must come first: it hands the cached values to the store, and this save
        // makes them readable by the next storage object.
        ASSERT_TRUE(store->save());
        auto data = store->dataForKey("QzPenAlignment");
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->begin() + 8), "bplist00");
        EXPECT_NE(info->description().find("\"QzInkLevel\":35"), std::string::npos) << info->description();
    }
    auto store = storage();
    EXPECT_DOUBLE_EQ(timeStampForLastCanceledJob(*store), 819000000.5);
    auto info = ARDDeviceInfo::deviceInfoWithStorage(store);
    auto found = info->deviceInfoForKeys({"QzPenAlignment", "QzInkLevel", "QzMissing"});
    ASSERT_TRUE(found);
    // An unknown key is left out of the answer; with no key found at all the result is empty.
    EXPECT_EQ(*found, (platform::Dictionary{{"QzPenAlignment", alignment}, {"QzInkLevel", 35}}));
    EXPECT_FALSE(info->deviceInfoForKeys({"QzMissing"}));
    info->updateDeviceInfo({{"QzInkLevel", 20}});
    EXPECT_EQ(info->deviceInfoForKeys({"QzInkLevel"})->find("QzInkLevel")->toInt(), 20) << "the cache comes first";
    EXPECT_EQ(store->objectForDeviceStatusKey("QzInkLevel")->toInt(), 35) << "storage changes only on save";
}

TEST_F(DeviceInfoTest, UndecodablePenAlignmentAndMissingTimeStampReadAsNothing) {
    auto store = storage();
    EXPECT_EQ(timeStampForLastCanceledJob(*store), 0.0);
    // The magic is right, but three bytes follow where a binary property list needs a 32-byte
    // trailer, so a valid header alone must not be enough.
    store->setData(platform::Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}, "QzPenAlignment");
    store->setString("not a number", "QzLastCanceledJobTimeStamp");
    EXPECT_EQ(timeStampForLastCanceledJob(*store), 0.0);
    EXPECT_FALSE(ARDDeviceInfo::deviceInfoWithStorage(store)->deviceInfoForKeys({"QzPenAlignment"}));
    EXPECT_FALSE(ARDDeviceInfo::deviceInfoWithStorage(nullptr)->deviceInfoForKeys({"QzPenAlignment"}));
}

}  // namespace
