#include "OwnerTrial.h"

#include "ChildProcess.h"
#include "EventLoop.h"
#include "engine/PebblerStore.h"
#include "platform/x11/X11Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

const QString kOwnerProgram = QStringLiteral(PEBBLER_HOSTILE_OWNER);

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A well-behaved owner of one text, served until another client takes the clipboard.
class Copy {
public:
    explicit Copy(const QString& text)
    {
        QFile input(dir.filePath("text"));
        if (input.open(QIODevice::WriteOnly))
            input.write(text.toUtf8());
        input.close();
        ChildGroup::Options options;
        options.stdinPath = input.fileName();
        owner = ChildGroup({"xclip", "-quiet", "-selection", "clipboard", "-i"}, options);
    }

private:
    QTemporaryDir dir;
    ChildGroup owner;
};

// A real picture of the mode's size: a 50-megapixel one of flat areas keeps the file small, as
// screenshots are; noise makes the file as large as its pixels.
QImage bigPicture(const HostileMode& mode)
{
    if (mode.noise)
        return noiseImage(mode.imageSize);
    QImage image(mode.imageSize, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 235));
    QPainter painter(&image);
    painter.fillRect(500, 400, 3000, 2000, QColor(30, 90, 200));
    painter.fillRect(4200, 3100, 3000, 2500, QColor(200, 60, 30));
    return image;
}

bool frontIs(const PebblerStore& store, const QString& text)
{
    return !store.items().isEmpty() && store.items().front().text == text;
}

bool frontMatches(const PebblerStore& store, HostileMode::Outcome outcome)
{
    if (store.items().isEmpty())
        return false;
    const ClipItem& clip = store.items().front();
    if (outcome == HostileMode::Outcome::HugeText)
        return clip.text.size() == kHugeTextBytes;
    return clip.category == QLatin1String("image");
}

} // namespace

const std::vector<HostileMode>& hostileModes()
{
    using Outcome = HostileMode::Outcome;
    static const std::vector<HostileMode> modes{
        {"vanish", Outcome::Nothing},     {"refuse", Outcome::Nothing},     {"silent", Outcome::Nothing},
        {"huge-text", Outcome::HugeText}, {"huge-stall", Outcome::Nothing}, {"drip", Outcome::Nothing},
        {"image", Outcome::HugeImage},
    };
    return modes;
}

const HostileMode& noiseImageMode()
{
    static const HostileMode mode{"noise-image", HostileMode::Outcome::HugeImage, QSize(4000, 3000), true};
    return mode;
}

OwnerTrial::OwnerTrial(X11Platform& platform) : x11(platform) { }

OwnerTrial::~OwnerTrial()
{
    for (const QString& path : pngPaths)
        QFile::remove(path);
}

QString OwnerTrial::beforeText(const HostileMode& mode)
{
    return QStringLiteral("before %1").arg(QLatin1String(mode.name));
}

QString OwnerTrial::afterText(const HostileMode& mode)
{
    return QStringLiteral("after %1").arg(QLatin1String(mode.name));
}

OwnerTrialResult OwnerTrial::run(const HostileMode& mode)
{
    OwnerTrialResult result;
    QTemporaryDir home;
    QStringList ownerArgs{kOwnerProgram, QLatin1String(mode.name)};
    if (mode.expected == HostileMode::Outcome::HugeImage) {
        const QString pngPath = QDir::temp().filePath(
            QStringLiteral("pebbler-owner-%1-%2.png").arg(QCoreApplication::applicationPid()).arg(QLatin1String(mode.name)));
        if (!pngPaths.contains(pngPath)) {
            if (!bigPicture(mode).save(pngPath, "PNG")) {
                result.error = "could not write the big PNG";
                return result;
            }
            pngPaths.append(pngPath);
        }
        ownerArgs = QStringList{kOwnerProgram, QStringLiteral("image"), pngPath};
    }

    QSettings settings(home.filePath("pebbler.conf"), QSettings::IniFormat);
    PebblerStore store(x11.platform(), home.path(), &settings);
    Pasteboard& board = x11.platform().pasteboard;

    // Generous bounds: a loaded machine may take many seconds to move 100 MB through the X server and
    // rewrite a 100 MB history; they only tell a frozen program from a slow one.
    {
        Copy before(beforeText(mode));
        if (!spinUntil([&] { return frontIs(store, beforeText(mode)); }, 30000)) {
            result.error = "the copy before the owner was not stored";
            return result;
        }
    }

    std::optional<Copy> after;
    {
        Heartbeat heartbeat;
        const qint64 count = board.changeCount();
        ChildGroup::Options options;
        options.stdoutPath = home.filePath("owner.out");
        options.stderrPath = home.filePath("owner.err");
        ChildGroup owner(ownerArgs, options);
        if (!spinUntil([&] { return board.changeCount() != count; }, 30000)) {
            result.error = "the owner never took the clipboard: " + QString::fromUtf8(readFile(options.stderrPath));
            return result;
        }
        // The copy is read once, as soon as its owner change is seen; asking again gives that read's
        // result. What it delivered is captured at the next poll; a copy that yields nothing leaves no
        // trace, so it is given a few polls' time.
        if (mode.expected == HostileMode::Outcome::HugeText)
            result.delivered = board.string().has_value();
        else if (mode.expected == HostileMode::Outcome::HugeImage)
            result.delivered = board.imageData().has_value();
        if (!result.delivered) {
            spin(4 * PebblerStore::pollIntervalMs);
        } else if (!spinUntil([&] { return frontMatches(store, mode.expected); }, 120000)) {
            result.error = "the owner's copy was not stored";
            return result;
        }
        after.emplace(afterText(mode));
        if (!spinUntil([&] { return frontIs(store, afterText(mode)); }, 120000)) {
            result.error = "the copy after the owner was not stored";
            return result;
        }
        result.longestStallMs = heartbeat.longestMs();
    }

    result.memory = std::vector<ClipItem>(store.items().begin(), store.items().end());
    store.flushHistory();
    result.file = ClipJson::decodeArray(readFile(store.storageURL()).toStdString());
    // The home goes with this trial, so the stored picture is measured now.
    for (const ClipItem& clip : result.memory) {
        if (clip.imagePath)
            result.storedImageSize = QImageReader(*clip.imagePath).size();
    }
    return result;
}
