// labels: gui
// Bundle images: the design's image types find PNG files, the @2x variant joins, results are cached.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include "platform/foundation/Bundle.h"
#include "platform/gui/Images.h"

using namespace platform;
using namespace platform::gui;

namespace {

// Each test gets a fresh bundle on disk with a small Info.plist and single-colour PNG files, so
// the colour and size of a loaded pixmap tell which file it came from. The table test asks for
// name and type pairs and reads pixels at device ratios 1 and 2, while the cache test changes the
// files between lookups. The cache is reached through static calls and shared by the tests, so it
// is cleared before the bundle is opened and again after the test. A last test needs no bundle and
// compares the alert icons with one another.
class ImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.filePath("Test Images.bundle");
        QDir().mkpath(root_ + "/Contents/Resources");
        QFile info(root_ + "/Contents/Info.plist");
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.orvane.tests.Images</string></dict></plist>\n");
        info.close();
        solid(16, Qt::red).save(resources("Printer.png"), "PNG");
        solid(32, Qt::blue).save(resources("Printer@2x.png"), "PNG");
        solid(8, Qt::green).save(resources("Status.png"), "PNG");
        QFile bad(resources("Broken.png"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // The PNG signature is followed by plain text, so the file is found but cannot be decoded.
        // That must give a null icon, just as a missing file does.
        bad.write("\x89PNG\r\n\x1a\n not really");
        bad.close();
        Images::clearCache();
        bundle_ = Bundle::open(root_.toStdString());
        ASSERT_TRUE(bundle_);
    }
    void TearDown() override { Images::clearCache(); }

    static QImage solid(int side, QColor color) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    QString resources(const char* name) const { return root_ + "/Contents/Resources/" + name; }

    // Qt replaces the XXXXXX with a unique suffix and removes the folder with the fixture. The
    // blank in the name puts a space in every path.
    QTemporaryDir dir_{QDir::tempPath() + "/gui images XXXXXX"};
    QString root_;
    std::shared_ptr<Bundle> bundle_;
};

struct Case {
    const char* name;
    const char* type;
    int oneSide;   // 0: no image
    bool hasTwo;   // a 2x variant
};

// The types icns, tiff and png, an extension in the name, and no type at all lead to Printer.png,
// but jpg does not. A name with a path in it is refused even though it would lead to an existing
// file.
const Case kCases[] = {
    {"Printer", "icns", 16, true},
    {"Printer", "tiff", 16, true},
    {"Printer", "png", 16, true},
    {"Printer.icns", "", 16, true},
    {"Printer.tif", "", 16, true},
    {"Printer", "", 16, true},
    {"Status", "tiff", 8, false},
    {"Missing", "icns", 0, false},
    {"Printer", "jpg", 0, false},
    {"../Resources/Printer", "png", 0, false},
    {"", "png", 0, false},
    {"Broken", "png", 0, false},
};

TEST_F(ImagesTest, DesignNamesFindThePngAndItsDoubleVariant) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.type);
        QIcon icon = Images::named(*bundle_, c.name, c.type);
        if (c.oneSide == 0) {
            EXPECT_TRUE(icon.isNull());
            continue;
        }
        ASSERT_FALSE(icon.isNull());
        // The size is in device-independent pixels, so 16 at ratio 2.0 below asks for 32 real
        // pixels, the side of the @2x file.
        QPixmap one = icon.pixmap(QSize(c.oneSide, c.oneSide), 1.0);
        EXPECT_EQ(one.toImage().pixelColor(1, 1), c.oneSide == 16 ? QColor(Qt::red) : QColor(Qt::green));
        QPixmap two = icon.pixmap(QSize(c.oneSide, c.oneSide), 2.0);
        if (c.hasTwo) {
            EXPECT_EQ(two.size(), QSize(32, 32));
            EXPECT_EQ(two.toImage().pixelColor(1, 1), QColor(Qt::blue));
        } else {
            EXPECT_NE(two.toImage().pixelColor(1, 1), QColor(Qt::blue));
        }
    }
}

TEST_F(ImagesTest, LoadedImagesAreCachedAndMissesAreNot) {
    EXPECT_FALSE(Images::named(*bundle_, "Printer", "icns").isNull());
    // With the file gone, the next lookup can succeed only from the cache.
    QFile::remove(resources("Printer.png"));
    EXPECT_FALSE(Images::named(*bundle_, "Printer", "icns").isNull()) << "served from the cache";
    EXPECT_TRUE(Images::named(*bundle_, "Later", "png").isNull());
    solid(4, Qt::black).save(resources("Later.png"), "PNG");
    EXPECT_FALSE(Images::named(*bundle_, "Later", "png").isNull()) << "a miss was cached";
    Images::clearCache();
    EXPECT_TRUE(Images::named(*bundle_, "Printer", "icns").isNull());
}

TEST(Images, EachAlertStyleHasItsOwnIcon) {
    QImage w = Images::alertIcon(AlertStyle::Warning).pixmap(32, 32).toImage();
    QImage i = Images::alertIcon(AlertStyle::Informational).pixmap(32, 32).toImage();
    QImage c = Images::alertIcon(AlertStyle::Critical).pixmap(32, 32).toImage();
    EXPECT_FALSE(w.isNull());
    EXPECT_FALSE(i.isNull());
    EXPECT_FALSE(c.isNull());
    EXPECT_NE(w, i);
    EXPECT_NE(i, c);
    EXPECT_NE(w, c);
}

}  // namespace
