// One paint of the tasks pane's icon grid (40 cells in 6 bands) during the search animation,
// beside one paint of the same grid without search, in the same run. The dimming is one
// cached image composited once per paint, so the two should stay close; a mask rebuilt on
// every paint would not. Rounds alternate which side goes first; the result is each round's
// ratio (search / plain) and their median, with the load average before and after.
//
// Usage: utility_icon_grid [rounds (default 9)] [paints per round (default 300)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "platform/foundation/Bundle.h"
#include "platform/gui/Application.h"
#include "utility/views/WZTIconGroupsView.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// The source tree's resources as the utility's bundle.
std::shared_ptr<platform::Bundle> sourceBundle(const QTemporaryDir& dir) {
    namespace fs = std::filesystem;
    const fs::path contents = fs::path(dir.path().toStdString()) / "Bench Utility" / "Contents";
    fs::create_directories(contents);
    std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
    fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "utility" / "resources", contents / "Resources");
    return platform::Bundle::open(contents.parent_path().string());
}

WZTIconGroupsView::Items fortyTasks() {
    WZTIconGroupsView::Items items;
    const QColor colours[] = {QColor(52, 120, 200), QColor(220, 120, 40), QColor(60, 160, 90)};
    for (int i = 0; i < 40; ++i) {
        QPixmap pixmap(32, 32);
        pixmap.fill(colours[i % 3]);
        auto item = std::make_shared<WZTIconGroupsViewItem>();
        item->setName("Task number " + std::to_string(i));
        item->setGroup("Group " + std::to_string(i % 6));
        item->setKeywords({"task " + std::to_string(i)});
        item->setIcon(QIcon(pixmap));
        items.push_back(item);
    }
    return items;
}

double paintNs(WZTIconGroupsView& view, QImage& target, int paints) {
    auto start = Clock::now();
    for (int i = 0; i < paints; ++i) {
        QPainter painter(&target);
        view.render(&painter);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / paints;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    int paints = argc > 2 ? std::atoi(argv[2]) : 300;
    if (rounds < 5) rounds = 5;
    if (paints < 10) paints = 10;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    platform::gui::Application app(qtArgc, argv);
    QTemporaryDir dir;
    utility::setResourceBundle(sourceBundle(dir));

    WZTIconGroupsView searching, plain;
    for (auto* view : {&searching, &plain}) {
        view->resize(560, 10);
        view->setItems(fortyTasks());
        view->show();
    }
    // Mid-way through the begin animation, several tasks lit.
    searching.searchKeyword("task 1");
    searching.advanceAnimation(Clock::now() + std::chrono::milliseconds(150));
    std::printf("grid %dx%d, %zu bands, %zu cells, phase %.2f\n", searching.width(), searching.height(),
                searching.groups().size(), searching.cells().size(), searching.animationPhase());
    QImage target(searching.size(), QImage::Format_ARGB32_Premultiplied);

    std::printf("load average before: %s\n", loadAverage().c_str());
    paintNs(searching, target, 20);
    paintNs(plain, target, 20);
    std::vector<double> ratios;
    std::printf("%d paints per side per round (ns per paint)\n", paints);
    std::printf("round  first      search       plain   ratio\n");
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        bool searchFirst = r % 2 == 0;
        if (searchFirst) {
            a = paintNs(searching, target, paints);
            b = paintNs(plain, target, paints);
        } else {
            b = paintNs(plain, target, paints);
            a = paintNs(searching, target, paints);
        }
        ratios.push_back(a / b);
        std::printf("%5d  %-8s %10.0f  %10.0f  %6.2f\n", r + 1, searchFirst ? "search" : "plain", a, b, a / b);
    }
    double m = median(ratios);
    std::printf("median ratio (search / plain): %.2f  goal <= 1.60: %s\n", m, m <= 1.6 ? "met" : "NOT MET");
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
