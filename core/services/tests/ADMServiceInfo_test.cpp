// The service record: factories, spec merging, generated URIs, equality and hashing,
// archives (also hostile ones), copies and the front's own answers.
#include "core/services/ADMServiceInfo.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "ServiceTestSupport.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceURIGenerator.h"
#include "core/services/ADMServiceURIParser.h"
#include "platform/foundation/Archive.h"
#include "platform/foundation/PropertyList.h"

using servicetest::ScriptedDevice;
// Service records are built through the factories from a URI, a spec or an archive, then read back
// through the typed accessors, the connection parameters (param) and the implementation's own spec
// dictionary (imp). The tests compare these views with the input, so a change in how parsed and
// given entries merge shows up here. The device class is registered at file scope, ahead of the
// tests that pass a ScriptedIOProvider and expect the record to produce a device.
PLATFORM_REGISTER_CLASS(ScriptedDevice, "ADMDeviceBase", "IDMDevice");

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Tells the ways to fail apart: no params or no such key reads "<absent>", a value of another type
// reads "<not a string>". The local params keeps the dictionary alive while v points into it.
std::string param(const std::shared_ptr<ADMServiceInfo>& r, const char* key) {
    const auto params = r->connectionParams();
    const Value* v = params ? params->find(key) : nullptr;
    return v ? v->stringOr("<not a string>") : "<absent>";
}

// Gives the tests access to spec() and device(). The cast yields null for a record of another
// class, and many callers dereference the result directly, so pass a record known to be an
// ADMServiceInfoImp.
std::shared_ptr<ADMServiceInfoImp> imp(const std::shared_ptr<ADMServiceInfo>& r) {
    return std::dynamic_pointer_cast<ADMServiceInfoImp>(r);
}

TEST(ServiceInfoTest, USBRecordFromURI) {
    auto r = ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90?serial=ABC");
    ASSERT_TRUE(r);
    EXPECT_TRUE(imp(r));
    EXPECT_EQ(r->connectionType(), "USB");
    EXPECT_EQ(r->vendorName(), "Orvane");
    EXPECT_EQ(r->modelName(), "QX90");
    EXPECT_EQ(param(r, "SerialNumber"), "ABC");
    EXPECT_EQ(param(r, "URIScheme"), "usb");
    EXPECT_EQ(r->deviceClass(), "com.qz.printer");
    EXPECT_EQ(imp(r)->spec()["DMSkipReachabilityCheckKey"], Value(true));
    EXPECT_EQ(r->serviceState(), 0);
    EXPECT_TRUE(r->hasStandardURI());
}

TEST(ServiceInfoTest, FactoriesRefuseWhatTheyCannotServe) {
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithURI(""));
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithSpec(Dictionary{}));
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithURI("usb://Acme/QX90?serial=1"));  // vendor refused
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithURI("nosuchscheme://device"));   // no mock provider either
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithData(platform::Data{}));
    // These six bytes are the magic word of a binary property list with no version, objects or
    // trailer behind it, so looking at the prefix alone would not be enough to refuse them.
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithData(platform::Data{'b', 'p', 'l', 'i', 's', 't'}));
    // A record given an IO provider survives a URI that does not parse; its spec keeps the given entries.
    auto r = ADMServiceInfo::serviceInfoWithURI("qxunknown://thing", std::make_shared<servicetest::ScriptedIOProvider>());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->uri(), "qxunknown://thing");
    EXPECT_FALSE(r->connectionType());
}

// The parsed params dictionary takes the place of the given one instead of merging with it key by
// key: the given set has IPAddress and Other, the parsed one has no Other, so Other is gone.
// Top-level entries are merged singly, which is why deviceName survives.
TEST(ServiceInfoTest, ParsedParametersReplaceGivenOnesAsAWhole) {
    auto r = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"URI", "socket://10.1.1.1:9100"}, {"params", Dictionary{{"IPAddress", "1.2.3.4"}, {"Other", "x"}}},
                   {"deviceName", "Given"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(param(r, "IPAddress"), "10.1.1.1");
    EXPECT_EQ(param(r, "Other"), "<absent>");
    EXPECT_EQ(r->deviceName(), "Given");  // not a parsed component of an address URI
}

TEST(ServiceInfoTest, DeviceClassFollowsTheServiceName) {
    struct Case {
        std::optional<std::string> service;
        const char* deviceClass;
    } cases[] = {{"Scan", "com.qz.scanner"}, {"Qz-Nollard", "com.qz.scanner"}, {"PRINT", "com.qz.printer"},
                 {std::nullopt, "com.qz.printer"}};
    for (const auto& c : cases) {
        Dictionary spec{{"modelName", "QX90"}};
        // For the nullopt row the key is left out altogether, so the case covers a missing service
        // name and not an empty one.
        if (c.service) spec.set("serviceName", *c.service);
        auto r = ADMServiceInfo::serviceInfoWithSpec(spec);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->deviceClass(), c.deviceClass) << c.service.value_or("(none)");
    }
    auto r = ADMServiceInfo::serviceInfoWithURIDeviceClass("dnssd://S._scanner._tcp.local.", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->deviceClass(), "com.qz.printer");
    EXPECT_EQ(ADMServiceInfo::serviceInfoWithURIDeviceClass("usb://Orvane/QX90", "com.qz.fax")->deviceClass(),
              "com.qz.fax");
}

TEST(ServiceInfoTest, URIIsGeneratedOnceAndStored) {
    auto r = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"connectionType", "Bluetooth"}, {"params", Dictionary{{"MACAddress", "00:1B:DC:0F:11:22"}}}});
    ASSERT_TRUE(r);
    // The first uri() gives text built from connectionType and MACAddress, the spec then holds it
    // under "URI", and the second uri() gives the same text again.
    EXPECT_EQ(r->uri(), "bluetooth://00:1B:DC:0F:11:22");
    EXPECT_EQ(imp(r)->spec()["URI"].stringOr(), "bluetooth://00:1B:DC:0F:11:22");
    EXPECT_EQ(r->uri(), "bluetooth://00:1B:DC:0F:11:22");
    // Types without a generator have no URI.
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"connectionType", "IPP"}})->uri());
}

// a and b differ only in letter case, in the scheme, the host and the query, and must be equal.
// Equal records must also hash alike, or a hashed set could keep both, so a change to the folding
// in one function has to be made in the other too. named has the same URI, but its service name
// makes it unequal, which leaves two entries in the set.
TEST(ServiceInfoTest, EqualityAndHashFoldTheSameThings) {
    auto a = ADMServiceInfo::serviceInfoWithURI("socket://Printer.Example/?bidi");
    auto b = ADMServiceInfo::serviceInfoWithURI("SOCKET://printer.example/?BIDI");
    auto named = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"URI", "socket://printer.example/?bidi"},
                                                                {"serviceName", "PRINT"}});
    ASSERT_TRUE(a && b && named);
    EXPECT_TRUE(a->isEqualToServiceInfo(b));
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqualToServiceInfo(named));
    EXPECT_FALSE(a->isEqual(nullptr));

    std::unordered_set<std::shared_ptr<ADMServiceInfo>, ADMServiceInfoHash, ADMServiceInfoEqual> set{a, b, named};
    EXPECT_EQ(set.size(), 2u);

    // The front's init hands back an empty record, equal to no record with a URI.
    auto empty = ADMServiceInfo::create();
    ASSERT_TRUE(imp(empty));
    EXPECT_FALSE(empty->uri());
    EXPECT_FALSE(a->isEqual(empty));
}

TEST(ServiceInfoTest, SameDeviceRules) {
    auto make = [](const char* model, const char* type, Dictionary params) {
        return ADMServiceInfo::serviceInfoWithSpec(
            Dictionary{{"modelName", model}, {"connectionType", type}, {"params", std::move(params)}});
    };
    // A value missing on one side counts differently by key: an address list on one side alone
    // makes the devices different, a serial on one side alone does not. When both sides have
    // lists, one common address is enough, as with two addresses against one of them. Serials and
    // MAC addresses present on both sides must agree.
    struct Case {
        const char* name;
        std::shared_ptr<ADMServiceInfo> a, b;
        bool same;
    } cases[] = {
        {"model contains model", make("QX90", "IP", {}), make("QX90 Series", "IP", {}), true},
        {"unrelated models", make("QX90", "IP", {}), make("QX10", "IP", {}), false},
        {"types differ", make("QX90", "IP", {}), make("QX90", "USB", {}), false},
        {"addresses in one only", make("QX90", "IP", {{"AllIPAddresses", Array{"10.0.0.1"}}}), make("QX90", "IP", {}),
         false},
        {"addresses shared", make("QX90", "IP", {{"AllIPAddresses", Array{"10.0.0.1", "10.0.0.2"}}}),
         make("QX90", "IP", {{"AllIPAddresses", Array{"10.0.0.2"}}}), true},
        {"serials differ", make("QX90", "USB", {{"SerialNumber", "A"}}), make("QX90", "USB", {{"SerialNumber", "B"}}),
         false},
        {"serial in one only", make("QX90", "USB", {{"SerialNumber", "A"}}), make("QX90", "USB", {}), true},
        {"MACs differ", make("QX90", "Bluetooth", {{"MACAddress", "1"}}), make("QX90", "Bluetooth", {{"MACAddress", "2"}}),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a->isEqualToDeviceInfo(c.b), c.same) << c.name;
}

TEST(ServiceInfoTest, ArchiveRoundTripAndCopy) {
    auto r = ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90?serial=ABC");
    // The local shared pointer keeps the delegate alive to the end of the test, so the copy's
    // empty delegate comes from copying and not from an expired object.
    auto delegate = std::make_shared<servicetest::RecordingDelegate>();
    r->setDelegate(delegate);
    const auto data = r->dataRepresentation();
    ASSERT_TRUE(data);
    // The archive is a binary property list of the spec dictionary.
    auto form = platform::archive::unarchive(*data);
    ASSERT_TRUE(form);
    EXPECT_EQ((*form)["URI"].stringOr(), "usb://Orvane/QX90?serial=ABC");

    auto back = ADMServiceInfo::serviceInfoWithData(*data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(r));
    EXPECT_EQ(imp(back)->spec(), imp(r)->spec());

    auto copy = r->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), r.get());
    EXPECT_TRUE(copy->isEqual(r));
    EXPECT_FALSE(copy->delegate());
    platform::Data buffer{1, 2};
    // serializeToData appends: the two bytes already in the buffer stay, so the size is that of
    // the archive plus 2. A caller that reuses a buffer must empty it first.
    imp(r)->serializeToData(buffer);
    EXPECT_EQ(buffer.size(), data->size() + 2);
}

// A well-formed archive can still hold values of the wrong type. Such entries are dropped singly
// and the rest is kept: a number as URI and a string as params vanish, vendorName stays. The
// filter also reaches into nested dictionaries, where the date goes and the string beside it
// remains.
TEST(ServiceInfoTest, HostileArchivesLoseWronglyTypedEntries) {
    Dictionary hostile{{"URI", 42},
                       {"modelName", Array{"x"}},
                       {"deviceName", platform::Data{1, 2, 3}},
                       {"params", "not a dictionary"},
                       {"vendorName", "Orvane"},
                       {"nested", Dictionary{{"when", platform::Date{5}}, {"ok", "yes"}}}};
    auto data = platform::archive::archive(hostile);
    ASSERT_TRUE(data);
    auto r = ADMServiceInfo::serviceInfoWithData(*data);
    ASSERT_TRUE(r);
    // The named Value keeps the dictionary alive for the reference taken from it on the next line.
    const Value spec(imp(r)->spec());
    const Dictionary& specDictionary = *spec.dictionary();
    for (const char* key : {"URI", "modelName", "deviceName", "params"}) EXPECT_FALSE(specDictionary.contains(key)) << key;
    EXPECT_EQ(spec["vendorName"].stringOr(), "Orvane");
    EXPECT_EQ(spec["nested"], Value(Dictionary{{"ok", "yes"}}));
    // Archives over the size cap are refused.
    platform::Data huge(ADMServiceInfoImp::kMaxArchiveSize + 1, 0);
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithData(huge));
    // initWithData of an archive that is not a dictionary gives an empty record.
    auto notDictionary = platform::PropertyList::write(Value(Array{"a"}), platform::PropertyList::Format::Binary);
    // The bytes are a valid binary property list whose root is an array, so the root type decides
    // the outcome. The factory answers null, whereas initWithData answers a record with an empty
    // spec, so its callers cannot detect such input with a null test.
    ASSERT_TRUE(notDictionary);
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithData(*notDictionary));
    auto empty = ADMServiceInfoImp::initWithData(*notDictionary);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->spec().empty());
}

// The archive holds nothing but a URI, so the type, vendor, model and serial in the result come
// from parsing it. Values are decoded and encoded again: %26 becomes & in the serial and is
// written back as %26, since a bare & would start a new field.
TEST(ServiceInfoTest, UniversalURIMergesParsedComponentsFirst) {
    auto r = ADMServiceInfoImp::makeEmpty();
    r->deserializeFromData(*platform::archive::archive(Dictionary{{"URI", "usb://Orvane/QX90%2FPro?serial=R%26D"}}));
    EXPECT_EQ(r->universalURIWithScheme("wzttest"),
              "wzttest://QzKPW/v=1&connectionType=USB&vendorName=Orvane&modelName=QX90%2FPro&SerialNumber=R%26D");
    EXPECT_FALSE(r->universalURIWithScheme(""));
}

TEST(ServiceInfoTest, FrontAnswersNothingAndLegacyPathRule) {
    // A subclass of the front gets the plain base: its accessors answer nothing.
    struct Plain : ADMServiceInfo {};
    auto front = std::make_shared<Plain>();
    EXPECT_FALSE(front->uri());
    EXPECT_FALSE(front->connectionType());
    EXPECT_EQ(front->serviceState(), 0);
    EXPECT_FALSE(front->isEqual(front));
    EXPECT_EQ(front->copy(), front);  // the front's copy is itself
    EXPECT_FALSE(front->shouldForceLegacyDeviceIDPath());
    EXPECT_TRUE(ADMServiceInfo::isNetworkConnectionType("IPP"));
    EXPECT_TRUE(ADMServiceInfo::isNetworkConnectionType("Rendezvous"));
    EXPECT_FALSE(ADMServiceInfo::isNetworkConnectionType("USB"));
    EXPECT_FALSE(ADMServiceInfo::isNetworkConnectionType("Bluetooth"));
    EXPECT_TRUE(ADMServiceInfo::serviceInfoWithURI("socket://VantuPrint.local/")->shouldForceLegacyDeviceIDPath());
    EXPECT_TRUE(ADMServiceInfo::serviceInfoWithURI("bluetooth://00:11")->shouldForceLegacyDeviceIDPath());
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90")->shouldForceLegacyDeviceIDPath());
}

TEST(ServiceInfoTest, DeviceObjectNamesAndReachability) {
    // Without any device plug-in: no device, names fall back to the model name.
    auto plain = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"modelName", "QX90"}, {"connectionType", "LPD"}});
    EXPECT_FALSE(imp(plain)->device());
    EXPECT_FALSE(plain->isReachable());
    EXPECT_EQ(plain->deviceName(), "QX90");

    auto r = ADMServiceInfo::serviceInfoWithURI("socket://10.0.0.9", std::make_shared<servicetest::ScriptedIOProvider>());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isReachable());  // a device can be made
    // Asking for the name has a side effect: the device's answer is written to the spec under
    // deviceName, so the spec is checked after this call.
    EXPECT_EQ(r->deviceName(), "QX90 test");  // the device's name, now stored
    EXPECT_EQ(imp(r)->spec()["deviceName"].stringOr(), "QX90 test");
    EXPECT_EQ(r->serviceState(), 1);
    EXPECT_EQ(imp(r)->device(), imp(r)->device());
    EXPECT_TRUE(r->cache());
    EXPECT_EQ(r->cache(), r->cache());
}

TEST(ServiceInfoTest, ResolvedSpecIsTakenOnlyFromOrvaneDevices) {
    auto r = imp(ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"URI", "socket://10.0.0.2"}, {"modelName", "QX90"}, {"params", Dictionary{{"IPPort", "9100"}}}}));
    std::vector<std::string> notices;
    r->addChangeObserver([&](const std::shared_ptr<ADMServiceInfo>&, std::string_view key) { notices.emplace_back(key); });
    // Another vendor blocks the whole resolved spec, not just its vendor entry: deviceName is not
    // taken and the state becomes 2.
    r->setResolvedSpec(Dictionary{{"vendorName", "Acme"}, {"deviceName", "Other"}});
    EXPECT_EQ(r->serviceState(), 2);
    EXPECT_FALSE(r->spec().contains("deviceName"));
    // The vendor test ignores case, yet the vendor is stored as given. Parsing at creation
    // replaces params, but this step merges them: SerialNumber is added and the parsed IPAddress
    // stays.
    r->setResolvedSpec(Dictionary{{"vendorName", "ORVANE"}, {"modelName", "QX90 Pro"}, {"deviceName", "Desk"},
                                  {"params", Dictionary{{"SerialNumber", "S9"}}}});
    EXPECT_EQ(r->serviceState(), 1);
    EXPECT_EQ(r->modelName(), "QX90 Pro");
    EXPECT_EQ(r->vendorName(), "ORVANE");
    EXPECT_EQ(param(r, "SerialNumber"), "S9");
    EXPECT_EQ(param(r, "IPAddress"), "10.0.0.2");  // merged over the parsed parameters
    EXPECT_EQ(r->deviceName(), "Desk");
    EXPECT_EQ(notices, std::vector<std::string>{"deviceName"});
    r->setDeviceName("Desk");  // unchanged: no notice
    r->setModelName("");       // empty: ignored
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(r->modelName(), "QX90 Pro");
}

// Running a mode with nothing in it returns Finished, while a mode with something scheduled waits
// for its limit, here 0.0 seconds, and returns TimedOut. The result therefore tells whether the
// record is still scheduled. Removal is per mode: taking the record out of A leaves B held until B
// is removed too.
TEST(ServiceInfoTest, RunLoopSchedulingKeepsModesAlive) {
    auto r = imp(ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90"));
    auto loop = platform::RunLoop::current();
    r->scheduleInRunLoop(loop, "TestModeA");
    r->scheduleInRunLoop(loop, "TestModeB");
    // A scheduled mode is never empty: running it times out instead of finishing.
    EXPECT_EQ(loop->runMode("TestModeA", 0.0), platform::RunLoop::RunResult::TimedOut);
    r->removeFromRunLoop(loop, "TestModeA");
    EXPECT_EQ(loop->runMode("TestModeA", 0.0), platform::RunLoop::RunResult::Finished);
    EXPECT_EQ(loop->runMode("TestModeB", 0.0), platform::RunLoop::RunResult::TimedOut);
    r->removeFromRunLoop(loop, "TestModeB");
    EXPECT_EQ(loop->runMode("TestModeB", 0.0), platform::RunLoop::RunResult::Finished);
}

}  // namespace
