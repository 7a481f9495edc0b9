#pragma once

#include <QByteArray>
#include <QStringList>

class Permissions;

// The three command-line probes. Each is answered with one JSON line before anything else starts.
namespace ProbeFlags {

enum class Probe { None, CheckPermissions, PromptAccessibility, PromptScreenRecording };

// Whole-argument matches anywhere in `arguments`; with several probes the first of the order above wins.
Probe requested(const QStringList& arguments);

// The probe's line, line feed included.
QByteArray answerLine(Probe probe, Permissions& permissions);

}  // namespace ProbeFlags
