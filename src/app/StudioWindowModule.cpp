#include "StudioWindowModule.h"

#include "StudioWindow.h"

#include <QCoreApplication>
#include <QLibrary>

// Weak: the program itself does not link the window code, and the reference stays null there.
extern "C" StudioWindow* pebblerCreateStudioWindow(QSize size) __attribute__((weak));

namespace {

using CreateStudioWindow = StudioWindow* (*)(QSize);

CreateStudioWindow loadEntryPoint()
{
    if (pebblerCreateStudioWindow)
        return &pebblerCreateStudioWindow;
    // The library stays loaded for the rest of the run; every symbol is bound now, so a module that
    // does not fit this program fails here rather than in the middle of drawing the window.
    QLibrary module(StudioWindowModule::path());
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    auto entry = reinterpret_cast<CreateStudioWindow>(module.resolve("pebblerCreateStudioWindow"));
    if (!entry)
        qWarning("Pebbler cannot open its window: %s", qPrintable(module.errorString()));
    return entry;
}

}  // namespace

QString StudioWindowModule::path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/pebbler/pebbler-window.so");
}

StudioWindow* StudioWindowModule::create(QSize size)
{
    static const CreateStudioWindow entry = loadEntryPoint();
    return entry ? entry(size) : nullptr;
}
