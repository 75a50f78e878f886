// Writes the whole screen of $DISPLAY, or the rectangle X Y WIDTH HEIGHT of it, as a PNG file:
// the end-to-end tests' screenshots.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) return 2;
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    int rect[4] = {0, 0, -1, -1};
    for (int i = 0; argc == 6 && i < 4; ++i) {
        bool ok = false;
        rect[i] = QString::fromLocal8Bit(argv[2 + i]).toInt(&ok);
        if (!ok) return 2;
    }
    return screen->grabWindow(0, rect[0], rect[1], rect[2], rect[3]).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
