// Draws the device list's images as PNG files into the folder given: the eight device
// status images, the smart group icon and the bar under the list.
#include <cstdio>
#include <string>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kStatusSize = 16;

// available: green, else grey; local (a live print queue): a filled dot, else a ring with a
// small link mark; selected: drawn for a highlighted row, with a white rim.
QImage statusImage(bool available, bool local, bool selected) {
    QImage image(kStatusSize, kStatusSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = available ? QColor(52, 168, 83) : QColor(150, 150, 150);
    const QRectF dot(2.5, 2.5, 11, 11);
    if (selected) {
        p.setPen(QPen(Qt::white, 1.5));
    } else {
        p.setPen(QPen(colour.darker(130), 1.0));
    }
    if (local) {
        p.setBrush(colour);
        p.drawEllipse(dot);
    } else {
        p.setBrush(selected ? QColor(255, 255, 255, 60) : QColor(255, 255, 255));
        p.drawEllipse(dot);
        p.setPen(QPen(colour, 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 5, 6, 6));
    }
    return image;
}

QImage smartFolder() {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath folder;
    folder.moveTo(1.5, 4.5);
    folder.lineTo(6, 4.5);
    folder.lineTo(7.5, 3);
    folder.lineTo(14.5, 3);
    folder.lineTo(14.5, 13.5);
    folder.lineTo(1.5, 13.5);
    folder.closeSubpath();
    p.setPen(QPen(QColor(90, 110, 160), 1.0));
    p.setBrush(QColor(150, 170, 215));
    p.drawPath(folder);
    // The gear of a folder that fills itself by rules.
    p.setPen(QPen(Qt::white, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5.5, 6.5, 5, 5));
    return image;
}

QImage barImage() {
    QImage image(8, 23, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, 23);
    gradient.setColorAt(0, QColor(250, 250, 250));
    gradient.setColorAt(1, QColor(222, 222, 222));
    p.fillRect(image.rect(), gradient);
    p.setPen(QColor(170, 170, 170));
    p.drawLine(0, 0, 7, 0);
    return image;
}

bool save(const QImage& image, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name + ".png";
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "make-devicelist-images: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-devicelist-images FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    static const char* const names[8] = {"Available_NotLocal",          "NotAvailable_NotLocal",
                                         "Available_Local",             "NotAvailable_Local",
                                         "Available_NotLocal_Selected", "NotAvailable_NotLocal_Selected",
                                         "Available_Local_Selected",    "NotAvailable_Local_Selected"};
    bool ok = true;
    for (int i = 0; i < 8; ++i) ok = save(statusImage((i & 1) == 0, (i & 2) != 0, (i & 4) != 0), folder, names[i]) && ok;
    ok = save(smartFolder(), folder, "SmartFolder") && ok;
    ok = save(barImage(), folder, "ButtonsHolderSpacer") && ok;
    return ok ? 0 : 1;
}
