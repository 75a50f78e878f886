// labels: gui
// The small views and helpers: device pictures from model data, gradients and their view,
// the shadow label, the window flip, severity icons, the alert's linked informative text
// and localisation through the library's bundle.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTAlertAccessory.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceImageTool.h"
#include "common-lib/WZTGradient.h"
#include "common-lib/WZTGradientView.h"
#include "common-lib/WZTSeverityIcons.h"
#include "common-lib/WZTShadowLabel.h"
#include "common-lib/WZTWidgetLocalization.h"
#include "common-lib/WZTWindowEffectsAnimator.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/PixelCheck.h"

using platform::gui::testing::waitUntil;

TEST(WZTDeviceImageTool, PicturesFromTheModelFolderOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(10, 120, 200));
    ASSERT_TRUE(picture.save(dir.filePath("QX90.png")));
    // One pixel over the limit in width and only 4 high, so the width alone must be enough to
    // refuse the picture.
    QImage huge(WZTDeviceImageTool::kMaxPixels + 1, 4, QImage::Format_RGB32);
    huge.fill(Qt::white);
    ASSERT_TRUE(huge.save(dir.filePath("Huge.png")));
    QFile bad(dir.filePath("Broken.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The file starts with a proper PNG signature and then holds junk, so it is refused by
    // decoding and not by a look at its first bytes.
    bad.write("\x89PNG\r\n\x1a\n not really");
    bad.close();
    // A readable picture is placed in the subfolder so that "sub/Inner" fails because of its path
    // and not because the file is missing.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_TRUE(picture.save(dir.filePath("sub/Inner.png")));

    WZTDeviceImageTool tool(dir.path().toStdString());
    EXPECT_EQ(tool.localIconForModel("QX90").size(), QSize(64, 48));
    for (const char* model : {"Huge", "Broken", "Missing", "", "..", "sub/Inner", "../QX90", "/etc/passwd"})
        EXPECT_TRUE(tool.localIconForModel(model).isNull()) << model;
    EXPECT_FALSE(tool.genericIcon().isNull());
    // iconForModel puts the generic picture in place of a missing one, while localIconForModel
    // gives a null image. Callers who need to know the difference use the latter.
    EXPECT_EQ(tool.iconForModel("Missing"), tool.genericIcon());

    // Answers come later; a cancelled target gets none.
    int a = 0, b = 0;
    QSize answered;
    // The address of each counter doubles as the target that identifies its request, so the two
    // requests for one model can be cancelled separately.
    tool.requestIconForModel("QX90", &a, [&](const std::string&, const QImage& image) {
        ++a;
        answered = image.size();
    });
    tool.requestIconForModel("QX90", &b, [&](const std::string&, const QImage&) { ++b; });
    EXPECT_EQ(a, 0);
    tool.cancelRequestForTarget(&b);
    ASSERT_TRUE(waitUntil([&] { return a == 1; }));
    // The answer for b would come by the same route as the one for a, so a little more time is
    // given before its absence is checked.
    platform::gui::testing::spinFor(0.05);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(answered, QSize(64, 48));
    // Both the answered and the cancelled request must have left the pending list.
    EXPECT_EQ(tool.pendingRequestCount(), 0u);
}

TEST(WZTGradient, ColoursAlongTheDirection) {
    const WZTGradient grey({QColor::fromRgbF(0.25f, 0.25f, 0.25f), QColor::fromRgbF(0.4f, 0.4f, 0.4f)}, 0);
    struct Case {
        double t;
        double red;
    };
    // Halfway between the ends is 0.25 + 0.5 * 0.15 = 0.325. Positions outside 0 to 1 are held to
    // the nearest end, so -3 gives 0.25 and 7 gives 0.4.
    for (const Case c : {Case{0, 0.25}, Case{0.5, 0.325}, Case{1, 0.4}, Case{-3, 0.25}, Case{7, 0.4}})
        EXPECT_NEAR(grey.colorAt(c.t).redF(), c.red, 0.01) << c.t;
    // With no colours there is nothing to blend, and the result is an invalid QColor, which
    // callers can test for.
    EXPECT_EQ(WZTGradient({}, 0).colorAt(0.5).isValid(), false);
    // A direction outside the known values falls back to top to bottom.
    EXPECT_EQ(WZTGradient({Qt::red}, 99).direction(), kWZTGradientDirectionTopToBottom);

    WZTGradientView view;
    view.resize(40, 100);
    view.setGradient(WZTGradient({Qt::black, Qt::white}, kWZTGradientDirectionTopToBottom));
    const QImage image = platform::gui::testing::grab(&view);
    // Over 100 rows the ramp has moved by about 8 of 255 after three of them, so the edge strips
    // are still close to pure black and white. Sideways it has 40 columns and moves about 13 in
    // two, hence the wider allowance there.
    EXPECT_TRUE(platform::gui::testing::regionHasColor(image, QRect(0, 0, 40, 3), Qt::black, 12));
    EXPECT_TRUE(platform::gui::testing::regionHasColor(image, QRect(0, 97, 40, 3), Qt::white, 12));
    view.setGradient(WZTGradient({Qt::black, Qt::white}, kWZTGradientDirectionLeftToRight));
    const QImage sideways = platform::gui::testing::grab(&view);
    EXPECT_TRUE(platform::gui::testing::regionHasColor(sideways, QRect(0, 0, 2, 100), Qt::black, 20));
}

TEST(WZTShadowLabel, DrawsTextWithItsShadow) {
    WZTShadowLabel label("Ready");
    // The background is a middle grey, so white pixels can come only from the text and black ones
    // from the shadow.
    label.setStyleSheet("background: rgb(90, 90, 90); color: white;");
    label.setShadowColor(Qt::black);
    label.resize(120, 30);
    const QImage image = platform::gui::testing::grab(&label);
    EXPECT_GT(platform::gui::testing::shareOfColor(image, image.rect(), Qt::white, 40), 0.0);
    EXPECT_GT(platform::gui::testing::shareOfColor(image, image.rect(), Qt::black, 40), 0.0);
}

// With no compositing there is no animation to wait for: visibility, opacity and size are right
// when the call returns. The notification is waited for separately, as it may come later.
TEST(WZTWindowEffectsAnimator, WithoutCompositingTheEndStateComesAtOnce) {
    ASSERT_FALSE(WZTWindowEffectsAnimator::isCompositing()) << "the offscreen platform composites nothing";
    QWidget source, target;
    source.setGeometry(100, 100, 300, 200);
    source.show();
    WZTWindowEffectsAnimator animator(&source, &target);
    int flips = 0;
    // The animator is named as the sender, so the count is about this animator's flips.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTWindowEffectsAnimatorDidPerformFlip, &animator, [&](const platform::Notification&) { ++flips; });
    animator.performHorizontalFlip();
    EXPECT_FALSE(source.isVisible());
    EXPECT_TRUE(target.isVisible());
    EXPECT_EQ(target.windowOpacity(), 1.0);
    // The target was never sized here, so 300 by 200 can only have been taken over from the
    // source.
    EXPECT_EQ(target.size(), QSize(300, 200));
    ASSERT_TRUE(waitUntil([&] { return flips == 1; }));
    // An extra turn of the loop would let a second notification through, as one flip must be
    // announced once.
    platform::gui::testing::spinFor(0.05);
    EXPECT_EQ(flips, 1);
}

TEST(WZTSeverityIcons, TheThreeNamesAndNoOther) {
    for (std::string_view name : {kWZTInformationIconName, kWZTMinorWarningIconName, kWZTCriticalErrorIconName})
        EXPECT_FALSE(WZTSeverityIcon(name).isNull()) << name;
    // A name outside the three, including a path or an empty one, gives a null icon and no
    // substitute.
    EXPECT_TRUE(WZTSeverityIcon("../etc/passwd").isNull());
    EXPECT_TRUE(WZTSeverityIcon("").isNull());
}

TEST(WZTAlertAccessory, InformativeTextBecomesALinkedTextViewAndBack) {
    auto alert = platform::gui::Alert::alertWithMessageText(
        "Ink is low", "OK", "", "", "Order ink on <a href=\"https://www.orvane.com/supplies\">our site</a>.");
    // Switching on moves the text: the linked view takes it and the alert's own informative text
    // becomes empty, so it is not shown twice.
    com_qz_ch_setUsesAccessoryViewAsInformativeText(*alert, true);
    auto* view = dynamic_cast<KVRTextViewWithLinks*>(alert->accessoryView());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->links(), QStringList{"https://www.orvane.com/supplies"});
    EXPECT_TRUE(alert->informativeText().isEmpty());
    com_qz_ch_setUsesAccessoryViewAsInformativeText(*alert, true);  // once only
    EXPECT_EQ(alert->accessoryView(), view);
    com_qz_ch_setUsesAccessoryViewAsInformativeText(*alert, false);
    EXPECT_EQ(alert->accessoryView(), nullptr);
    // The way back keeps the words but not the markup: the anchor is gone and "our site" remains
    // as plain text, so the link cannot be restored by switching on again.
    EXPECT_EQ(alert->informativeText(), "Order ink on our site.");
}

TEST(WZTWidgetLocalization, TextsFromTheLibraryBundleTables) {
    QWidget view;
    auto* ok = new QPushButton("WZTOKButtonTitle", &view);
    auto* stop = new QLabel("WZTConnectAbortButtonTitle", &view);
    auto* plain = new QLabel("Not a key", &view);
    // The return value counts the texts that were replaced. Without options just the OK title is
    // found, and a text with no entry is left as it is.
    EXPECT_EQ(com_orvane_ch_autolocalizeWithBundle(&view, nullptr), 1);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(stop->text(), "WZTConnectAbortButtonTitle");
    platform::Dictionary options;
    // The option names the tables to search. Adding "Localizable" is what lets the abort title be
    // found.
    options.set(std::string(kKVRAutolocalizationOptionStringTablesKey),
                platform::Value(platform::Array{platform::Value("Interface"), platform::Value("Localizable")}));
    // The result is 1 again and not 2, because the button already reads "OK" and no longer holds a
    // key. A second pass over the same view replaces only what is still untranslated.
    EXPECT_EQ(com_orvane_ch_autolocalizeWithBundle(&view, nullptr, options), 1);
    EXPECT_EQ(stop->text(), "Stop");
    EXPECT_EQ(plain->text(), "Not a key");
}
