// Model links: fields stay inside their query value; only web addresses are given out.
#include "common-lib/WZTLinksFactory.h"

#include <gtest/gtest.h>

#include <map>

#include "common-lib/WZTConstants.h"
#include "support/LaunchURLReader.h"
#include "support/TestSupport.h"

namespace {

// A connection with fixed answers: the factory reads nothing else of one.
struct Connection final : WZTPrinterConnectionProtocol {
    std::string model, serial, name;
    Connection(std::string m, std::string s, std::string n) : model(std::move(m)), serial(std::move(s)), name(std::move(n)) {}
    std::string modelName() const override { return model; }
    std::string printerName() const override { return name; }
    std::string serialNumber() const override { return serial; }
    int connectionType() const override { return kWZTConnectionTypeUSB; }
};

TEST(WZTLinksFactory, TheQX90OrderLinkKeepsASerialWithAmpersandAsOneValue) {
    // Support depends on the key and the model together: the order key is accepted for QX90 and
    // refused for QX91, and an unknown key is refused even for the known model.
    ASSERT_TRUE(WZTLinksFactory::isLinkSupported(kWZTAlertsOrderURLKey, "QX90"));
    EXPECT_FALSE(WZTLinksFactory::isLinkSupported(kWZTAlertsOrderURLKey, "QX91"));
    EXPECT_FALSE(WZTLinksFactory::isLinkSupported("NoSuchLink", "QX90"));

    // The serial is chosen to break a link that pastes it in raw. An unescaped ampersand would
    // split it into "A" and a second pair "B=C D#1", and the comparison at the end would then see
    // three entries instead of two.
    const auto link = WZTLinksFactory::linkForKey(kWZTAlertsOrderURLKey, Connection("QX90", "A&B=C D#1", "Desk"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->rfind("https://www.orvane.com/supplies/order?", 0), 0u) << *link;
    // Read back by the launch-URL reader's query rules: two parameters, the serial whole.
    std::map<std::string, std::string> query;
    const std::string q = link->substr(link->find('?') + 1);
    std::size_t pos = 0;
    // The last pair has no ampersand after it, so find returns npos and the min turns that into
    // q.size(). The next pos is then q.size() + 1, which ends the loop. After a leading
    // "model=QX90" the ampersand is at 10 and the next pair starts at 11. A trailing ampersand
    // leaves an empty pair, which fails the check for an equals sign.
    while (pos <= q.size()) {
        const std::size_t amp = std::min(q.find('&', pos), q.size());
        const std::string pair = q.substr(pos, amp - pos);
        const std::size_t eq = pair.find('=');
        ASSERT_NE(eq, std::string::npos) << pair;
        // A value that cannot be decoded is stored as "?", which matches neither expected value,
        // so a bad escape shows up in the comparison.
        query[pair.substr(0, eq)] = launchurl::percentDecode(pair.substr(eq + 1)).value_or("?");
        pos = amp + 1;
    }
    EXPECT_EQ(query, (std::map<std::string, std::string>{{"model", "QX90"}, {"serial", "A&B=C D#1"}}));
    // A field the link needs is missing.
    EXPECT_FALSE(WZTLinksFactory::linkForKey(kWZTAlertsOrderURLKey, Connection("QX90", "", "Desk")));
}

TEST(WZTLinksFactory, OnlyWebAddressesAreGivenOut) {
    testsupport::TempDir prefix;
    // The file name is the model name: L1.plist answers for the model "L1" once ORVANE_PREFIX
    // points at this tree.
    testsupport::writeFile(prefix / "share/orvane/common-lib/Models/L1.plist", R"(<plist version="1.0"><dict>
        <key>Links</key><dict>
          <key>web</key><string>HTTP://example.org/{name}</string>
          <key>script</key><string>javascript:alert(1)</string>
          <key>file</key><string>file:///etc/passwd</string>
          <key>ftp</key><string>ftp://example.org/x</string>
          <key>nohost</key><string>https:///path</string>
          <key>relative</key><string>//example.org/x</string>
          <key>blank</key><string></string>
          <key>number</key><integer>3</integer>
          <key>unknown</key><string>https://example.org/{country}</string>
          <key>unclosed</key><string>https://example.org/{model</string>
        </dict></dict></plist>)");
    testsupport::EnvGuard env("ORVANE_PREFIX", prefix.path());
    const Connection connection("L1", "S", "My Printer/../x");
    // The slashes in the printer name become %2F, so the name stays one path segment and its ".."
    // cannot climb. The scheme is matched without regard to case and is given out as the plist
    // writes it.
    EXPECT_EQ(WZTLinksFactory::linkForKey("web", connection), "HTTP://example.org/My%20Printer%2F..%2Fx");
    // The last key, "none", is not in the plist at all; it must give the same empty answer as the
    // entries that are present but refused.
    for (const char* key : {"script", "file", "ftp", "nohost", "relative", "blank", "number", "unknown", "unclosed", "none"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(WZTLinksFactory::linkForKey(key, connection));
    }
    EXPECT_TRUE(WZTLinksFactory::isLinkSupported("web", "L1"));
    // The plist does hold "script", so being listed is not enough: the support check applies the
    // address rule as well.
    EXPECT_FALSE(WZTLinksFactory::isLinkSupported("script", "L1"));
}

}  // namespace
