#pragma once

#include <QString>
#include <QStringList>

// The shell command that swaps the running bundle for the new one and starts it again, run detached
// after the program has asked to quit.
class KeelInstallScript {
public:
    // Arguments for /bin/sh. The three paths travel only as positional parameters ($1 the running bundle,
    // $2 the new one, $3 the extraction folder that holds it and is removed at the end), never in the
    // script's text, so no character in them can change what it does.
    static QStringList arguments(qint64 pid, const QString& runningBundle, const QString& newBundle,
                                 const QString& extractionFolder);
};
