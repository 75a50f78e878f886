// The launch interface's scanner, device strings and open events, with a recording delegate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTLaunchURL.h"
#include "common-lib/WZTPostponedSetupOptions.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/launch/WZTAppleEventListener.h"
#include "utility/launch/WZTDeviceString.h"

namespace {

// What one callback delivered, flattened to strings so that a test can compare it without checking
// for a null device. The queue is also "" for a device that has no queue ID.
struct Launch {
    std::string uri, name, queue;  // "" when no device
    platform::Dictionary options;
};

// Records both delegate callbacks. Launches are kept in order with their options, and reopens are
// only counted, after a check that they came with no options.
class Recorder : public WZTAppleEventListenerDelegate {
public:
    void eventListenerQueryToLaunchUtilityForDevice(WZTAppleEventListener*, std::shared_ptr<WZTDeviceInfo> device,
                                                   platform::Dictionary options) override {
        Launch l;
        if (device) {
            l.uri = device->uri();
            l.name = device->name();
            l.queue = device->queueID().value_or("");
        }
        l.options = std::move(options);
        launches.push_back(std::move(l));
    }
    void eventListenerQueryToReopenApplicationWithOptions(WZTAppleEventListener*, const platform::Dictionary* o) override {
        ++reopens;
        EXPECT_EQ(o, nullptr);
    }
    std::vector<Launch> launches;
    int reopens = 0;
};

// Builds a listener whose queue look-ups, URI check and log are replaced by small functions over
// the fixture's own members. A test sends an event, then reads recorder_ for what was launched and
// log_ for what was reported.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory. TearDown removes it, so settings kept there do not reach the next test.
        home_ = std::filesystem::temp_directory_path() / ("listener-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        defaults_ = std::make_unique<platform::UserDefaults>("com.orvane.print.QX90.utility.test");
        WZTAppleEventListener::Options options;
        // The reverse look-up, from address to queues. It is what lets a plain 'pURI' event end up
        // with the queue QX90_Office.
        options.queues.queueIDsForSystemURI = [this](std::string_view uri) {
            std::vector<std::string> out;
            for (const auto& [id, u] : queues_)
                if (u == uri) out.push_back(id);
            return out;
        };
        options.queues.systemURIWithQueueID = [this](std::string_view id) {
            auto it = queues_.find(std::string(id));
            // An unknown queue gives "" instead of an error, which the listener reports as "Failed
            // to get uri for queue id:Gone" in the URL table.
            return it == queues_.end() ? std::string() : it->second;
        };
        // The made-up prefix shows in a test that the name came from this look-up and not from the
        // queue ID itself.
        options.queues.printerNameWithQueueID = [](std::string_view id) { return "Printer " + std::string(id); };
        options.isURISupported = [](std::string_view uri) {
            return uri.rfind("socket://", 0) == 0 || uri.rfind("usb://", 0) == 0 || uri.rfind("dnssd://", 0) == 0;
        };
        options.log = [this](const std::string& line) { log_.push_back(line); };
        options.defaults = defaults_.get();
        listener_ = std::make_unique<WZTAppleEventListener>(std::move(options));
        listener_->setDelegate(&recorder_);
    }
    void TearDown() override {
        // The listener goes first because its functions use this fixture and it was given plain
        // pointers to defaults_ and recorder_. Left to the member order, recorder_ and log_ would
        // be destroyed before it, as they are declared later.
        listener_.reset();
        defaults_.reset();
        std::filesystem::remove_all(home_);
    }
    std::string action(const Launch& l) {
        const platform::Value* v = l.options.find(kWZTLaunchOptionActionKey);
        return v ? v->stringOr() : "<none>";
    }
    // A missing key and a value that is not a list both give an empty vector. A test that must
    // know whether the key is there has to ask options.contains instead.
    std::vector<std::string> strings(const Launch& l, std::string_view key) {
        std::vector<std::string> out;
        if (const platform::Value* v = l.options.find(key); v && v->array())
            for (const auto& s : *v->array()) out.push_back(s.stringOr());
        return out;
    }

    std::filesystem::path home_;
    // The one queue known to the look-ups. Its address holds an encoded space, so a result that
    // was decoded or encoded once too often would not match.
    std::map<std::string, std::string> queues_{{"QX90_Office", "dnssd://QX90%20Office._pdl-datastream._tcp.local./"}};
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<WZTAppleEventListener> listener_;
    Recorder recorder_;
    std::vector<std::string> log_;
};

// Each row sends one URL and checks the complete log as well as the launch. The log lines come in
// the order of the scan: in the row that starts with "first", the unknown name is reported before
// the URI that follows it.
TEST_F(ListenerTest, LaunchURLTable) {
    struct Case {
        const char* url;
        const char* uri;     // "" no device (and then no launch unless the assistant)
        const char* action;  // "<none>" when absent
        std::vector<std::string> params;
        std::vector<std::string> models;
        std::vector<std::string> log;
        bool launches;
    };
    const std::string u = "qx90utility://launch?";
    // Names and fixed words are compared in different ways: WeNdAlAsSiStAnT comes out as
    // WendalAssistant, while "one" stays as written. A refused device still lets the scan read the
    // rest, but without a device only the assistant rows can launch.
    const Case cases[] = {
        {"qx90utility://launch?uri=socket%3A%2F%2F10.0.0.7&action=Message%20Center", "socket://10.0.0.7",
         "Message Center", {}, {}, {"Got uri from apple event: socket://10.0.0.7"}, true},
        {"qx90utility://launch?uri=socket://1.2.3.4&params=one&params=WeNdAlAsSiStAnT", "socket://1.2.3.4", "<none>",
         {"one", "WendalAssistant"}, {}, {"Got uri from apple event: socket://1.2.3.4"}, true},
        {"qx90utility://launch?uri=socket://1.2.3.4&action=&model=QX90", "socket://1.2.3.4", "", {}, {"QX90"},
         {"Got uri from apple event: socket://1.2.3.4"}, true},
        {"qx90utility://launch?first&action=x&uri=socket://1.2.3.4", "socket://1.2.3.4", "x", {}, {},
         {"Unknown query parameter 'first' in URL: qx90utility://launch?first&action=x&uri=socket://1.2.3.4.",
          "Got uri from apple event: socket://1.2.3.4"},
         true},
        // A value that is not UTF-8 once decoded is skipped; the scan goes on.
        {"qx90utility://launch?action=%C3%28&uri=socket://1.2.3.4", "socket://1.2.3.4", "<none>", {}, {},
         {"Invalid query parameter value '%C3%28' in URL: qx90utility://launch?action=%C3%28&uri=socket://1.2.3.4.",
          "Got uri from apple event: socket://1.2.3.4"},
         true},
        // A leading "&" is an empty name: the scan ends at once.
        {"qx90utility://launch?&uri=socket://1.2.3.4", "", "<none>", {}, {}, {}, false},
        // The name at the end without "=" ends the scan.
        {"qx90utility://launch?uri=socket://1.2.3.4&tail", "socket://1.2.3.4", "<none>", {}, {},
         {"Got uri from apple event: socket://1.2.3.4",
          "Unknown query parameter 'tail' in URL: qx90utility://launch?uri=socket://1.2.3.4&tail."},
         true},
        {"qx90utility://launch?uri=socket://1.2.3.4&colour=red", "socket://1.2.3.4", "<none>", {}, {},
         {"Got uri from apple event: socket://1.2.3.4",
          "Unknown query parameter 'colour' in URL: qx90utility://launch?uri=socket://1.2.3.4&colour=red."},
         true},
        // A URI Core does not support gives no device.
        {"qx90utility://launch?uri=file%3A%2F%2F%2Fetc%2Fpasswd&action=x", "", "x", {}, {},
         {"Got uri from apple event: file:///etc/passwd", "Refused device URI: file:///etc/passwd"}, false},
        // A print queue by name.
        {"qx90utility://launch?qid=QX90_Office", "dnssd://QX90%20Office._pdl-datastream._tcp.local./", "<none>", {}, {},
         {"Created uri:dnssd://QX90%20Office._pdl-datastream._tcp.local./ from print queue ID:QX90_Office"}, true},
        {"qx90utility://launch?qid=..%2Fx%2Fy", "", "<none>", {}, {}, {"Refused print queue ID: ../x/y"}, false},
        {"qx90utility://launch?qid=Gone", "", "<none>", {}, {}, {"Failed to get uri for queue id:Gone"}, false},
        // The assistant needs no device.
        {"qx90utility://launch?action=orvaneassistant&params=HWGuideAssistant&params=Wayfinder", "", "orvaneassistant",
         {"HWGuideAssistant", "Wayfinder"}, {}, {}, true},
        {"qx90utility://launch?action=orvaneassistant&params=Other", "", "orvaneassistant", {"Other"}, {}, {}, false},
        {"not a url?uri=socket://1.2.3.4", "", "<none>", {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The listener and both records are shared by the rows, so what the row before left behind
        // has to go.
        recorder_.launches.clear();
        log_.clear();
        listener_->handleGetURLEvent(c.url);
        // Comparing the whole vector also catches an extra line or a changed order.
        EXPECT_EQ(log_, c.log);
        // This has to be an ASSERT because launches[0] is read below. It ends the test at the
        // first row with a wrong count.
        ASSERT_EQ(recorder_.launches.size(), c.launches ? 1u : 0u);
        // In rows without a launch there is nothing to compare, so their uri, action and params
        // columns are not checked; the action "x" of the file row is an example.
        if (!c.launches) continue;
        const Launch& l = recorder_.launches[0];
        EXPECT_EQ(l.uri, c.uri);
        EXPECT_EQ(action(l), c.action);
        EXPECT_EQ(strings(l, kWZTLaunchOptionActionArgumentsKey), c.params);
        EXPECT_EQ(strings(l, kWZTLaunchOptionDiscoverableDeviceModelNamesKey), c.models);
    }
    (void)u;
}

// The first value of a key is taken silently, and each further one is logged as excessive. A
// usable later value still replaces the earlier one, so serialNumber ends as B2.
TEST_F(ListenerTest, RepeatedKeysLogAndTheLaterValueWins) {
    listener_->handleGetURLEvent(
        "qx90utility://launch?uri=socket://1.2.3.4&serialNumber=A1&serialNumber=B2"
        "&usageDataCollectionConsent=optedIn&usageDataCollectionConsent=maybe&usageDataCollectionConsent=optedOut");
    ASSERT_EQ(recorder_.launches.size(), 1u);
    EXPECT_EQ(recorder_.launches[0].options.find(kWZTLaunchOptionSerialNumberKey)->stringOr(), "B2");
    // "maybe" gives two lines, one for being a repeat and one for being neither optedIn nor
    // optedOut. The optedOut after it is well formed and gives only the repeat line.
    const std::vector<std::string> expected = {
        "Got uri from apple event: socket://1.2.3.4",
        "Excessive argument serialNumber=B2",
        "Excessive argument usageDataCollectionConsent=maybe",
        "Incorrect format of argument usageDataCollectionConsent=maybe",
        "Excessive argument usageDataCollectionConsent=optedOut",
    };
    EXPECT_EQ(log_, expected);
    // The consent is stored as the launch URL's suggestion, never as the user's decision.
    platform::Dictionary stored = com_orvane_ch_postponedSetupOptionsForDevice(*defaults_, "socket://1.2.3.4");
    EXPECT_FALSE(stored.contains(kKVRPostponedSetupOptionsUsageDataCollectionConsentKey));
    ASSERT_TRUE(stored.contains(kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey));
    // The last value, optedOut, is stored as false. Had the first one won, this would be true.
    EXPECT_EQ(*stored.find(kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey), platform::Value(false));
}

TEST_F(ListenerTest, PostponedSetupOptionsPerDevice) {
    // A consent that is neither value stores an empty dictionary for the named device.
    listener_->handleGetURLEvent("qx90utility://launch?uri=socket://1.2.3.4&usageDataCollectionConsent=yes");
    // With nothing stored yet, value_or gives an empty dictionary, and the ASSERT below fails
    // instead of a missing value being read.
    platform::Dictionary all = defaults_->dictionaryForKey(kKVRPostponedSetupOptionsDefaultsKey).value_or(platform::Dictionary{});
    ASSERT_TRUE(all.contains("socket://1.2.3.4"));
    EXPECT_TRUE(all.find("socket://1.2.3.4")->dictionary()->empty());

    // Repeating droppedTask adds to a list, unlike serialNumber, where the later value replaces
    // the first. Wifi and Register therefore give two entries.
    listener_->handleGetURLEvent("qx90utility://launch?uri=socket://5.6.7.8&droppedTask=Wifi&droppedTask=Register");
    platform::Dictionary stored = com_orvane_ch_postponedSetupOptionsForDevice(*defaults_, "socket://5.6.7.8");
    const platform::Value* tasks = stored.find(kKVRPostponedSetupOptionsDroppedTasksKey);
    ASSERT_TRUE(tasks && tasks->array());
    EXPECT_EQ(tasks->array()->size(), 2u);

    // No device: nothing stored.
    listener_->handleGetURLEvent("qx90utility://launch?droppedTask=Wifi");
    all = defaults_->dictionaryForKey(kKVRPostponedSetupOptionsDefaultsKey).value_or(platform::Dictionary{});
    EXPECT_EQ(all.size(), 2u);
}

// Sends the output of the URL builder through the listener, so that encoding and scanning are
// checked against each other.
TEST_F(ListenerTest, BuilderURLsScanBackToTheirValues) {
    const std::string uri = "socket://10.1.2.3";
    // Each value would break a careless encoding: "a&b=c" would split into two parameters, "% " is
    // not a valid escape, and "Grüße" needs several bytes for one letter. The empty string last
    // must survive as a fourth element.
    const std::vector<std::string> params = {"a&b=c", "50% off", "Grüße", ""};
    auto url = com_qz_ch_launchUtilityURLWithDeviceURI(uri, "SN 1&2", "Print Quality", params);
    ASSERT_TRUE(url);
    listener_->handleGetURLEvent(*url);
    ASSERT_EQ(recorder_.launches.size(), 1u);
    const Launch& l = recorder_.launches[0];
    EXPECT_EQ(l.uri, uri);
    EXPECT_EQ(action(l), "Print Quality");
    EXPECT_EQ(l.options.find(kWZTLaunchOptionSerialNumberKey)->stringOr(), "SN 1&2");
    EXPECT_EQ(strings(l, kWZTLaunchOptionActionArgumentsKey), params);
}

// Covers the route from a device string to a launch. A row with a refusal text expects a second
// log line, and a row with an empty uri expects no launch.
TEST_F(ListenerTest, DeviceStringTable) {
    struct Case {
        const char* text;
        const char* uri;  // "" no device
        const char* name;
        const char* refusal;  // "" none logged
    };
    // A few rows show which field wins: ZCFName is taken over Name, the address of the queue named
    // by QID replaces the IP, and the second IP replaces the first. In the last row "Name:" and
    // ":x" are dropped for having an empty value and an empty key.
    const Case cases[] = {
        {"TCP;IP:192.168.1.20;Name:Front desk", "socket://192.168.1.20", "Front desk", ""},
        {"ZCF;IP:qx90-office.local;Name:N;ZCFName:Z", "socket://qx90-office.local", "Z", ""},
        {"TCP;IP:fe80::1", "socket://[fe80::1]", "", ""},
        {"TCP;IP:1.2.3.4/x", "", "", "Refused device string: not an address or host name: 1.2.3.4/x"},
        {"TCP;IP:1.2.3.4?evil=1", "", "", "Refused device string: not an address or host name: 1.2.3.4?evil=1"},
        {"TCP", "", "", "Refused device string: not an address or host name: "},
        {"USB;MANUFACTURER:Orvane;MDL:QX90 Pro;SN:A&1", "usb://Orvane/QX90%20Pro?serial=A%261", "", ""},
        {"BLT;ADDR:00:11:22:33:44:55;MANUFACTURER:Orvane;MDL:QX90", "bluetooth://00:11:22:33:44:55?vendor=Orvane&product=QX90",
         "", ""},
        {"XYZ;IP:1.2.3.4", "", "", ""},
        {"TCP;IP:1.2.3.4;QID:QX90_Office", "dnssd://QX90%20Office._pdl-datastream._tcp.local./", "", ""},
        {"TCP;IP:1.2.3.4;Name:;IP:5.6.7.8;:x", "socket://5.6.7.8", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recorder_.launches.clear();
        log_.clear();
        platform::Dictionary parameters{{std::string(kWZTEventDirectKeyword), std::string(c.text)}};
        listener_->handleOpenEvent(parameters);
        std::vector<std::string> expectedLog = {std::string("Received event: ") + c.text};
        // An unknown kind such as XYZ gives no device but also no refusal line, so only the
        // "Received event" line is expected there.
        if (*c.refusal) expectedLog.emplace_back(c.refusal);
        EXPECT_EQ(log_, expectedLog);
        if (!*c.uri) {
            EXPECT_TRUE(recorder_.launches.empty());
            continue;
        }
        ASSERT_EQ(recorder_.launches.size(), 1u);
        EXPECT_EQ(recorder_.launches[0].uri, c.uri);
        // An empty name in the table means that the name is not checked, not that it has to be
        // empty.
        if (*c.name) {
            EXPECT_EQ(recorder_.launches[0].name, c.name);
        }
    }
}

TEST_F(ListenerTest, OpenAndReopenEvents) {
    // A reopen with no parameters calls the reopen callback and launches nothing.
    listener_->handleReopenEvent();
    EXPECT_EQ(recorder_.reopens, 1);
    EXPECT_TRUE(recorder_.launches.empty());

    // The assistant without a device launches; "Message Center" without one does not.
    listener_->handleOpenEvent({{"odoc", "orvaneassistant"}});
    ASSERT_EQ(recorder_.launches.size(), 1u);
    // The launch came with a null device, which Recorder turns into "".
    EXPECT_EQ(recorder_.launches[0].uri, "");
    listener_->handleOpenEvent({{"odoc", "Message Center"}});
    EXPECT_EQ(recorder_.launches.size(), 1u);

    // 'prdt' wins over 'pURI', which wins over '----'; 'AKWP' only with 'odoc' and as a list.
    recorder_.launches.clear();
    // Each of the three sources names another device, so the result shows which one was used. The
    // queue's name from the fixture's look-up confirms that it was 'prdt'.
    listener_->handleOpenEvent({{"prdt", "QX90_Office"}, {"pURI", "socket://9.9.9.9"}, {"----", "TCP;IP:8.8.8.8"},
                                {"odoc", "PrintQuality"}, {"AKWP", platform::Array{"x", "y"}}});
    ASSERT_EQ(recorder_.launches.size(), 1u);
    EXPECT_EQ(recorder_.launches[0].queue, "QX90_Office");
    EXPECT_EQ(recorder_.launches[0].name, "Printer QX90_Office");
    EXPECT_EQ(strings(recorder_.launches[0], kWZTLaunchOptionActionArgumentsKey), (std::vector<std::string>{"x", "y"}));
    // The same kind of list as above, but with no 'odoc' beside it: the launch still happens and
    // the arguments are left out.
    listener_->handleOpenEvent({{"pURI", "socket://9.9.9.9"}, {"AKWP", platform::Array{"x"}}});
    ASSERT_EQ(recorder_.launches.size(), 2u);
    EXPECT_EQ(recorder_.launches[1].uri, "socket://9.9.9.9");
    EXPECT_FALSE(recorder_.launches[1].options.contains(kWZTLaunchOptionActionArgumentsKey));
    // A string where the list belongs costs only the arguments, not the launch. It is the third
    // launch since the list was cleared, hence index 2 below.
    listener_->handleOpenEvent({{"pURI", "socket://9.9.9.9"}, {"odoc", "a"}, {"AKWP", "not a list"}});
    EXPECT_FALSE(recorder_.launches[2].options.contains(kWZTLaunchOptionActionArgumentsKey));
    // A 'pURI' of a queue's device gets the queue.
    listener_->handleOpenEvent({{"pURI", "dnssd://QX90%20Office._pdl-datastream._tcp.local./"}});
    EXPECT_EQ(recorder_.launches[3].queue, "QX90_Office");
    // Values of the wrong type are ignored.
    recorder_.launches.clear();
    // With the number ignored there is no device, and with the empty list ignored there is no
    // action, so nothing is left to launch.
    listener_->handleOpenEvent({{"pURI", 42}, {"odoc", platform::Array{}}});
    EXPECT_TRUE(recorder_.launches.empty());
}

TEST(DeviceString, AddressAndQueueNameChecks) {
    // "a.b." passes because the empty label after the last dot starts at the very end of the text.
    // In "a..b" below, the empty label lies in the middle and is refused.
    for (const char* ok : {"10.0.0.1", "::1", "printer", "qx90-office.example.com", "a.b."})
        EXPECT_TRUE(WZTIsAddressLiteralOrHostName(ok)) << ok;
    // One character over the limit of 63 for a label. The list below holds only a pointer to these
    // characters.
    const std::string longLabel(64, 'a');  // kept alive for the loop
    for (const char* bad : {"", "1.2.3.4/x", "-lead", "a..b", "host name", "x@y", "a_b", longLabel.c_str()})
        EXPECT_FALSE(WZTIsAddressLiteralOrHostName(bad)) << bad;
    for (const char* ok : {"QX90", "QX90_Office-2", "Ünïcode"}) EXPECT_TRUE(WZTIsValidQueueName(ok)) << ok;
    // The space and the tab are caught by the same comparison, which refuses each byte up to and
    // including the space.
    for (const char* bad : {"", "a b", "a/b", "a#b", "a?b", "a'b", "a\"b", "a\\b", "a\tb"})
        EXPECT_FALSE(WZTIsValidQueueName(bad)) << bad;
    // One byte over the limit of 127.
    EXPECT_FALSE(WZTIsValidQueueName(std::string(128, 'q')));
    WZTDeviceString parsed = WZTParseDeviceString("TCP;IP:1.2.3.4;IP:5.6.7.8;Bare;K:");
    EXPECT_EQ(parsed.kind, "TCP");
    // Only IP is left: "TCP" and "Bare" have no colon, "K:" has no value, and the second IP
    // overwrote the first.
    EXPECT_EQ(parsed.fields.size(), 1u);
    EXPECT_EQ(parsed.fields["IP"], "5.6.7.8");
}

TEST(PercentDecoding, UTF8Only) {
    // Only percent escapes are decoded. A plus sign stays a plus sign and does not become a space
    // as it would in form data.
    EXPECT_EQ(WZTPercentDecodeUTF8("a%20b+c"), "a b+c");
    EXPECT_EQ(WZTPercentDecodeUTF8("Gr%C3%BC%C3%9Fe"), "Grüße");
    // The first is a lead byte without its continuation byte, and the next three are incomplete or
    // not hexadecimal. The last three decode to bytes that UTF-8 forbids: an overlong slash, the
    // surrogate U+D800, and U+110000, one past the last code point.
    for (const char* bad : {"%C3%28", "%", "%4", "%zz", "%C0%AF", "%ED%A0%80", "%F4%90%80%80"})
        EXPECT_FALSE(WZTPercentDecodeUTF8(bad)) << bad;
}

}  // namespace
