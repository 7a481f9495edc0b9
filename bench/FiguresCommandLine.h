#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The command line of a whole-process figures program: the output file, then options "--name value".
class FiguresCommandLine {
public:
    explicit FiguresCommandLine(QStringList arguments) : args(std::move(arguments))
    {
        if (!args.isEmpty() && !args.first().startsWith(QLatin1Char('-')))
            out = args.takeFirst();
    }

    // False when the output file is missing: print the usage.
    bool valid() const { return !out.isEmpty(); }
    QString outputPath() const { return out; }

    bool has(const QString& flag) const { return args.contains(flag); }

    QString option(const QString& flag, const QString& fallback) const
    {
        const qsizetype at = args.indexOf(flag);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    }

private:
    QStringList args;
    QString out;
};

// The machine's load average, noted before and after a run: figures from a loaded machine read slower.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}
