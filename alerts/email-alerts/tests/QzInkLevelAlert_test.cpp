// The ink-level mail's texts: subject, detail, ordering and pages lines, the body's layout,
// from the program's table and from an empty one.
#include "email-alerts/QzInkLevelAlert.h"

#include <gtest/gtest.h>

#include "EmailTestSupport.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "email-alerts/QzEmailDeviceServiceInfo.h"

using email_test::EventSpec;
using email_test::makeEvent;

namespace {

// Drives QzInkLevelAlert with events from makeEvent and compares the texts it gives. With a
// strings folder that does not exist, the expected texts show bare keys and built-in wording; with
// the program's own table they are the sentences a reader of the mail sees. The options come
// either from offlineAlertOptions or from printer(), which puts fixed answers in place of the URI,
// service record and page count lookups. The tests go from single lines to the whole body, so a
// body that fails alone points at the layout and not at a line.
const std::string kNoTable = "/nonexistent/strings";  // every key is its own text
const std::string kProgramTable = ORVANE_SOURCE_DIR "/data/email-alerts";

// Options for a printer at uri whose resolution gave parameters, with pages as its answer.
QzInkLevelAlert::Options printer(std::string folder, std::string uri, std::optional<platform::Dictionary> parameters,
                                 std::optional<long long> pages) {
    QzInkLevelAlert::Options o;
    o.stringsFolder = std::move(folder);
    // The lambdas capture by copy because they are stored in the returned options and run after
    // this function's parameters are gone.
    o.urisForDevice = [uri](const std::string&) { return std::optional<std::vector<std::string>>({uri}); };
    // The record is wrapped with the given parameters in place of a real resolution; std::nullopt
    // is handed on as it is.
    o.deviceRecord = [parameters](std::shared_ptr<ADMServiceInfo> record) {
        return QzEmailDeviceServiceInfo::withResolvedService(std::move(record), parameters);
    };
    // Both arguments are ignored, so the count is the same whatever supply the event names.
    o.remainingPages = [pages](const std::shared_ptr<ADMServiceInfo>&, const platform::Array&) { return pages; };
    return o;
}

}  // namespace

TEST(QzInkLevelAlert, SubjectsAndDetailsByGroupWithAnEmptyTable) {
    struct Case {
        const char* suffix;
        const char* type;
        const char* subject;
        const char* detail;
        bool mailable;
    };
    // The type picks the noun: ink and inkcartridge give "Cartridge", tonercartridge gives
    // "Toner", and ribbon gives nothing, which leaves "Replace Cyan " with its trailing blank. The
    // additionalinklevelstatus rows have the same texts as the status ones but are not mailable,
    // so a filled subject does not mean that a mail may go out.
    const Case cases[] = {
        {"status.lowonink", "inkcartridge", "Cyan Cartridge Low", "LowOnInkMessage", true},
        {"status.verylowonink", "ink", "Cyan Cartridge Very Low", "VeryLowOnInkMessage", true},
        {"status.outofink", "tonercartridge", "Replace Cyan Toner", "OutOfInkMessage", true},
        {"additionalinklevelstatus.lowonink.intro", "inkcartridge", "Cyan Cartridge Low", "LowOnInkMessage", false},
        {"additionalinklevelstatus.outofink.ostrel", "ribbon", "Replace Cyan ", "OutOfInkMessage", false},
        {"installed.genuineqz", "inkcartridge", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        EventSpec spec(c.suffix, {"Cyan"}, "C1");
        spec.type = c.type;
        QzInkLevelAlert alert(makeEvent(spec), email_test::offlineAlertOptions(kNoTable));
        EXPECT_EQ(alert.alertSummary(), c.subject);
        EXPECT_EQ(alert.alertDetail(), c.detail);
        EXPECT_EQ(alert.canSupportEmailAlert(), c.mailable);
    }
}

TEST(QzInkLevelAlert, PagesValuesAndTheirMatching) {
    // An unknown count and a count of zero are different answers and must stay so: "?" against
    // "--". A real count puts a star before the colon, so the value has to follow the label
    // directly, as in "remaining*: 150".
    EXPECT_EQ(QzInkLevelAlert::pagesValueText(std::nullopt), ": ?");
    EXPECT_EQ(QzInkLevelAlert::pagesValueText(0), ": --");
    EXPECT_EQ(QzInkLevelAlert::pagesValueText(150), "*: 150");
    const std::vector<std::string> ids{"K", "C", "M"};
    auto colorOf = [](const std::string& id) -> std::optional<std::string> {
        if (id == "K") return "Black";
        if (id == "C") return "Cyan";
        return std::nullopt;  // a supply whose colour is not known
    };
    // The identifiers are walked in the printer's order: K is Black and not wanted, C is Cyan and
    // wanted, so the answer is "C" although Magenta stands first in the wanted list.
    EXPECT_EQ(QzInkLevelAlert::matchingSupplyIdentifier(ids, colorOf, platform::Array{"Magenta", "Cyan"}), "C");
    EXPECT_EQ(QzInkLevelAlert::matchingSupplyIdentifier(ids, colorOf, platform::Array{"Cyan", "Black"}), "K");  // printer order
    // The walk gets as far as M, whose colour is unknown; that must count as no match and not as
    // an error.
    EXPECT_FALSE(QzInkLevelAlert::matchingSupplyIdentifier(ids, colorOf, platform::Array{"Yellow"}));

    struct Case {
        std::optional<long long> pages;
        const char* line;
    };
    // The expected text is the lookup key itself, so it has to be spelled letter for letter as
    // here. 0 and 150 give the same line because the value has no placeholder to go into.
    for (const Case& c : {Case{0, "ApproxiamtePagesRemainingInfo"}, Case{150, "ApproxiamtePagesRemainingInfo"}}) {
        QzInkLevelAlert alert(makeEvent({"status.lowonink", {"Cyan"}, "C1"}),
                              printer(kNoTable, "usb://Orvane/QX90?serial=SN1", std::nullopt, c.pages));
        EXPECT_EQ(alert.approximatePagesInfo(), c.line);  // no "<APR>" in the key itself
    }
    // The same three values again, now through the whole path from remainingPages to the table's
    // sentence, where the value replaces the placeholder.
    QzInkLevelAlert zero(makeEvent({"status.lowonink", {"Cyan"}, "C1"}),
                         printer(kProgramTable, "usb://Orvane/QX90?serial=SN1", std::nullopt, 0));
    EXPECT_EQ(zero.approximatePagesInfo(), "Approximate pages remaining: --");
    QzInkLevelAlert many(makeEvent({"status.lowonink", {"Cyan"}, "C1"}),
                         printer(kProgramTable, "usb://Orvane/QX90?serial=SN1", std::nullopt, 150));
    EXPECT_EQ(many.approximatePagesInfo(), "Approximate pages remaining*: 150");
    // The offline options lead to no page count, so the line falls back to the question mark and
    // is not left out.
    QzInkLevelAlert offline(makeEvent({"status.lowonink", {"Cyan"}, "C1"}), email_test::offlineAlertOptions(kProgramTable));
    EXPECT_EQ(offline.approximatePagesInfo(), "Approximate pages remaining: ?");
}

TEST(QzInkLevelAlert, OrderingLineForms) {
    struct Case {
        const char* selectability;
        const char* part;
        const char* line;
    };
    // The part number is put in brackets only when a selectability number stands before it; alone
    // it is written bare. With neither, the label stays with its trailing blank.
    const Case cases[] = {
        {"S90C", "QX-C1", "Order Genuine Qz Part: S90C (QX-C1)"},
        {"S90C", "", "Order Genuine Qz Part: S90C"},
        {"", "QX-C1", "Order Genuine Qz Part: QX-C1"},
        {"", "", "Order Genuine Qz Part: "},
    };
    for (const auto& c : cases) {
        EventSpec spec("status.lowonink", {"Cyan"}, c.part);
        spec.selectability = c.selectability;
        QzInkLevelAlert alert(makeEvent(spec), email_test::offlineAlertOptions(kNoTable));
        EXPECT_EQ(alert.orderSupply(), c.line);
    }
}

TEST(QzInkLevelAlert, BodiesOfANetworkPrinterAndOfAUSBOne) {
    EventSpec spec("status.lowonink", {"Cyan"}, "QX-C1", "SN1");
    spec.selectability = "S90C";
    spec.model = "QX90 office";
    // The body shows this name without its domain and the dot before it: "qx90-office.local." less
    // "local." gives "qx90-office". The page link keeps the full name, final dot included.
    const platform::Dictionary bonjour{{std::string(kBonjourDomainNameParam), "qx90-office.local."},
                                       {std::string(kBonjourServiceDomainParam), "local."}};
    QzInkLevelAlert network(makeEvent(spec), printer(kProgramTable, "dnssd://QX90%20office._pdl-datastream._tcp.local./?bidi",
                                                     bonjour, 150));
    const QzMail mail = network.eventMail();
    EXPECT_EQ(mail.subject, "Cyan Cartridge Low");
    // The order is fixed: model, network name, subject, detail, ordering line, pages line, link,
    // footer. The blank lines belong to the blocks they separate, so a block that is missing must
    // take its blank line with it.
    EXPECT_EQ(mail.content,
              "QX90 office\n"
              "qx90-office\n"
              "\n"
              "Cyan Cartridge Low\n"
              "The Cartridge is low on ink. Have a replacement ready so printing is not held up.\n"
              "\n"
              "Order genuine part: S90C (QX-C1)\n"
              "\n"
              "Approximate pages remaining*: 150\n"
              "\n"
              "Printer's page: http://qx90-office.local.\n"
              "\n"
              "This mail was sent by your printer's alerts. You can change who gets them in the printer's alert settings.");

    spec.classSuffix = "status.outofink";
    // The bonjour parameters are passed here too, so it is the usb URI, and not a lack of
    // parameters, that leaves the network name and the link out.
    QzInkLevelAlert usb(makeEvent(spec), printer(kProgramTable, "usb://Orvane/QX90?serial=SN1", bonjour, std::nullopt));
    EXPECT_FALSE(usb.networkName());
    EXPECT_FALSE(usb.deviceInfo());
    // The network name line and the link block are gone without leaving doubled blank lines, while
    // the unknown page count still has its line.
    EXPECT_EQ(usb.eventMail().content,
              "QX90 office\n"
              "\n"
              "Replace Cyan Cartridge\n"
              "The Cartridge is out of ink. Replace it to go on printing.\n"
              "\n"
              "Order genuine part: S90C (QX-C1)\n"
              "\n"
              "Approximate pages remaining: ?\n"
              "\n"
              "This mail was sent by your printer's alerts. You can change who gets them in the printer's alert settings.");
}
