// labels: gui
// A test window with an alert sheet: drawn with its sheet in place, checked by pixels and
// written as the host's screenshot (docs/images/gui-host-sheet.png under scripts/demo).
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/PixelCheck.h"
#include "platform/gui/testing/Screenshot.h"

using namespace platform::gui;
using namespace platform::gui::testing;

namespace {

// The first test puts an alert sheet on this small window, captures both together, and compares
// regions of the picture with separate grabs of the sheet and of the window. The second checks
// that writing a screenshot creates missing folders and returns false when it cannot succeed, and
// the third tries the pixel helpers on a swatch of one known colour. Widgets are shown before they
// are grabbed, and the sheet test also turns the event loop first, because positions and pixels
// are read afterwards.
struct TestWindow {
    QWidget window;
    TestWindow() {
        window.setWindowTitle("Printer Utility");
        window.resize(640, 400);
        auto* layout = new QHBoxLayout(&window);
        auto* list = new QListWidget;
        list->addItems({"QX90 (USB)", "QX90 Office", "QX90 Warehouse"});
        list->setCurrentRow(1);
        list->setMaximumWidth(200);
        layout->addWidget(list);
        auto* pane = new QVBoxLayout;
        pane->addWidget(new QLabel("QX90 Office"));
        pane->addWidget(new QLabel("Ready"));
        pane->addStretch(1);
        pane->addWidget(new QPushButton("Print Test Label"));
        layout->addLayout(pane, 1);
        // Away from the screen's corner, a mix-up of screen and window coordinates would show in
        // the computed place of the sheet.
        window.move(100, 100);
        window.show();
    }
};

TEST(Screenshot, AWindowIsDrawnWithItsSheetInPlace) {
    TestWindow w;
    auto alert = Alert::alertWithMessageText("The printer QX90 Office is not responding.", "Reconnect",
                                             "Choose Another Device", "", "Check that the printer is on and connected.");
    ASSERT_TRUE(alert->beginSheetModalForWindow(&w.window, {}));
    waitUntil([&] { return alert->panel()->isVisible(); });
    // A visible panel may still have layout and paint events waiting; this lets them run before
    // the pixels are read.
    spinFor(0.05);

    QImage shot = Screenshot::capture(&w.window);
    ASSERT_EQ(shot.size(), w.window.size());
    QImage sheet = grab(alert->panel());
    QImage plain = grab(&w.window);
    // Turns the sheet's screen position into window coordinates: a sheet at (220, 100) over a
    // window at (100, 100) lies at (120, 0) in the picture.
    QRect at(alert->panel()->geometry().topLeft() - w.window.geometry().topLeft(), sheet.size());
    // The sheet hangs from the top of the window, centred.
    EXPECT_EQ(at.top(), 0);
    // Whole-number rounding can cost one pixel. A sheet 400 wide at x 120 covers columns 120 to
    // 519, so its center is 319, while half of 640 is 320.
    EXPECT_LE(std::abs(at.center().x() - shot.width() / 2), 1);
    QImage sheetPart = shot.copy(at);
    EXPECT_TRUE(regionsMatch(sheetPart, sheet, sheet.rect(), 0));
    // Below the sheet and its edge the window shows as it is.
    QRect below(0, at.bottom() + 2, shot.width(), shot.height() - at.bottom() - 2);
    // QRect::bottom() is the last row inside, so a sheet 150 high ends at row 149 and the compared
    // strip runs from row 151 to row 399. An empty strip would prove nothing.
    ASSERT_FALSE(below.isEmpty());
    EXPECT_TRUE(regionsMatch(shot, plain, below, 0));

    // The path is relative, so the picture lands under the working directory of the test run.
    ASSERT_TRUE(Screenshot::write(&w.window, "docs/images/gui-host-sheet.png"));
    // Ends the sheet while its window and the alert still exist.
    SheetHost::forWindow(&w.window)->closeAttachedSheet();
}

TEST(Screenshot, WritesMakeTheirFoldersAndReportFailures) {
    QTemporaryDir dir(QDir::tempPath() + "/shots with blanks XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QWidget window;
    window.resize(50, 40);
    window.show();
    // Neither "a b" nor "c" exists yet, so the write has to create both levels.
    std::string path = dir.filePath("a b/c/shot.png").toStdString();
    ASSERT_TRUE(Screenshot::write(&window, path));
    QImage back(QString::fromStdString(path));
    EXPECT_EQ(back.size(), QSize(50, 40));
    // A file where a folder should be.
    std::string blocked = dir.filePath("a b/c/shot.png/x.png").toStdString();
    EXPECT_FALSE(Screenshot::write(&window, blocked));
    // The path was writable a moment ago, so only the null widget can make this fail.
    EXPECT_FALSE(Screenshot::write(nullptr, path));
}

TEST(PixelCheck, RegionsAreComparedWithinTheTolerance) {
    QWidget swatch;
    swatch.resize(40, 30);
    // Has Qt paint the widget with the palette's Window colour, so that all pixels have a known
    // value.
    swatch.setAutoFillBackground(true);
    QPalette palette = swatch.palette();
    palette.setColor(QPalette::Window, QColor(200, 40, 40));
    swatch.setPalette(palette);
    swatch.show();
    QImage image = grab(&swatch);
    ASSERT_EQ(image.size(), QSize(40, 30));
    // Tolerance applies to each channel by itself: (204, 36, 40) is off by 4, 4 and 0 and passes
    // at 4, while 205 is off by 5 and fails. A region fully outside the image never matches, even
    // at 255.
    struct Case {
        QRect region;
        QColor color;
        int tolerance;
        bool matches;
    } cases[] = {
        {QRect(0, 0, 40, 30), QColor(200, 40, 40), 0, true},
        {QRect(5, 5, 10, 10), QColor(204, 36, 40), 4, true},
        {QRect(5, 5, 10, 10), QColor(205, 40, 40), 4, false},
        {QRect(30, 20, 50, 50), QColor(200, 40, 40), 0, true},   // clipped to the image
        {QRect(100, 100, 5, 5), QColor(200, 40, 40), 255, false}, // outside it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(regionHasColor(image, c.region, c.color, c.tolerance)), c.matches)
            << c.region.x() << "," << c.region.y() << " tolerance " << c.tolerance;
    }
    EXPECT_DOUBLE_EQ(shareOfColor(image, image.rect(), QColor(200, 40, 40), 0), 1.0);
    QImage other = image.copy();
    // White is far more than 10 away from the swatch colour, so this one pixel makes the
    // whole-image comparison fail. The region from (10, 10) leaves it out and still matches
    // exactly.
    other.setPixelColor(3, 3, Qt::white);
    EXPECT_FALSE(regionsMatch(other, image, image.rect(), 10));
    EXPECT_TRUE(regionsMatch(other, image, QRect(10, 10, 5, 5), 0));
}

}  // namespace
