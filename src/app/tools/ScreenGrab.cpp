#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

// Saves the whole X screen as a PNG file: `pebbler-screengrab out.png`. Used by scripts/run on a
// machine without a display of its own.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (args.size() != 2 || !screen)
        return 2;
    return screen->grabWindow(0).save(args.at(1), "PNG") ? 0 : 1;
}
