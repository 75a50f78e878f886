// The USB device class against scripted devices: identity, the exact request, look-ups.
#include <gtest/gtest.h>

#include "core/plugins/usb/DMUSBDevice.h"
#include "core/plugins/usb/FakeUSBBackend.h"
#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceURI.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;

namespace {

// Builds a printer at bus 3, ports 1 and 4. Its first interface has class 0xFF and only the
// second, number 1 with alternate 1, has the printer class, so code that simply takes the first
// interface fails the tests.
FakeUSBDevice printer(std::string_view deviceID, std::string iSerial = {}) {
    FakeUSBDevice d;
    d.info.bus = 3;
    d.info.portPath = {1, 4};
    d.info.vendorID = 0x1234;
    d.info.productID = 0x0090;
    d.info.serialNumber = std::move(iSerial);
    d.info.interfaces = {{0, 0, 0, 0xFF, 0x81, 0x01, 512}, {0, 1, 1, kUSBPrinterClass, 0x82, 0x02, 512}};
    d.deviceIDAnswer = FakeUSBBackend::deviceIDAnswer(deviceID);
    return d;
}

// Builds the look-up dictionary. The vendor and product defaults match printer(), so a test passes
// them only to provoke a mismatch.
Dictionary byLocation(std::uint32_t lid, unsigned vid = 0x1234, unsigned pid = 0x0090) {
    return Dictionary{{std::string(kParamsProp), Dictionary{{std::string(kUSBLocationIDParam), lid},
                                                            {std::string(kUSBVendorIDParam), vid},
                                                            {std::string(kUSBProductIDParam), pid}}}};
}

TEST(USBDevice, LocationIDPacksBusAndPorts) {
    USBDeviceInfo info;
    info.bus = 3;
    info.portPath = {1, 4};
    // Bus 3 fills the top byte, and ports 1 and 4 take the next two hex digits; the unused digits
    // stay zero.
    EXPECT_EQ(USBLocationID(info), 0x03140000u);
    info.portPath = {1, 2, 3, 4, 5, 6, 7};  // a seventh port does not fit
    EXPECT_EQ(USBLocationID(info), 0x03123456u);
}

TEST(USBDevice, AsksTheDeviceIDOnThePrinterInterface) {
    auto backend = std::make_shared<FakeUSBBackend>();
    auto d = printer("MFG:Orvane;MDL:QX90;SN:ABC123;");
    // Computed before d is moved into the backend, since the test needs the location afterwards.
    const auto lid = USBLocationID(d.info);
    backend->plug(std::move(d));
    DMUSBDevice device(backend);
    ASSERT_TRUE(device.initFromInfo(byLocation(lid), nullptr));
    ASSERT_TRUE(device.newRetrievedDeviceIDWithTimeout(1.0));
    backend->withDevice(lid, [](FakeUSBDevice& dev) {
        // Exactly one request shows that initFromInfo found the device by location without asking
        // it for its ID.
        ASSERT_EQ(dev.controlLog.size(), 1u);
        // Configuration index 0, interface 1 alternate 1, the whole capped buffer.
        EXPECT_EQ(dev.controlLog[0], (FakeUSBControlRequest{0xA1, 0, 0, 0x0101, 8192}));
    });
}

TEST(USBDevice, LocationLookupAnswersThePlainURI) {
    auto backend = std::make_shared<FakeUSBBackend>();
    auto d = printer("MFG:Orvane;MDL:QX90;DES:Label printer;SN:ABC123;");
    const auto lid = USBLocationID(d.info);
    backend->plug(std::move(d));
    DMUSBDevice device(backend);
    ASSERT_TRUE(device.initFromInfo(byLocation(lid), nullptr));
    EXPECT_TRUE(device.isReachable());
    const auto answer = device.retrieveParameters(std::nullopt, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->find(kVendorNameProp)->string(), "Orvane");
    EXPECT_EQ(*answer->find(kModelNameProp)->string(), "QX90");
    // The device name comes from the DES field, apart from the model in MDL.
    EXPECT_EQ(*answer->find(kDeviceNameProp)->string(), "Label printer");
    const Dictionary& params = *answer->find(kParamsProp)->dictionary();
    EXPECT_EQ(*params.find(kSerialNumberParam)->string(), "ABC123");
    EXPECT_EQ(params.find(kUSBVendorIDParam)->toInt(), 0x1234);
    EXPECT_EQ(params.find(kUSBProductIDParam)->toInt(), 0x0090);
    EXPECT_EQ(params.find(kUSBLocationIDParam)->toInt(), static_cast<std::int64_t>(lid));
    // Interface 1 is the one with the printer class; interface 0 comes first in the list but must
    // be passed over.
    EXPECT_EQ(params.find(kInterfaceNumberParam)->toInt(), 1);
    // The values found must be enough to build the plain URI again, with maker, model and serial
    // number each in its place.
    auto uri = ADMServiceURI::USBServiceURIWithProductName(*answer->find(kModelNameProp)->string(),
                                                           *answer->find(kVendorNameProp)->string(),
                                                           *params.find(kSerialNumberParam)->string());
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->stringRepresentation(), "usb://Orvane/QX90?serial=ABC123");

    // The same device object must notice the unplug without a new initFromInfo.
    backend->unplug(lid);
    EXPECT_FALSE(device.isReachable());
}

TEST(USBDevice, LookupsThatFindNothing) {
    auto backend = std::make_shared<FakeUSBBackend>();
    auto d = printer("MFG:Orvane;MDL:QX90;SN:ABC123;");
    const auto lid = USBLocationID(d.info);
    backend->plug(std::move(d));
    DMUSBDevice wrongLocation(backend), wrongVendor(backend), noKeys(backend);
    // No device sits at the next location, 0x03140001.
    EXPECT_FALSE(wrongLocation.initFromInfo(byLocation(lid + 1), nullptr));
    // The location is right here, but the vendor ID differs, and a location match alone must not
    // be enough.
    EXPECT_FALSE(wrongVendor.initFromInfo(byLocation(lid, 0x9999), nullptr));
    // The dictionary has a model name but no parameters to look a device up by.
    EXPECT_FALSE(noKeys.initFromInfo(Dictionary{{"modelName", "QX90"}}, nullptr));
}

TEST(USBDevice, SerialFromDeviceIDElseDescriptor) {
    auto backend = std::make_shared<FakeUSBBackend>();
    // Carries two serial numbers. The one in the device ID, here under the key SERN, must win over
    // the descriptor's.
    auto a = printer("MFG:Orvane;MDL:QX90;SERN:FROMID;", "FROMDESC");
    auto b = printer("MFG:Orvane;MDL:QX90;", "ONLYDESC");
    // printer() puts every device on the same ports, so the second one needs a path of its own:
    // 0x03200000 against 0x03140000.
    b.info.portPath = {2};
    backend->plug(std::move(a));
    backend->plug(std::move(b));
    for (const char* serial : {"FROMID", "ONLYDESC"}) {
        DMUSBDevice device(backend);
        // Looked up by serial number alone, so the match has to use the device ID's serial for one
        // printer and the descriptor's for the other.
        ASSERT_TRUE(device.initFromInfo(
            Dictionary{{std::string(kParamsProp), Dictionary{{std::string(kSerialNumberParam), serial}}}}, nullptr))
            << serial;
        const auto answer = device.retrieveParameters(std::nullopt, nullptr);
        ASSERT_TRUE(answer) << serial;
        // The serial number reported must be the one that found the device.
        EXPECT_EQ(*answer->find(kParamsProp)->dictionary()->find(kSerialNumberParam)->string(), serial);
    }
}

TEST(USBDevice, BadDeviceIDGivesNoParameters) {
    auto backend = std::make_shared<FakeUSBBackend>();
    auto d = printer("");
    // The length word reads 65535 in either byte order while the answer has 3 bytes, so the parser
    // returns nullopt.
    d.deviceIDAnswer = {0xFF, 0xFF, 'M'};
    const auto lid = USBLocationID(d.info);
    backend->plug(std::move(d));
    DMUSBDevice device(backend);
    // A look-up by location does not depend on the device ID, so it succeeds; the bad answer shows
    // only when the parameters are asked for.
    ASSERT_TRUE(device.initFromInfo(byLocation(lid), nullptr));
    EXPECT_FALSE(device.retrieveParameters(std::nullopt, nullptr));
}

}  // namespace
