#pragma once

#include <QSize>
#include <QString>

class StudioWindow;

// Where the floating panel comes from. A program that links the window code (the tests do) uses it
// directly; the installed program loads it from its module on the first showing, once.
namespace StudioWindowModule {

// <program folder>/../lib/pebbler/pebbler-window.so, in the build tree as in the installed bundle.
QString path();

// A new panel of `size`; nullptr, with the reason on standard error, when the module cannot be loaded.
StudioWindow* create(QSize size);

}  // namespace StudioWindowModule
