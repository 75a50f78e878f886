// Launch URLs as the utility reads them: every value comes back whole, whatever it holds.
#include "common-lib/WZTLaunchURL.h"

#include <gtest/gtest.h>

#include "support/LaunchURLReader.h"

namespace {

// Sends launch URLs there and back: one function builds the URL from a device URI, a serial
// number, an action and parameters, launchurl::read takes it apart, and the fields must come back
// unchanged. Each row of this type is one such request, with a label for failures. Further tests
// pin the exact text, the refusal without a device URI and one parameter that comes back in
// another spelling.
struct Case {
    const char* what;
    std::string uri, serial, action;
    std::vector<std::string> params;
};

TEST(WZTLaunchURL, ReaderGetsBackEveryField) {
    // The rows hold characters that a URL gives a meaning. A parameter "%41" must come back as
    // those three characters and not as "A", so the percent sign itself has to be escaped, and
    // "a+b" must not turn into "a b".
    const Case cases[] = {
        {"plain", "usb://Orvane/QX90?serial=SN1", "SN1", "ConsumableLevel.ShowSuppliesTab", {}},
        {"ampersand and equals", "dnssd://QX90%20x._pdl-datastream._tcp.local./?bidi&a=b", "A&B=C", "x=y&z", {"k=v&w"}},
        {"plus and percent", "socket://192.0.2.7:9100", "1+1", "100%", {"%41", "a+b", "%", "%%2"}},
        {"blanks", "usb://Orvane/QX90 Label Printer?serial=SN 2", "SN 2", "Message Center", {" lead", "trail ", "a b"}},
        {"UTF-8", "usb://Orvane/Étiquette?serial=Ω", "Ω€𝄞", "Ünïcödé", {"标签打印机", "✓"}},
        {"repeated params in order", "usb://o/q", "S", "com.orvane.messagecenter.launcher.action.selectEvent",
         {"one", "two", "two", "", "three"}},
        {"empty serial", "usb://o/q", "", "QuietMode", {"p"}},
        {"empty action", "usb://o/q", "S", "", {}},
        {"reserved characters", "ipp://h/p", ":/?#[]@!$'()*,;", "~-._", {"#frag", "?q", "/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto url = com_qz_ch_launchUtilityURLWithDeviceURI(c.uri, c.serial, c.action, c.params);
        ASSERT_TRUE(url);
        // rfind with position 0 looks only at the start of the text, so this is a prefix test.
        EXPECT_EQ(url->rfind("qx90utility://launch?", 0), 0u) << *url;
        const launchurl::Reading r = launchurl::read(*url);
        EXPECT_TRUE(r.unknown.empty());
        EXPECT_TRUE(r.invalid.empty());
        EXPECT_EQ(r.uri, c.uri);
        // An empty serial number or action is left out of the URL and reads back as no value.
        // Empty entries in params are kept, as the row of repeated params shows.
        EXPECT_EQ(r.serialNumber, c.serial.empty() ? std::nullopt : std::optional<std::string>(c.serial));
        EXPECT_EQ(r.action, c.action.empty() ? std::nullopt : std::optional<std::string>(c.action));
        EXPECT_EQ(r.params, c.params);
        // Only unreserved characters and escapes follow the first "=" of each parameter.
        for (char ch : url->substr(url->find('?') + 1))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("-._~%=&").find(ch) != std::string_view::npos)
                << "unescaped '" << ch << "' in " << *url;
    }
}

TEST(WZTLaunchURL, ExactFormForASimpleRequest) {
    // A blank becomes %20, not "+". The order is uri, serialNumber, action, then one params for
    // each value, and the second case shows the empty fields leaving no trace.
    EXPECT_EQ(com_qz_ch_launchUtilityURLWithDeviceURI("usb://Orvane/QX90?serial=X 1", "X 1", "QuietMode"),
              "qx90utility://launch?uri=usb%3A%2F%2FOrvane%2FQX90%3Fserial%3DX%201&serialNumber=X%201&action=QuietMode");
    EXPECT_EQ(com_qz_ch_launchUtilityURLWithDeviceURI("u", "", "", {"a", "b"}),
              "qx90utility://launch?uri=u&params=a&params=b");
}

TEST(WZTLaunchURL, NoURIGivesNoURL) {
    // The device URI is the one field that cannot be left out; the others do not make up for it.
    EXPECT_FALSE(com_qz_ch_launchUtilityURLWithDeviceURI("", "SN", "action"));
    EXPECT_FALSE(com_qz_ch_launchUtilityURLWithDeviceURI("", "SN", "action", {"p"}));
}

TEST(WZTLaunchURL, WendalAssistantParameterReadsAsTheUtilityNamesIt) {
    // An exception to the unchanged return: wENDALassistant goes in and WendalAssistant is read,
    // while the value beside it keeps its spelling.
    const auto url = com_qz_ch_launchUtilityURLWithDeviceURI("usb://o/q", "", "orvaneassistant",
                                                            {"HWGuideAssistant", "wENDALassistant"});
    ASSERT_TRUE(url);
    EXPECT_EQ(launchurl::read(*url).params, (std::vector<std::string>{"HWGuideAssistant", "WendalAssistant"}));
}

}  // namespace
