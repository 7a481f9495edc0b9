#pragma once

#include "model/ClipItem.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class X11Platform;

// One misbehaving clipboard owner (HostileOwner.cpp) against the real capture path: the X11 platform
// and a PebblerStore with a fresh home, in this process, so a timer on the main thread can see the
// longest time the event loop was held up. Shared by the fault test and the benchmark report.
constexpr qsizetype kHugeTextBytes = 100 << 20;
constexpr int kHugeImageWidth = 8000;
constexpr int kHugeImageHeight = 6250;

struct HostileMode {
    enum class Outcome { Nothing, HugeText, HugeImage };
    const char* name;  // the owner's mode, also the figure's name
    Outcome expected;  // what the capture rules make of the copy
    // The picture an image owner offers: flat areas, as screenshots have, or noise, which PNG cannot
    // shrink and which takes longest to encode.
    QSize imageSize = {kHugeImageWidth, kHugeImageHeight};
    bool noise = false;
};

// Every mode HostileOwner.cpp knows, with what the capture rules make of its copy.
const std::vector<HostileMode>& hostileModes();
// A well-behaved owner of a 4000×3000 noise picture: the benchmark's slowest image to store.
const HostileMode& noiseImageMode();

struct OwnerTrialResult {
    QString error;                // empty when every step ran
    std::vector<ClipItem> memory; // the store's history once the next copy was stored
    std::optional<std::vector<ClipItem>> file; // history.json then, when it parses
    double longestStallMs = 0;    // the longest gap between main-thread ticks, owner start to next copy stored
    QSize storedImageSize;        // the PNG file of a stored image clip, read before the home goes
    bool delivered = false;       // the platform read the owner's copy in full (it reads within a bound)
};

// Needs a QGuiApplication on the xcb platform with DISPLAY at a private X server.
class OwnerTrial {
public:
    explicit OwnerTrial(X11Platform& x11);
    ~OwnerTrial();

    // Copies "before <mode>" (a normal owner), starts the hostile owner, waits until the store has
    // dealt with its copy, then copies "after <mode>" and waits until that is stored.
    OwnerTrialResult run(const HostileMode& mode);

    static QString beforeText(const HostileMode& mode);
    static QString afterText(const HostileMode& mode);

private:
    X11Platform& x11;
    QStringList pngPaths; // the big images, each made once
};

// The same owners against the real program under the X server in DISPLAY, with its window preloaded
// and hidden as after every start: a hung owner, one of 100,000 made-up targets, a file list of one
// 10 MB line. Meanwhile a prober asks the single-instance socket (answered on the main thread) every
// few milliseconds, and a normal copy follows the owner's.
struct ProgramOwnerCase {
    const char* name;
    QStringList ownerArgs; // HostileOwner's mode and its arguments
    QString ownerClip;     // the owner's copy as stored, waited for before the next copy; empty: none
    int nextCopyAfterMs = 500; // when the owner's copy stores nothing, the next copy this long after it
};
const std::vector<ProgramOwnerCase>& programOwnerCases();
// For the benchmark's memory figures: a 64.5 MB file list of 1.5 million lines, and an owner that
// sends without end, each left to the reader's bounds before the next copy.
const std::vector<ProgramOwnerCase>& programMemoryCases();

struct ProgramTrialResult {
    QString error;
    double longestSocketAnswerMs = 0; // the slowest answer, owner start to a second after the next copy
    double nextCopyStoredMs = 0;      // the next copy's start to its clip at the head of history.json
    bool ownerClipStored = false;
    qint64 residentBeforeKb = 0;      // the program's resident memory before the owner
    qint64 residentPeakKb = 0;        // its peak (VmHWM) at the end
    qint64 residentAfterKb = 0;       // and once the next copy is stored
};

ProgramTrialResult runAgainstProgram(const ProgramOwnerCase& ownerCase);
