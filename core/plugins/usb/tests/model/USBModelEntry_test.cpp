// The USB channel over the real model database: the QX90's first "USB" entry of the printer
// class picks the alternate setting; a model the database does not know takes the device's
// first printer-class interface.
#include <gtest/gtest.h>

#include "core/plugins/ADMLibXMLParserImp.h"
#include "core/plugins/usb/DMUSBChannel.h"
#include "core/plugins/usb/DMUSBDevice.h"
#include "core/plugins/usb/FakeUSBBackend.h"
#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;

namespace {

// Checks which alternate setting a USB data channel opens when one interface offers two of the
// printer class. Each case builds a service record and a DMUSBDevice for the same location on a
// fresh fake bus, opens a channel and reads the chosen setting from its connection provider. The
// cases differ only in the model named by the URI, so a different result comes from the model.
TEST(USBModelEntry, TheModelsAlternateSettingIsOpened) {
    // The model documents are XML, so a parser has to be registered before the channel looks up a
    // model.
    ADMLibXMLParserImp::registerClasses();
    struct Case {
        const char* what;
        const char* uri;
        std::uint8_t alternate;
        // Each alternate has its own bulk-out endpoint, 0x01 for alternate 0 and 0x02 for
        // alternate 1, so both expected values must point to the same setting.
        std::uint8_t bulkOut;
    } cases[] = {
        {"QX90: class 7, alternate 0", "usb://Orvane/QX90?serial=ABC123", 0, 0x01},
        {"unknown model: the first printer-class one", "usb://Orvane/ZZ99?serial=ABC123", 1, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto backend = std::make_shared<FakeUSBBackend>();
        FakeUSBDevice d;
        d.info.bus = 1;
        d.info.portPath = {2};
        // Listed first: an alternate the QX90's entry does not name.
        d.info.interfaces = {{0, 0, 1, kUSBPrinterClass, 0x82, 0x02, 512}, {0, 0, 0, kUSBPrinterClass, 0x81, 0x01, 512}};
        const auto location = USBLocationID(d.info);
        backend->plug(std::move(d));
        USBBackend::setSharedForTesting(backend);
        auto record = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{std::string(kURIProp), c.uri}});
        ASSERT_TRUE(record);
        // A cast to a reference throws std::bad_cast if the record is of another class, so no null
        // needs checking.
        dynamic_cast<ADMServiceInfoImp&>(*record).setConnectionParams(
            Dictionary{{std::string(kUSBLocationIDParam), static_cast<long long>(location)}});
        auto device = std::make_shared<DMUSBDevice>(backend);
        ASSERT_TRUE(device->initFromInfo(
            Dictionary{{std::string(kParamsProp),
                        Dictionary{{std::string(kUSBLocationIDParam), static_cast<long long>(location)}}}},
            nullptr));
        dynamic_cast<ADMServiceInfoImp&>(*record).setDevice(device);
        auto channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMUSBDataChannel>(record, "Print");
        ASSERT_TRUE(channel);
        ASSERT_TRUE(channel->open());
        auto provider = std::dynamic_pointer_cast<DMUSBConnectionProvider>(channel->provider());
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->interfaceInfo().alternate, c.alternate);
        EXPECT_EQ(provider->interfaceInfo().bulkOut, c.bulkOut);
        channel->close();
        // Cleared at the end of each case, so the next one starts without this bus.
        USBBackend::setSharedForTesting(nullptr);
    }
}

}  // namespace
