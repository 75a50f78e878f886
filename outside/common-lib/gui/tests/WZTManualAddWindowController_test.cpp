// labels: gui
// The manual-add sheet (addresses checked, the filter's refusal shown, an accepted service
// handed back), the address forms, connection names, and the connect sheet's abort.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/WZTAddressFormatChecking.h"
#include "common-lib/WZTConnectWindowController.h"
#include "common-lib/WZTConnectionName.h"
#include "common-lib/WZTManualAddWindowController.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using platform::gui::testing::waitUntil;

namespace {

// Provides the window that each sheet is attached to. It is shown in the constructor, before a
// sheet is begun on it.
struct Window {
    QWidget widget;
    Window() {
        widget.setWindowTitle("Printer Setup");
        widget.resize(620, 420);
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(new QLabel("Select your printer"));
        layout->addStretch();
        widget.show();
    }
};

// Refuses every address but 10.0.0.5, as a search step refuses models it may not set up.
class OnlyOneAddress final : public WZTManualAddWindowControllerFilterProtocol {
public:
    // Each request is recorded before it is decided, with an empty string for a missing service or
    // address. This lets a test tell a refusal by the filter from an input that never got this
    // far. The error pointer may be null.
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& service, std::string* error) override {
        asked.push_back(service ? service->uri().value_or("") : "");
        if (service && service->uri().value_or("").find("10.0.0.5") != std::string::npos) return true;
        if (error) *error = "This printer model is not supported by this assistant.";
        return false;
    }
    std::vector<std::string> asked;
};

}  // namespace

TEST(WZTAddressFormatChecking, IPv4Addresses) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"1.2.3.4", true},     {"255.255.255.255", true}, {"0.0.0.0", true},     {"256.1.1.1", false},
        {"1.2.3", false},      {" 1.2.3.4", false},       {"1.2.3.4 ", false},   {"1.2.3.4.5", false},
        {"1..3.4", false},     {"01.2.3.4", false},       {"1.2.3.4a", false},   {"1234.1.1.1", false},
        {"", false},           {"a.b.c.d", false},        {"-1.2.3.4", false},   {"1.2.3.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(WZTAddressFormatChecking::isIPv4AddressValid(c.address), c.valid) << c.address;
}

TEST(WZTAddressFormatChecking, HostNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    // A label of a host name may have 63 characters, so 64 is the first length that fails. The
    // string must outlive the table, which keeps only a pointer to its text.
    const std::string longLabel(64, 'a');
    // "1.2.3" is refused although its characters are allowed in a name. Otherwise an incomplete IP
    // address would pass as a host name, and the sheet would accept it.
    const Case cases[] = {
        {"printer", true},     {"qx90-office.local", true}, {"a.b", true},        {"-printer", false},
        {"printer-", false},   {"pr inter", false},         {"a..b", false},      {"1.2.3", false},
        {"", false},           {"printer.", false},         {longLabel.c_str(), false}, {"bad/name", false},
    };
    for (const Case& c : cases) EXPECT_EQ(WZTAddressFormatChecking::isHostNameValid(c.name), c.valid) << c.name;
}

TEST(WZTLocalizedConnectionNameForType, KnownTypesAndOthers) {
    EXPECT_EQ(WZTLocalizedConnectionNameForType("USB"), "USB");
    EXPECT_EQ(WZTLocalizedConnectionNameForType("Rendezvous"), "Bonjour");
    // A type without a name of its own comes back unchanged, so the user sees the raw type and not
    // an empty text.
    EXPECT_EQ(WZTLocalizedConnectionNameForType("Something"), "Something");
}

TEST(WZTManualAddWindowController, RefusedServiceShowsTheFilterErrorAndAcceptedOneEnds) {
    Window window;
    // The sheet is given a plain pointer to the filter, so the filter is declared first and is
    // destroyed after the sheet.
    OnlyOneAddress filter;
    WZTManualAddWindowController sheet;
    sheet.setFilter(&filter);
    // The 9 is not a known type and is dropped, while the others keep their order. That order also
    // decides what an index in the pop-up means further down.
    sheet.setAvailableAddressTypes({1, 2, 3, 9});
    EXPECT_EQ(sheet.availableAddressTypes(), (std::vector<int>{1, 2, 3}));
    sheet.setTaskDescription("Enter the address of the printer you want to set up.");
    sheet.setOkButtonTitle("Continue");
    std::vector<int> codes;
    ASSERT_TRUE(sheet.beginSheetModalFortWindow(&window.widget, [&](int code) { codes.push_back(code); }));
    ASSERT_TRUE(waitUntil([&] { return sheet.window()->isVisible(); }));

    // Not an address: the sheet says so and does not ask the filter.
    sheet.addressField()->setText("1.2.3");
    // "1.2.3" fails as an IP address and as a host name, so the click ends before a service is
    // made.
    sheet.okButton()->click();
    EXPECT_EQ(sheet.errorField()->text(), "Enter the printer's IP address or host name.");
    EXPECT_TRUE(filter.asked.empty());

    // A service the filter refuses: its text, and the sheet stays up.
    sheet.addressField()->setText("192.168.1.20");
    sheet.okButton()->click();
    EXPECT_EQ(sheet.errorField()->text(), "This printer model is not supported by this assistant.");
    ASSERT_EQ(filter.asked.size(), 1u);
    // The first type is selected at the start and gives the socket form of the address. The text
    // typed by the user appears in it without change.
    EXPECT_EQ(filter.asked[0], "socket://192.168.1.20");
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(platform::gui::SheetHost::forWindow(&window.widget)->hasAttachedSheet());
    // A refused service is not kept, so a caller cannot pick it up while the sheet is still open.
    EXPECT_FALSE(sheet.serviceInfo());
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window.widget, "docs/images/common-lib-manual-add.png"));

    // Accepted: the service is handed back and the sheet ends with 1.
    sheet.typePopUp()->setCurrentIndex(1);
    sheet.addressField()->setText("10.0.0.5");
    sheet.okButton()->click();
    // The handler runs after the sheet has ended, which may be later than the click, so the test
    // waits for the code before it reads the service.
    ASSERT_TRUE(waitUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{1});
    ASSERT_TRUE(sheet.serviceInfo());
    // The second type in the pop-up gives another scheme and adds a path, which shows that the
    // selection was read at the click.
    EXPECT_EQ(filter.asked.back(), "ipp://10.0.0.5/ipp/print");
}

TEST(WZTManualAddWindowController, CancelEndsWithZeroAndNoService) {
    Window window;
    WZTManualAddWindowController sheet;
    std::vector<int> codes;
    ASSERT_TRUE(sheet.beginSheetModalFortWindow(&window.widget, [&](int code) { codes.push_back(code); }));
    // A valid address is typed first, so the missing service at the end comes from the cancel and
    // not from an empty field.
    sheet.addressField()->setText("10.0.0.5");
    sheet.cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_FALSE(sheet.serviceInfo());
}

TEST(WZTConnectWindowController, AbortReachesItsHandlerAndEndSheetDoesNot) {
    Window window;
    // Both passes use the same window with a new controller each. The first must leave no sheet
    // attached, or the second could not begin its own cleanly.
    for (bool abort : {true, false}) {
        WZTConnectWindowController connect;
        int aborted = 0;
        ASSERT_TRUE(connect.beginSheetModalForWindow(&window.widget, [&] { ++aborted; }));
        ASSERT_TRUE(waitUntil([&] { return connect.window()->isVisible(); }));
        EXPECT_TRUE(connect.isShown());
        if (abort) {
            EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window.widget, "docs/images/common-lib-connect.png"));
            connect.abortButton()->click();
        } else {
            connect.endSheet();
        }
        // Either way of closing may finish later than the call, so the count is read only once the
        // sheet is gone. An abort handler called by endSheet on the way would then show up as 1
        // instead of 0.
        ASSERT_TRUE(waitUntil([&] { return !connect.isShown(); }));
        EXPECT_EQ(aborted, abort ? 1 : 0);
        EXPECT_FALSE(platform::gui::SheetHost::forWindow(&window.widget)->hasAttachedSheet());
    }
}
