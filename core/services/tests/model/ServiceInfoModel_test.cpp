// Records over the real model database: supported device classes and names taken from the
// model information.
#include <gtest/gtest.h>

#include "core/plugins/ADMLibXMLParserImp.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceURIGenerator.h"

using platform::Dictionary;

namespace {

// Builds records from small specs and checks what the model information adds to them. The parser
// classes are registered before each test, ahead of the first record that needs a model document.
class ServiceInfoModelTest : public ::testing::Test {
protected:
    void SetUp() override { ADMLibXMLParserImp::registerClasses(); }
};

TEST_F(ServiceInfoModelTest, SupportedDeviceClassesComeFromTheModelDocument) {
    auto r = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"modelName", "QX90"}, {"connectionType", "USB"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->modelInfo());
    EXPECT_EQ(r->supportedDeviceClasses(), std::vector<std::string>{"com.qz.printer"});
    // Without a model name there is no model to look up, so the list is empty.
    auto none = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"connectionType", "LPD"}, {"deviceName", "x"}});
    EXPECT_TRUE(none->supportedDeviceClasses().empty());
}

TEST_F(ServiceInfoModelTest, VendorFromModelInformationFeedsTheGeneratedURI) {
    auto r = ADMServiceInfo::serviceInfoWithSpec(Dictionary{
        {"modelName", "QX90"}, {"connectionType", "USB"}, {"params", Dictionary{{"SerialNumber", "S 1"}}}});
    // The spec names no vendor, so this value comes from the model information.
    EXPECT_EQ(r->vendorName(), "Orvane");
    // The serial number's space is escaped: "S 1" becomes "S%201".
    EXPECT_EQ(r->uri(), "usb://Orvane/QX90?serial=S%201");
}

}  // namespace
