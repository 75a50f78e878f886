// The device list after a list change: 50 printers (print queues of QX90 models) with 10 smart
// groups of 5 rules each, beside 1 printer and no groups, in the same run. One change is a
// queue renamed, read by the device selection (reloadQueues, the road of its refresh timer),
// the model's rebuild on its notice (re-matching, both groups, rows kept by equality), the
// outline's reload on each of the model's notices (adapter reset, expansion and selection
// restored), and the paint of the rows a 241 x 600 device pane shows, every group open, on
// the offscreen platform. Rounds alternate which side goes first; the result is each round's
// ratio (50 / 1) and their median, with the load average before and after.
//
// Usage: utility_device_list [rounds (default 9)] [changes per round (default 50)]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTreeView>

#include "DeviceListUiTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/printing/PrintSystem.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/devicelist/WZTDeviceGroupsOutlineView.h"
#include "utility/devicelist/WZTOutlineRepresentationController.h"
#include "utility/smartgroups/WZTSmartGroup.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

using Clock = std::chrono::steady_clock;

// The utility window's device pane: 241 points wide, a window of common height.
constexpr int kPaneWidth = 241;
constexpr int kPaneHeight = 600;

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

// The pane's part of a change: each change notice of the model reloads the outline (as
// WZTDeviceSelectionViewController::updateItem does), and the window then paints. The paint is
// forced synchronously once both notices of a change are in, where the program's loop would
// paint the viewport on its next pass.
class Pane : public WZTDeviceSelectionDataSourceDelegate {
public:
    explicit Pane(WZTDeviceSelectionDataSource& model, std::shared_ptr<platform::UserDefaults> defaults) : model_(model) {
        window_.resize(kPaneWidth, kPaneHeight);
        outline_ = new WZTDeviceGroupsOutlineView(&window_);
        outline_->setGeometry(0, 0, kPaneWidth, kPaneHeight);
        representation_ = std::make_unique<WZTOutlineRepresentationController>(outline_, std::move(defaults));
        representation_->setDataSource(&model_);
        window_.show();
        representation_->restoreRepresentationState();
        // Every group open, so the smart groups' rows are there to paint as well.
        for (const auto& group : {model_.printersGroupItem(), model_.smartGroupsGroupItem()}) {
            representation_->expandParentItemsForItem(group);
            const QModelIndex index = representation_->indexOfItem(group);
            if (index.isValid()) outline_->expand(index);
            for (const auto& child : group->items()) {
                const QModelIndex sub = representation_->indexOfItem(child);
                if (sub.isValid()) outline_->expand(sub);
            }
        }
        QApplication::processEvents();
    }
    ~Pane() override {
        representation_->setDataSource(nullptr);
        representation_.reset();
    }

    void deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItemPtr& item) override {
        const auto modelDone = Clock::now();
        if (item) representation_->updateItem(item);
        else representation_->updateAllItems();
        // The Smart Groups notice is the second of a change: the list is whole, paint it.
        if (item != model_.smartGroupsGroupItem()) return;
        modelNs += std::chrono::duration<double, std::nano>(modelDone - noticed).count();
        outline_->viewport()->repaint();
        paintedNs += std::chrono::duration<double, std::nano>(Clock::now() - noticed).count();
        ++reloads;
    }

    // Rows the viewport shows, counted the way the view lays them out.
    int visibleRows() const {
        int rows = 0;
        for (QModelIndex index = outline_->indexAt(QPoint(1, 1)); index.isValid() && outline_->visualRect(index).top() < kPaneHeight;
             index = outline_->indexBelow(index))
            ++rows;
        return rows;
    }
    int totalRows() const {
        int rows = 0;
        for (QModelIndex index = representation_->itemModel()->index(0, 0); index.isValid(); index = outline_->indexBelow(index))
            ++rows;
        return rows;
    }

    std::size_t reloads = 0;
    Clock::time_point noticed;  // when the selection posted the change
    double modelNs = 0;         // from the notice to the model's second notice (rebuilt, re-matched)
    double paintedNs = 0;       // from the notice to the visible rows painted

private:
    WZTDeviceSelectionDataSource& model_;
    QWidget window_;
    WZTDeviceGroupsOutlineView* outline_ = nullptr;
    std::unique_ptr<WZTOutlineRepresentationController> representation_;
};

struct Side {
    std::shared_ptr<platform::printing::FakePrintSystem> printSystem = std::make_shared<platform::printing::FakePrintSystem>();
    std::shared_ptr<WZTDeviceSelection> selection;
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
    std::unique_ptr<Pane> reader;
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
        reader = std::make_unique<Pane>(*model, defaults);
        model->setDelegate(reader.get());
    }
    ~Side() {
        model->setDelegate(nullptr);
        reader.reset();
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
    double road = 0;     // ns per change: the selection's refresh through to the painted rows
    double painted = 0;  // ns per change: from the change notice to the painted rows
    double model = 0;    // ns per change: from the change notice to the model's rebuild
};

Timing changeNs(Side& side, int changes) {
    const std::size_t before = side.reader->reloads;
    side.reader->modelNs = 0;
    side.reader->paintedNs = 0;
    auto start = Clock::now();
    for (int i = 0; i < changes; ++i) side.change();
    Timing t;
    t.road = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / changes;
    t.painted = side.reader->paintedNs / changes;
    t.model = side.reader->modelNs / changes;
    if (side.reader->reloads - before != static_cast<std::size_t>(changes)) std::printf("warning: a change was not seen\n");
    // Retired rows are released on the loop's pass, outside the timed part, as a program
    // returns to its loop between two changes.
    platform::RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.0);
    QApplication::processEvents();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    int changes = argc > 2 ? std::atoi(argv[2]) : 50;
    if (rounds < 5) rounds = 5;
    if (changes < 10) changes = 10;

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/device list bench XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path home = pattern;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    int status = 0;
    {
        devicelisttest::ResourceBundle resources;  // the status images drawn at build time
        Side many("many", 50, 10), one("one", 1, 0);
        std::size_t members = 0;
        for (std::size_t i = 0; i < many.model->smartGroupsGroupItem()->numberOfItems(); ++i)
            members += many.model->smartGroupsGroupItem()->itemAtIndex(i)->numberOfItems();
        std::printf("many: %zu printers, %zu groups, %zu group rows; one: %zu printer\n",
                    many.model->printersGroupItem()->numberOfItems(), many.model->smartGroupsGroupItem()->numberOfItems(),
                    members, one.model->printersGroupItem()->numberOfItems());

        std::printf("pane %dx%d: many paints %d of %d rows, one paints %d of %d\n", kPaneWidth, kPaneHeight,
                    many.reader->visibleRows(), many.reader->totalRows(), one.reader->visibleRows(), one.reader->totalRows());

        std::printf("load average before: %s\n", loadAverage().c_str());
        changeNs(many, 10);
        changeNs(one, 10);
        std::vector<double> ratios, roadRatios, modelRatios;
        std::printf("%d list changes per side per round, us per change (painted: notice to rows painted; road: with\n"
                    "the selection's refresh; model: notice to the model's rebuild, before the outline)\n", changes);
        std::printf("round  first  painted many  one   ratio   road many  one   ratio   model many  one   ratio\n");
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
            ratios.push_back(a.painted / b.painted);
            roadRatios.push_back(a.road / b.road);
            modelRatios.push_back(a.model / b.model);
            std::printf("%5d  %-5s %8.1f %7.1f %6.2f  %8.1f %7.1f %6.2f  %8.1f %7.1f %6.2f\n", r + 1, manyFirst ? "many" : "one",
                        a.painted / 1e3, b.painted / 1e3, a.painted / b.painted, a.road / 1e3, b.road / 1e3, a.road / b.road,
                        a.model / 1e3, b.model / 1e3, a.model / b.model);
        }
        const double m = median(ratios);
        std::printf("median ratio of the model alone (many / one): %.2f\n", median(modelRatios));
        std::printf("median ratio of the road (many / one): %.2f\n", median(roadRatios));
        std::printf("median ratio of rows painted after a change (many / one): %.2f  goal <= 3.00: %s\n", m,
                    m <= 3.0 ? "met" : "NOT MET");
        std::printf("load average after: %s\n", loadAverage().c_str());
        if (many.reader->reloads == 0) status = 2;
        platform::printing::setCurrentPrintSystem(nullptr);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
