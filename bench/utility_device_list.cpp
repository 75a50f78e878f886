// The device list after a list change: 50 printers (print queues of QX90 models) with 10 smart
// groups of 5 rules each, beside 1 printer and no groups, in the same run. One change is a
// queue renamed, read by the device selection (reloadQueues, the road of its refresh timer),
// the model's rebuild on its notice (re-matching, both groups, rows kept by equality), and the
// row data an outline asks for the rows a 520-point pane shows (titles, "%@ (%lu)" counts,
// the blink-aware device titles, status image indexes), with every group expanded. The outline
// itself is not part of this program, so no pixels are painted. Rounds alternate which side
// goes first; the result is each round's ratio (50 / 1) and their median, with the load
// average before and after.
//
// Usage: utility_device_list [rounds (default 9)] [changes per round (default 200)]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/printing/PrintSystem.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/devicelist/WZTOutlineAnimationController.h"
#include "utility/smartgroups/WZTSmartGroup.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kVisibleRows = 26;  // 520 points of 20-point rows

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// What an outline asks of its rows after a reload: the shown rows' data, top to bottom.
class RowReader : public WZTDeviceSelectionDataSourceDelegate, public WZTAnimatedOutlineViewProtocol {
public:
    explicit RowReader(WZTDeviceSelectionDataSource& model) : model_(model), animation_(this) {}

    void deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItemPtr& item) override {
        // The outline reloads after the Smart Groups notice, the second of a change.
        if (item == model_.smartGroupsGroupItem()) readRows();
    }
    bool canDrawOutline() const override { return true; }
    bool hasRowForItem(const WZTDeviceSelectionItemPtr&) const override { return true; }
    void setOutlineNeedsDisplay() override {}

    void readRows() {
        rows_ = 0;
        for (std::size_t i = 0; i < model_.numberOfItems() && rows_ < kVisibleRows; ++i) readRow(model_.itemAtIndex(i));
        ++reloads;
        modelNs += std::chrono::duration<double, std::nano>(Clock::now() - noticed).count();
    }
    std::size_t reloads = 0;
    Clock::time_point noticed;  // when the selection posted the change
    double modelNs = 0;         // from the notice to the last row read
    std::size_t checksum = 0;  // keeps the row data alive

private:
    void readRow(const WZTDeviceSelectionItemPtr& item) {
        if (!item || rows_ >= kVisibleRows) return;
        ++rows_;
        if (item->type() == kWZTDeviceSelectionItemTypeDevice) {
            const WZTDeviceRowTitle title = animation_.attributedStringForDeviceItem(item, item->title(), rows_ == 2);
            const auto& record = item->deviceInfo();
            const int image = (record->isAvailable() ? 0 : 1) + (record->queueID() ? 2 : 0) + (rows_ == 2 ? 4 : 0);
            checksum += title.title.size() + static_cast<std::size_t>(image) + model_.canRemoveItem(item);
            return;
        }
        checksum += item->title().size() + item->numberOfItems();  // expanded: the title alone
        for (std::size_t i = 0; i < item->numberOfItems() && rows_ < kVisibleRows; ++i) readRow(item->itemAtIndex(i));
    }

    WZTDeviceSelectionDataSource& model_;
    WZTOutlineAnimationController animation_;
    std::size_t rows_ = 0;
};

struct Side {
    std::shared_ptr<platform::printing::FakePrintSystem> printSystem = std::make_shared<platform::printing::FakePrintSystem>();
    std::shared_ptr<WZTDeviceSelection> selection;
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
    std::unique_ptr<RowReader> reader;
    platform::NotificationCenter::Observer noticed;
    bool renamed = false;

    Side(const std::string& name, int printers, int groups) {
        for (int i = 0; i < printers; ++i) printSystem->addQueue(queue(i, false), "");
        auto defaults = std::make_shared<platform::UserDefaults>("com.orvane.bench.devicelist." + name);
        {
            WZTSmartGroupsManager manager(defaults);
            while (manager.numberOfSmartGroups() > 0) manager.removeSmartGroupAtIndex(0);
            for (int g = 0; g < groups; ++g) {
                // Five rules of every kind, half the groups any-match: members vary per group.
                WZTSmartGroupRules rules = {
                    std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyModel, kWZTSmartGroupRuleCriterionContains,
                                                        std::string("qx")),
                    std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyName, kWZTSmartGroupRuleCriterionEndsWith,
                                                        std::to_string(g)),
                    std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyURI, kWZTSmartGroupRuleCriterionStartsWith,
                                                        std::string("socket://10.0.")),
                    std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyName,
                                                        kWZTSmartGroupRuleCriterionDoesntContain, std::string("spare")),
                    std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyConnectionType,
                                                        kWZTSmartGroupRuleCriterionIs, kWZTSmartGroupRuleValueTypeIP)};
                manager.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName("Group " + std::to_string(g), rules, g % 2));
            }
        }
        platform::printing::setCurrentPrintSystem(printSystem);
        selection = WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.bench.devicelist.selection." + name);
        // Observed before the model observes it: the model's part starts here.
        noticed = platform::NotificationCenter::defaultCenter().addObserver(
            kWZTDeviceDataSourceDeviceListDidChangeNotification, selection.get(),
            [this](const platform::Notification&) {
                if (reader) reader->noticed = Clock::now();
            });
        WZTDeviceSelectionDataSource::Configuration c;
        c.deviceSelection = selection;
        c.defaults = defaults;
        model = std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));
        reader = std::make_unique<RowReader>(*model);
        model->setDelegate(reader.get());
    }
    ~Side() {
        model->setDelegate(nullptr);
        model.reset();
    }

    static platform::printing::QueueInfo queue(int i, bool renamed) {
        platform::printing::QueueInfo q;
        q.name = "QX90_" + std::to_string(i);
        q.info = (renamed ? "Renamed printer " : "Printer ") + std::to_string(i);
        q.deviceURI = "socket://10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        q.makeAndModel = "Orvane QX90";
        return q;
    }

    // One list change, read through to the rows.
    void change() {
        renamed = !renamed;
        printSystem->removeQueue("QX90_0");
        printSystem->addQueue(queue(0, renamed), "");
        platform::printing::setCurrentPrintSystem(printSystem);
        selection->reloadQueues();
    }
};

struct Timing {
    double road = 0;   // ns per change: the selection's refresh, the model, the rows
    double model = 0;  // ns per change: from the change notice to the last row read
};

Timing changeNs(Side& side, int changes) {
    const std::size_t before = side.reader->reloads;
    side.reader->modelNs = 0;
    auto start = Clock::now();
    for (int i = 0; i < changes; ++i) side.change();
    Timing t;
    t.road = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / changes;
    t.model = side.reader->modelNs / changes;
    if (side.reader->reloads - before != static_cast<std::size_t>(changes)) std::printf("warning: a change was not seen\n");
    // Retired rows are released on the loop's pass, outside the timed part, as a program
    // returns to its loop between two changes.
    platform::RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.0);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    int changes = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds < 5) rounds = 5;
    if (changes < 10) changes = 10;

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/device list bench XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path home = pattern;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    utility::setResourceBundle(nullptr);
    int status = 0;
    {
        Side many("many", 50, 10), one("one", 1, 0);
        std::size_t members = 0;
        for (std::size_t i = 0; i < many.model->smartGroupsGroupItem()->numberOfItems(); ++i)
            members += many.model->smartGroupsGroupItem()->itemAtIndex(i)->numberOfItems();
        std::printf("many: %zu printers, %zu groups, %zu group rows; one: %zu printer\n",
                    many.model->printersGroupItem()->numberOfItems(), many.model->smartGroupsGroupItem()->numberOfItems(),
                    members, one.model->printersGroupItem()->numberOfItems());

        std::printf("load average before: %s\n", loadAverage().c_str());
        changeNs(many, 20);
        changeNs(one, 20);
        std::vector<double> ratios, roadRatios;
        std::printf("%d list changes per side per round (ns per change; model: notice to rows read, road: with\n"
                    "the selection's refresh)\n", changes);
        std::printf("round  first   model many   model one   ratio    road many    road one   ratio\n");
        for (int r = 0; r < rounds; ++r) {
            Timing a, b;
            const bool manyFirst = r % 2 == 0;
            if (manyFirst) {
                a = changeNs(many, changes);
                b = changeNs(one, changes);
            } else {
                b = changeNs(one, changes);
                a = changeNs(many, changes);
            }
            ratios.push_back(a.model / b.model);
            roadRatios.push_back(a.road / b.road);
            std::printf("%5d  %-6s %11.0f %11.0f %7.2f  %11.0f %11.0f %7.2f\n", r + 1, manyFirst ? "many" : "one", a.model,
                        b.model, a.model / b.model, a.road, b.road, a.road / b.road);
        }
        const double m = median(ratios);
        std::printf("median ratio of the road (many / one): %.2f\n", median(roadRatios));
        std::printf("median ratio of model and rows (many / one): %.2f  goal <= 3.00: %s\n", m, m <= 3.0 ? "met" : "NOT MET");
        std::printf("load average after: %s\n", loadAverage().c_str());
        if (many.reader->checksum == 0) status = 2;
        platform::printing::setCurrentPrintSystem(nullptr);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
