// DMTestDevice and DMTestMockIOProvider: the scripted devices of Core's test bundles.
//
// Test bundles (never installed), laid out in the build tree:
//   <build>/core/plugins/testing/bundles/regular/QXTestNetwork.bundle  "IP", "Rendezvous", "Bluetooth"
//   <build>/core/plugins/testing/bundles/regular/QXTestUSB.bundle      "USB"
//   <build>/core/plugins/testing/bundles/mock/QXTestMock.bundle        mock scheme "qxmock"
// A test points ADMPlugInManager::setBuiltInPlugInsPath at .../regular, KPW_MOCK_PLUGINS_PATH
// at .../mock, and links its host with exported Core symbols (see CMakeLists.txt).
//
// A device is scripted by entries of the spec it is made from (top level first, then
// "params"; universal URIs put their pairs in both places). Times are seconds since
// 2001-01-01 (platform::Date), as a number or a numeric text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/services/ADMDeviceBase.h"
#include "core/services/ADMIOProvider.h"

// No device object before this moment.
inline constexpr std::string_view kDMTestAppearanceTimeKey = "DMTestAppearanceTime";
// The vendor the device reports; "" reports none. Default "ORVANE".
inline constexpr std::string_view kDMTestVendorKey = "DMTestVendor";
// The model it reports. Default the spec's "modelName", else "QX90".
inline constexpr std::string_view kDMTestModelNameKey = "DMTestModelName";
// Its name. Default "<model> test".
inline constexpr std::string_view kDMTestDeviceNameKey = "DMTestDeviceName";
// From this moment on the device answers kDMTestRenamedDeviceNameKey as its name.
inline constexpr std::string_view kDMTestRenameTimeKey = "DMTestRenameTime";
inline constexpr std::string_view kDMTestRenamedDeviceNameKey = "DMTestRenamedDeviceName";
// The IEEE 1284 device ID. Default "MFG:<vendor>;MDL:<model>;DES:<name>;SN:<serial>;".
inline constexpr std::string_view kDMTestDeviceIDKey = "DMTestDeviceID";
// The serial number. Default the spec's "SerialNumber" parameter, else "SN-<USBLocationID>",
// else "QX90-TEST".
inline constexpr std::string_view kDMTestSerialNumberKey = "DMTestSerialNumber";

// Contract: as IDMDevice; scripted values are read once, by initFromInfo().
class DMTestDevice : public ADMDeviceBase {
public:
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;
    // vendorName, modelName, deviceName and "params" with "SerialNumber" plus every asked key
    // the spec's parameters hold.
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                           IDMDeviceHandler* handler) override;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override;
    std::optional<std::string> name() override;

private:
    platform::Dictionary params_;
    std::string reportedVendor_;
    std::string reportedModel_;
    std::string reportedName_;
    std::string serial_;
    std::string deviceIDText_;
    std::optional<double> renameTime_;
    std::string renamedName_;
};

// The mock scheme's IO provider: "IDMDevice" is the mock bundle's device class, any other
// interface what the bundle's "DMMockFactories" name for "qxmock".
class DMTestMockIOProvider : public ADMIOProvider {
public:
    platform::ClassRef implementorClassForProtocolWithName(std::string_view protocolName) override;
};
