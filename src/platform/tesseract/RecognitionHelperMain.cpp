// pebbler-ocr: Pebbler's text recognition helper. Reads image paths on standard input and answers
// each with its text lines on standard output (RecognitionProtocol.h); exits at the end of its input,
// on a request it cannot parse, or after a time without requests, which hands Tesseract's memory back
// to the system. Pebbler starts it with the OpenMP limits it needs and one at a time per recognition.
//
// Usage: pebbler-ocr [--idle-exit-ms=N]    (default 30000)
#include "RecognitionProtocol.h"
#include "TesseractRecognizer.h"

#include <QCoreApplication>
#include <QImageReader>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// The largest decoded image (in MB) read; the same bound as the capture's.
constexpr int kImageAllocationLimitMB = 256;

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Appends what standard input holds to `buffer`; false at its end, on an error or after `idleMs`
// without any byte.
bool readMore(QByteArray& buffer, int idleMs)
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&in, 1, idleMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    char chunk[4096];
    ssize_t n = 0;
    do {
        n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    buffer.append(chunk, n);
    return true;
}

std::optional<QStringList> recognizeFile(const QString& path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return TesseractRecognizer::recognizeLines(image);
}

} // namespace

int main(int argc, char** argv)
{
    int idleMs = 30000;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--idle-exit-ms="))
            idleMs = std::max(1, arg.mid(15).toInt());
    }
    // Image format plugins and qt.conf are found relative to the program, as for Pebbler itself.
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(kImageAllocationLimitMB);

    QByteArray buffer;
    for (;;) {
        RecognitionProtocol::RequestParse request = RecognitionProtocol::parseRequest(buffer);
        while (request.state == RecognitionProtocol::Parse::Incomplete) {
            if (!readMore(buffer, idleMs))
                return 0;
            request = RecognitionProtocol::parseRequest(buffer);
        }
        if (request.state == RecognitionProtocol::Parse::Malformed)
            return 2;
        buffer.remove(0, request.consumed);
        if (!writeAll(STDOUT_FILENO, RecognitionProtocol::encodeAnswer(recognizeFile(request.imagePath))))
            return 0;
    }
}
