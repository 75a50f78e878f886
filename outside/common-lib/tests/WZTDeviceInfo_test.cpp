// Device records: required URI, fields, connection types, equality by normalised URI; the
// universal URI tool.
#include "common-lib/WZTDeviceInfo.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTUniversalURITool.h"
#include "core/services/ADMServiceInfo.h"

namespace {

// Builds device records through three factories, from a dictionary, a bare URI and a service
// record, and checks which inputs are refused, what the getters report and when two records count
// as the same device. Tables of URIs drive the connection type and equality tests, and each row
// runs under a SCOPED_TRACE so that a failure names it. The last test hands universal URIs
// straight to WZTUniversalURITool, while two rows of the connection type table reach the same form
// through a record. The tests share no state beyond this constant key.
const std::string kURI(kWZTDeviceInfoURIKey);

// A refused input gives a null result, so callers have to test it before use. The URI must be
// present, a string and non-empty; the number 42 is not turned into text. A null service record
// and a freshly created, empty one are refused too.
TEST(WZTDeviceInfo, ARecordNeedsAURI) {
    EXPECT_FALSE(WZTDeviceInfo::deviceInfoWithDictionary({}));
    EXPECT_FALSE(WZTDeviceInfo::deviceInfoWithDictionary({{kURI, ""}}));
    EXPECT_FALSE(WZTDeviceInfo::deviceInfoWithDictionary({{kURI, 42}}));
    EXPECT_FALSE(WZTDeviceInfo::deviceInfoWithURI(""));
    EXPECT_FALSE(WZTDeviceInfo::deviceInfoWithServiceInfo(nullptr));
    EXPECT_FALSE(WZTDeviceInfo::deviceInfoWithServiceInfo(ADMServiceInfo::create()));
}

TEST(WZTDeviceInfo, FieldsAndTheirDefaults) {
    const auto d = WZTDeviceInfo::deviceInfoWithDictionary({{kURI, "usb://Orvane/QX90?serial=SN1"},
                                                            {std::string(kWZTDeviceInfoNameKey), "Desk"},
                                                            {std::string(kWZTDeviceInfoQueueIDKey), "QX90_Desk"},
                                                            {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"},
                                                            {std::string(kWZTDeviceInfoDeviceIDMDLKey), "QX90"},
                                                            {std::string(kWZTDeviceInfoAvailableKey), false},
                                                            {"extra", platform::Array{1, 2}}});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->uri(), "usb://Orvane/QX90?serial=SN1");
    EXPECT_EQ(d->name(), "Desk");
    EXPECT_EQ(d->queueID(), "QX90_Desk");
    EXPECT_EQ(d->serialNumber(), "SN1");
    EXPECT_EQ(d->model(), "QX90");
    // The bare record further down shows that the default is true, so a getter that ignored the
    // stored key would fail here.
    EXPECT_FALSE(d->isAvailable());
    EXPECT_FALSE(d->isQueueRemoved());
    EXPECT_EQ(d->objectForKey("extra"), (platform::Array{1, 2}));
    // An absent key reads as a null value, not as an error. Keys that have no getter, such as
    // "extra", are kept as they were given.
    EXPECT_TRUE(d->objectForKey("missing").isNull());
    // No connection type was stored, so the name is derived from the usb scheme.
    EXPECT_EQ(d->localizedConnectionTypeName(), "USB");

    // A copy made from the dictionary with one field changed.
    platform::Dictionary fields = d->infoDictionary();
    // The change must stay in this dictionary: the copy built from it reads true while d still
    // reads false.
    fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
    const auto copy = WZTDeviceInfo::deviceInfoWithDictionary(fields);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isAvailable());
    EXPECT_FALSE(d->isAvailable());

    const auto bare = WZTDeviceInfo::deviceInfoWithURI("socket://192.0.2.7");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->isAvailable());
    // A record without a queue has no queue ID at all, whereas a missing name reads as an empty
    // string.
    EXPECT_FALSE(bare->queueID());
    EXPECT_EQ(bare->name(), "");
}

// The rows go in as bare URIs, so no type is stored and the URI has to supply it. Usually the
// scheme decides, in upper or lower case. For wzttest URIs the connectionType parameter does: USB
// gives the USB type, Rendezvous the network type. A file URI or text without a scheme still makes
// a record, with type 0.
TEST(WZTDeviceInfo, ConnectionTypeFromTheURI) {
    const struct {
        const char* uri;
        int type;
    } cases[] = {
        {"usb://Orvane/QX90?serial=1", kWZTConnectionTypeUSB},
        {"ippusb://Orvane/QX90", kWZTConnectionTypeUSB},
        {"USB://Orvane/QX90", kWZTConnectionTypeUSB},
        {"dnssd://QX90._pdl-datastream._tcp.local./?bidi", kWZTConnectionTypeNetwork},
        {"mdns://QX90._ipp._tcp.local.", kWZTConnectionTypeNetwork},
        {"socket://192.0.2.7:9100", kWZTConnectionTypeNetwork},
        {"ipp://192.0.2.7/ipp/print", kWZTConnectionTypeNetwork},
        {"lpd://192.0.2.7/queue", kWZTConnectionTypeNetwork},
        {"bluetooth://0011223344AA", kWZTConnectionTypeBluetooth},
        {"wzttest://QzKPW/v=1&connectionType=USB&vendorName=Orvane&modelName=QX90", kWZTConnectionTypeUSB},
        {"wzttest://QzKPW/v=1&connectionType=Rendezvous&BonjourServiceName=Desk&BonjourServiceDomain=local.",
         kWZTConnectionTypeNetwork},
        {"file:///dev/null", 0},
        {"no scheme at all", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto d = WZTDeviceInfo::deviceInfoWithURI(c.uri);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->connectionType(), c.type);
        // The name is empty exactly when the type is 0, so both getters agree on what is unknown.
        EXPECT_EQ(d->localizedConnectionTypeName().empty(), c.type == 0);
    }
    // A stored type wins over the scheme.
    EXPECT_EQ(WZTDeviceInfo::deviceInfoWithDictionary(
                  {{kURI, "usb://o/q"}, {std::string(kWZTDeviceInfoConnectionTypeKey), kWZTConnectionTypeNetwork}})
                  ->connectionType(),
              kWZTConnectionTypeNetwork);
}

TEST(WZTDeviceInfo, EqualAndHashedByNormalisedURI) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"usb://Orvane/QX90?serial=SN1", "USB://orvane/QX90?serial=SN1", true},
        {"socket://Printer.Example:9100/", "socket://printer.example:9100", true},
        {"dnssd://QX90%20Desk._pdl-datastream._tcp.local./?bidi", "dnssd://qx90%20desk._pdl-datastream._tcp.local./?bidi", true},
        {"usb://Orvane/QX%39%30?serial=a%2fb", "usb://Orvane/QX90?serial=a%2Fb", true},
        {"usb://Orvane/QX90?serial=SN1", "usb://Orvane/QX90?serial=sn1", false},
        {"usb://Orvane/QX90?serial=a%2Fb", "usb://Orvane/QX90?serial=a/b", false},
        {"socket://192.0.2.7", "socket://192.0.2.8", false},
        {"ipp://h/p", "ipp://h/p/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto a = WZTDeviceInfo::deviceInfoWithDictionary({{kURI, c.a}, {std::string(kWZTDeviceInfoNameKey), "A"}});
        const auto b = WZTDeviceInfo::deviceInfoWithDictionary({{kURI, c.b}, {std::string(kWZTDeviceInfoNameKey), "B"}});
        EXPECT_EQ(*a == *b, c.equal);
        // Equal records must have equal hashes, or the set below could hold both. Unequal ones may
        // collide, so nothing is asked of theirs.
        if (c.equal) {
            EXPECT_EQ(a->hash(), b->hash());
        }
        // By default a set of shared pointers compares addresses; the two functors make it compare
        // the records, so two pointers to equal records become one entry.
        std::unordered_set<std::shared_ptr<WZTDeviceInfo>, WZTDeviceInfoHash, WZTDeviceInfoEqual> set{a, b};
        EXPECT_EQ(set.size(), c.equal ? 1u : 2u);
    }
}

TEST(WZTDeviceInfo, FromAServiceRecord) {
    const auto record = ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90?serial=SN%2042");
    ASSERT_TRUE(record);
    const auto d = WZTDeviceInfo::deviceInfoWithServiceInfo(record);
    ASSERT_TRUE(d);
    // The service record's URI is optional, hence the dereference. The device record must carry
    // the same text, and its type is derived from that.
    EXPECT_EQ(d->uri(), *record->uri());
    EXPECT_EQ(d->connectionType(), kWZTConnectionTypeUSB);
}

// The universal form needs the wzttest scheme, the QzKPW host and a connectionType; a version and
// vendor name alone are not enough. A refused URI reports Unknown even if it names a type, as the
// NotKPW and %%% rows do with connectionType=USB.
TEST(WZTUniversalURITool, UniversalFormAndItsConnectionType) {
    const struct {
        const char* uri;
        bool universal;
        int type;
    } cases[] = {
        {"wzttest://QzKPW/v=1&connectionType=Rendezvous&BonjourServiceName=My%20Printer&BonjourServiceDomain=example.",
         true, kWZTUniversalURIConnectionTypeDNSSD},
        {"wzttest://QzKPW/v=1&connectionType=USB&vendorName=Orvane&modelName=QX90%2FPro&SerialNumber=R%26D", true,
         kWZTUniversalURIConnectionTypeUSB},
        {"wzttest://QzKPW/v=1&vendorName=Orvane", false, kWZTUniversalURIConnectionTypeUnknown},
        {"wzttest://QzKPW/", false, kWZTUniversalURIConnectionTypeUnknown},
        {"wzttest://NotKPW/v=1&connectionType=USB", false, kWZTUniversalURIConnectionTypeUnknown},
        {"dnssd://QX90._pdl-datastream._tcp.local./?bidi", false, kWZTUniversalURIConnectionTypeUnknown},
        {"", false, kWZTUniversalURIConnectionTypeUnknown},
        {"%%%://QzKPW/v=1&connectionType=USB", false, kWZTUniversalURIConnectionTypeUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // Construction accepts empty and malformed text too; the verdict comes from the two
        // getters.
        const WZTUniversalURITool tool(c.uri);
        EXPECT_EQ(tool.isURIInKPWUniversalFormat(), c.universal);
        EXPECT_EQ(tool.connectionType(), c.type);
    }
}

}  // namespace
