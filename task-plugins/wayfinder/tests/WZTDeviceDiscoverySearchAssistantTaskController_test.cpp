// labels: gui
// The search step's list driven through the discovery delegate calls with real service
// records: merging, removal, selection kept across inserts and removals, the filter bar's
// text and type, late infos, and the Qt model's consistency.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using wayfindertest::record;
using Step = WZTDeviceDiscoverySearchAssistantTaskController;

namespace {

// The name serves both as the host in the URI and as the device name, and it is not escaped, so it
// must be usable as a host name.
std::shared_ptr<ADMServiceInfo> ipPrinter(const std::string& name, const std::string& address,
                                          const std::string& model = "QX90") {
    return record({"socket://" + name + ".local:9100/?bidi", "IP", model, name, {address}});
}

// Only the URI gets the escaped name; the record keeps the plain one for display. The loop ends
// because the replacement contains no space: "QX90 Office" becomes "QX90%20Office" in one pass.
std::shared_ptr<ADMServiceInfo> bonjour(const std::string& name, const std::string& type, const std::string& address) {
    std::string host = name;
    for (std::size_t at; (at = host.find(' ')) != std::string::npos;) host.replace(at, 1, "%20");
    return record({"dnssd://" + host + "._" + type + "._tcp.local./?bidi", "Rendezvous", "QX90", name, {address}});
}

// Has neither name nor address, so its row shows the model "QX90" as its name and the serial
// number as its details.
std::shared_ptr<ADMServiceInfo> usbPrinter(const std::string& serial) {
    return record({"usb://Orvane/QX90?serial=" + serial, "USB", "QX90", "", {}, serial});
}

class SearchStep : public ::testing::Test {
protected:
    void SetUp() override {
        assistant = WZTAssistantController::create();
        step = std::make_shared<Step>();
        ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
        step->joinAssistantWithController(assistant, nullptr);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(step->taskView());
        window->resize(640, 420);
        window->show();
        // Watches each change signal of the list model. In Fatal mode a wrong row count or a badly
        // bracketed insert ends the process, so each test here also checks the model's consistency
        // without saying so.
        tester = std::make_unique<QAbstractItemModelTester>(step->deviceListModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The tester goes first, while the model it watches still exists, and then the window with the
    // task view in it. The step itself is released later, with the fixture's members.
    void TearDown() override {
        tester.reset();
        window.reset();
    }

    // Found, and its info built and handed back.
    void find(const std::shared_ptr<ADMServiceInfo>& service) {
        ASSERT_TRUE(service);
        step->didFindService(service);
        spinUntilBuilt();
    }
    // Infos are built asynchronously, and the count falls to 0 once each has been handed back or
    // dropped. Tests may look at the rows only after that.
    void spinUntilBuilt() {
        ASSERT_TRUE(waitUntil([&] { return step->serviceInfosBeingResolvedCount() == 0; }, 5.0));
    }
    // The names in the order shown, after filtering and sorting. A row without a name gives ""
    // instead of throwing.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& i : step->discoveryInfos()) out.push_back(i->deviceName().value_or(""));
        return out;
    }
    // Asks the Qt model, whereas names() asks the step's own list; tests that use both also check
    // that the two agree.
    int rows() { return step->deviceListModel()->rowCount(); }
    bool continueEnabled() { return assistant->assistantWorkflowManager()->isContinueButtonEnabled(); }

    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<Step> step;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// The row lives as long as one of its services does: removing ipp leaves it with pdl-datastream,
// and removing that one too takes the row away.
TEST_F(SearchStep, ServicesOfOneDeviceShareARow) {
    auto ipp = bonjour("QX90 Office", "ipp", "192.0.2.7");
    auto pdl = bonjour("QX90 Office", "pdl-datastream", "192.0.2.7");
    find(ipp);
    find(pdl);
    EXPECT_EQ(rows(), 1);
    ASSERT_EQ(step->discoveryInfos().front()->serviceInfos().size(), 2u);
    step->didRemoveService(ipp);
    EXPECT_EQ(rows(), 1);
    step->didRemoveService(pdl);
    EXPECT_EQ(rows(), 0);
    // The set exists but is empty, because a device was listed once. It is null only as long as
    // nothing has ever been listed.
    EXPECT_TRUE(step->deviceServicesInfos() && step->deviceServicesInfos()->empty());
}

TEST_F(SearchStep, UsbAndBonjourOfOnePrinterAreTwoRows) {
    find(usbPrinter("SN1"));
    find(bonjour("QX90 Office", "ipp", "192.0.2.7"));
    EXPECT_EQ(rows(), 2);
}

TEST_F(SearchStep, SelectionFollowsItsDeviceAcrossInsertAndRemoval) {
    step->setSortDescriptors({{"deviceName", true}});
    for (const char* n : {"b", "d", "f", "h"}) find(ipPrinter(n, std::string("192.0.2.") + std::to_string(n[0])));
    ASSERT_EQ(names(), (std::vector<std::string>{"b", "d", "f", "h"}));
    step->selectRow(3);
    EXPECT_TRUE(continueEnabled());
    find(ipPrinter("c", "192.0.2.99"));  // lands at row 1
    ASSERT_EQ(names(), (std::vector<std::string>{"b", "c", "d", "f", "h"}));
    // Row 3 held "h"; the insert at row 1 pushes it to 4, and the selection has to go with it.
    EXPECT_EQ(step->selectedRow(), 4);
    EXPECT_EQ(step->discoveryInfos()[4]->deviceName(), "h");

    // Removal before the selection moves it up; at the selection clears it.
    auto d = ipPrinter("q", "192.0.2.100");
    // This record has the same address as "d" but another URI, and "d" stays listed: an address
    // alone does not decide what is removed.
    step->didRemoveService(d);  // another service of no listed device: nothing
    EXPECT_EQ(rows(), 5);
    auto list = step->discoveryInfos();
    // Removes "b" at row 0, so "h" and the selection move from 4 back to 3.
    step->didRemoveService(list[0]->serviceInfos().front());
    EXPECT_EQ(step->selectedRow(), 3);
    EXPECT_TRUE(continueEnabled());
    // Now the selected row itself goes. The selection does not jump to a neighbour, and continue
    // is disabled along with it.
    step->didRemoveService(step->discoveryInfos()[3]->serviceInfos().front());
    EXPECT_EQ(step->selectedRow(), -1);
    EXPECT_FALSE(continueEnabled());
}

// The sort has to be stable. All three rows have the model "QX90", so sorting by it must leave z,
// a, m as they arrived.
TEST_F(SearchStep, EqualEntriesKeepArrivalOrder) {
    for (const char* n : {"z", "a", "m"}) find(ipPrinter(n, std::string("192.0.2.") + std::to_string(n[0])));
    EXPECT_EQ(names(), (std::vector<std::string>{"z", "a", "m"}));
    step->setSortDescriptors({{"modelName", true}});  // all equal: order kept
    EXPECT_EQ(names(), (std::vector<std::string>{"z", "a", "m"}));
}

TEST_F(SearchStep, ARecordRemovedWhileItsInfoIsBuiltIsNeverListed) {
    auto late = ipPrinter("late", "192.0.2.50");
    step->didFindService(late);
    // Follows at once, with no event loop in between, so the info is still being built when its
    // service is taken back.
    step->didRemoveService(late);
    // There is no state to wait for when something must not happen, so the test gives a late
    // result a fixed time to turn up.
    spinFor(0.3);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(step->deviceServicesInfos());
    // A step that resigned meanwhile drops the result too.
    step->didFindService(ipPrinter("gone", "192.0.2.51"));
    step->taskWillResignActive();
    spinFor(0.3);
    EXPECT_EQ(rows(), 0);
}

// The three rows differ in name, connection and details but share the model, so each text shows
// which field it was found in. The USB row appears as "QX90", its model.
TEST_F(SearchStep, SearchTextMatchesEachFieldInAnyCase) {
    find(ipPrinter("OFFICE-PRINTER", "192.0.2.7"));
    find(usbPrinter("SERIALXYZ"));
    find(record({"socket://lab.local:9100/?bidi", "IP", "QX90", "Lab", {"198.51.100.4"}}));
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"office", {"OFFICE-PRINTER"}},                // device name
        {"usb", {"QX90"}},                             // connection name
        {"serialxyz", {"QX90"}},                       // details
        {"198.51", {"Lab"}},                           // details
        {"qx90", {"OFFICE-PRINTER", "QX90", "Lab"}},   // model name
        {"nothing", {}},
        {"", {"OFFICE-PRINTER", "QX90", "Lab"}},
    };
    for (const auto& c : cases) {
        // Each text filters the full list again, not the previous result: after "nothing" has
        // emptied the list, the empty text brings all three rows back.
        step->deviceListSearchField()->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(names(), c.expected) << c.text;
    }
}

// One row for each of three connection types. Types that no row has must give an empty list and
// not fall back to all devices.
TEST_F(SearchStep, ConnectionTypePopUpFiltersByBestService) {
    find(ipPrinter("net", "192.0.2.7"));
    find(usbPrinter("SN1"));
    find(bonjour("bon", "ipp", "192.0.2.8"));
    auto* popUp = step->connectionPopUpButton();
    struct Case {
        int tag;
        std::vector<std::string> expected;
    } cases[] = {
        {WZTDeviceListFilterUSB, {"QX90"}},  {WZTDeviceListFilterBonjour, {"bon"}}, {WZTDeviceListFilterIP, {"net"}},
        {WZTDeviceListFilterBluetooth, {}},  {WZTDeviceListFilterSHC, {}},          {WZTDeviceListFilterAll, {"net", "QX90", "bon"}},
    };
    for (const auto& c : cases) {
        // Entries are found by their tag, so the test does not depend on the order of the pop-up.
        // Changing the index is what makes the step filter again.
        popUp->setCurrentIndex(popUp->findData(c.tag));
        EXPECT_EQ(names(), c.expected) << c.tag;
    }
}

// Rows keep their order of arrival, so row 0 is the unsupported "LX-5" and row 1 the supported
// "QX90". The colours are only compared with each other, which leaves the exact shade free.
TEST_F(SearchStep, UnsupportedModelsAreListedGreyedUnderAllDevices) {
    find(ipPrinter("other", "192.0.2.9", "LX-5"));
    find(ipPrinter("mine", "192.0.2.10"));
    ASSERT_EQ(rows(), 2);
    auto* model = step->deviceListModel();
    const QColor grey = model->data(model->index(0, 1), Qt::ForegroundRole).value<QColor>();
    const QColor normal = model->data(model->index(1, 1), Qt::ForegroundRole).value<QColor>();
    EXPECT_NE(grey, normal);
    EXPECT_FALSE(step->isDiscoveryInfoSupported(step->discoveryInfos()[0]));
    EXPECT_TRUE(step->isDiscoveryInfoSupported(step->discoveryInfos()[1]));
    // The header gives each column's sort key under the user role; this is the same key that
    // setSortDescriptors() takes.
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::UserRole).toString(), QStringLiteral("deviceName"));
}

}  // namespace
