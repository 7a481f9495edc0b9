#include <QApplication>
#include <QFile>
#include <QLineEdit>

// A window of another process to paste into: every change of its text is written to the file named
// by the first argument.
int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("pebbler-paste-target"));
    QApplication app(argc, argv);
    const QString path = app.arguments().value(1);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Pebbler paste target"));
    field.resize(400, 60);
    QObject::connect(&field, &QLineEdit::textChanged, [path](const QString& text) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    });
    field.move(100, 600);
    field.show();
    return app.exec();
}
