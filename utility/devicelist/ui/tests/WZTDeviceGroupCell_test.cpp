// labels: gui
// Device outline rows: status image choice, the layout table, missing images, group titles,
// tooltips, and the bar under the list.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "DeviceListUiTestSupport.h"
#include "utility/devicelist/WZTButtonsHolderView.h"
#include "utility/devicelist/WZTDeviceGroupCell.h"
#include "utility/devicelist/WZTOutlineRowText.h"

namespace {

using devicelisttest::device;

// Checks the row cells, the row texts and the bar under the list against images the test controls.
// A ResourceBundle swaps the utility's images and clears the image caches, so it is made before
// any image is asked for, and it can leave some out to show what happens without them. Cells are
// then measured through their rects, or drawn on a white QImage whose pixels are read back. The
// row texts get their flags, counts and cells straight from the test.
TEST(DeviceGroupCell, StatusImageIndexTable) {
    devicelisttest::ResourceBundle resources;
    struct Case {
        bool available;
        const char* queue;
        bool queueRemoved;
        bool highlighted;
        int index;
        const char* name;
    };
    // The index is a sum: 1 for unavailable, 2 for a queue that still exists, 4 for highlighted.
    // An unavailable local device in a highlighted row gives 1 + 2 + 4 = 7; once its queue is
    // deleted the 2 drops out and 5 remains.
    const Case cases[] = {
        {true, "", false, false, 0, "Available_NotLocal"},
        {false, "", false, false, 1, "NotAvailable_NotLocal"},
        {true, "QX90", false, false, 2, "Available_Local"},
        {false, "QX90", false, false, 3, "NotAvailable_Local"},
        {true, "", false, true, 4, "Available_NotLocal_Selected"},
        {false, "", false, true, 5, "NotAvailable_NotLocal_Selected"},
        {true, "QX90", false, true, 6, "Available_Local_Selected"},
        {false, "QX90", false, true, 7, "NotAvailable_Local_Selected"},
        // A deleted queue no longer makes the device local.
        {true, "QX90", true, false, 0, "Available_NotLocal"},
        {false, "QX90", true, true, 5, "NotAvailable_NotLocal_Selected"},
    };
    const auto& images = WZTDeviceGroupCell::deviceStatusImages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = device("ipp://printer.local/", "QX90", c.available, c.queue, c.queueRemoved);
        const int index = WZTDeviceGroupCell::statusImageIndex(*record, c.highlighted);
        EXPECT_EQ(index, c.index);
        // One index serves both the names and the images, so the two arrays must keep the same
        // order.
        EXPECT_EQ(WZTDeviceGroupCell::kStatusImageNames[static_cast<std::size_t>(index)], c.name);
        WZTDeviceGroupCell cell(record);
        EXPECT_FALSE(cell.imageFor(c.highlighted).isNull());
        // QPixmap has no equality operator, so the pixels are compared as QImages.
        EXPECT_EQ(cell.imageFor(c.highlighted).toImage(), images[static_cast<std::size_t>(index)].toImage());
    }
}

TEST(DeviceGroupCell, LayoutTable) {
    devicelisttest::ResourceBundle resources;
    // The frame starts away from the origin, so a rect computed from 0,0 instead of the frame's
    // corner would fail. Its right edge, 10 + 200 = 210, is what the title rects below are
    // measured to.
    const QRect frame(10, 20, 200, 22);
    const QPixmap status = WZTDeviceGroupCell::deviceStatusImages()[0];
    ASSERT_FALSE(status.isNull());
    // Read from the built image, so the table holds whatever size that image has.
    const int w = status.width(), ih = status.height();
    QPixmap groupImage(12, 10);
    groupImage.fill(Qt::blue);

    WZTDeviceGroupCell deviceCell(device("ipp://a/", "A"));
    WZTDeviceGroupCell groupCell;
    groupCell.setGroupImage(groupImage);
    WZTDeviceGroupCell header;

    struct Case {
        const char* what;
        const WZTDeviceGroupCell* cell;
        int column, imageX, imageY, drawFrom, titleLeft, extraWidth;
    };
    // The smart group row, traced: the 12 wide image is indented by 2, so it starts at 12 and its
    // column is 14. Its 10 rows are centred in 22, at 20 + 6 = 26. Drawing of the title starts at
    // 25, and the title rect 2 further on at 27, with 210 - 27 = 183 left. A device row has no
    // indent, and a header has no image column at all.
    const Case cases[] = {
        {"device row", &deviceCell, w + 3, 10, 20 + (22 - ih) / 2, 10 + w, 10 + w + 3, w + 3},
        {"smart group row", &groupCell, 12 + 2, 12, 20 + 6, 10 + 12 + 3, 10 + 12 + 2 + 3, 12 + 2 + 3},
        {"group header", &header, 0, 0, 0, 10, 10, 0},
    };
    // The header has no image, so its width serves as the base for the same text; a smart group
    // row adds 12 + 2 + 3 = 17 to it.
    const QSize plain = header.cellSize("Printers");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.cell->imageColumnWidth(), c.column);
        const QRect image = c.cell->imageRectForBounds(frame);
        // Without an image column the table's image position has no meaning, so just the emptiness
        // of the rect is checked.
        if (c.column) {
            EXPECT_EQ(image.x(), c.imageX);
            EXPECT_EQ(image.y(), c.imageY);
        } else {
            EXPECT_TRUE(image.isEmpty());
        }
        EXPECT_EQ(c.cell->titleDrawingLeft(frame), c.drawFrom);
        EXPECT_EQ(c.cell->titleRectForBounds(frame), QRect(c.titleLeft, 20, 210 - c.titleLeft, 22));
        EXPECT_EQ(c.cell->cellSize("Printers").width(), plain.width() + c.extraWidth);
    }
    // The copy shares its device and image.
    const WZTDeviceGroupCell copy = deviceCell;
    EXPECT_EQ(copy.device(), deviceCell.device());
}

TEST(DeviceGroupCell, MissingImageLeavesOnlyItsOwnSlotEmptyAndDrawsNothing) {
    devicelisttest::ResourceBundle resources({"NotAvailable_NotLocal", "Available_Local"});
    const auto& images = WZTDeviceGroupCell::deviceStatusImages();
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(WZTDeviceGroupCell::kStatusImageNames[i]);
        // The two images left out sit at 1 and 2. They must leave holes: if the list closed up,
        // the later images would be found under wrong indexes.
        EXPECT_EQ(images[i].isNull(), i == 1 || i == 2);
    }
    // Slot 3 still holds its own image: compare with a full set.
    const QImage third = images[3].toImage();
    {
        // While it lives, this bundle replaces the outer one and the cached images, so slot 3 was
        // copied out beforehand.
        devicelisttest::ResourceBundle full;
        EXPECT_EQ(WZTDeviceGroupCell::deviceStatusImages()[3].toImage(), third);
    }
    // The end of the inner block left no resource bundle set, rather than the outer one, so a new
    // one is needed here.
    devicelisttest::ResourceBundle again({"NotAvailable_NotLocal"});
    // Unavailable and without a queue gives index 1, the very image left out.
    WZTDeviceGroupCell cell(device("ipp://gone/", "Gone", false));
    const QRect frame(0, 0, 120, 20);
    EXPECT_EQ(cell.imageColumnWidth(), 0);
    EXPECT_EQ(cell.titleRectForBounds(frame), frame);
    QImage canvas(120, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // The title is empty, so any mark on the white canvas could only come from the image slot.
        cell.draw(&painter, frame, QString(), false, Qt::black, Qt::white);
    }
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y) ASSERT_EQ(canvas.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

TEST(DeviceGroupCell, DrawsStatusImageThenTitle) {
    devicelisttest::ResourceBundle resources;
    WZTDeviceGroupCell cell(device("ipp://a/", "A", true, "QX90"));
    const QRect frame(0, 0, 160, 22);
    QImage canvas(160, 22, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        cell.draw(&painter, frame, "MMMM", false, Qt::black, Qt::white);
    }
    const QRect image = cell.imageRectForBounds(frame);
    // One pixel in the middle of the image is enough to show that something was drawn there.
    EXPECT_NE(canvas.pixelColor(image.center()), QColor(Qt::white));
    bool titleInk = false;
    // Text edges are blended with the white background, so the search takes any pixel darker than
    // half lightness as part of the title, and stops at the first one.
    for (int x = cell.titleDrawingLeft(frame); x < 160 && !titleInk; ++x)
        for (int y = 0; y < 22 && !titleInk; ++y) titleInk = canvas.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(titleInk);
}

TEST(OutlineRowText, CollapsedGroupsCountTheirRows) {
    struct Case {
        bool expanded;
        std::size_t count;
        const char* text;
    };
    // The count belongs to a collapsed group even when it is 0; an expanded one shows its rows and
    // needs no number.
    const Case cases[] = {{false, 3, "Smart Groups (3)"}, {true, 3, "Smart Groups"}, {false, 0, "Smart Groups (0)"}};
    for (const Case& c : cases) EXPECT_EQ(WZTOutlineRowText::groupTitle("Smart Groups", c.expanded, c.count), c.text);
}

TEST(OutlineRowText, GroupTooltipOnlyWhenTheTitleIsCut) {
    devicelisttest::ResourceBundle resources;
    WZTDeviceGroupCell cell;
    QPixmap icon(16, 16);
    icon.fill(Qt::blue);
    cell.setGroupImage(icon);
    const QString title = "Office printers on the second floor";
    // By the layout rule a 16 wide icon takes 16 + 2 + 3 = 21, so the title has 579 pixels in the
    // first row and 39 in the second, too few for this text.
    EXPECT_FALSE(WZTOutlineRowText::groupToolTip(cell, title, QRect(0, 0, 600, 20)).has_value());
    const auto cut = WZTOutlineRowText::groupToolTip(cell, title, QRect(0, 0, 60, 20));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, title);
}

TEST(ButtonsHolderView, TheImageFillsTheBar) {
    devicelisttest::ResourceBundle resources;
    WZTButtonsHolderView bar;
    ASSERT_FALSE(bar.image().isNull());
    bar.resize(300, 23);
    const QImage drawn = bar.grab().toImage();
    const QImage source = bar.image().toImage().scaled(300, 23);
    // Two opposite corners and the middle show that the image reaches the edges. The lightness may
    // differ by 8 of 255, which leaves room for a different scaling filter in the widget.
    for (const QPoint p : {QPoint(0, 0), QPoint(299, 22), QPoint(150, 11)})
        EXPECT_LE(std::abs(drawn.pixelColor(p).lightness() - source.pixelColor(p).lightness()), 8) << p.x() << "," << p.y();
}

// No pixels are compared: the test asks that the image be null and that painting without it works.
TEST(ButtonsHolderView, WithoutItsImageDrawsNothingOfItsOwn) {
    devicelisttest::ResourceBundle resources({"ButtonsHolderSpacer"});
    WZTButtonsHolderView bar;
    EXPECT_TRUE(bar.image().isNull());
    bar.resize(50, 10);
    (void)bar.grab();
}

}  // namespace
