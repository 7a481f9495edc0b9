/*
 * Builds the X11 services around one shared connection and hands them out as a bundle of platform
 * interfaces. Construction starts with the connection, and the key events come after the workspace
 * and pasteboard they work with. When the caller passes no text recognizer or login item, a
 * fixed-answer class defined here takes the place, so the bundle can dereference each pointer
 * without a check.
 */
#include "platform/x11/X11Platform.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11KeyEvents.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Permissions.h"
#include "platform/x11/X11Toasts.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11Workspace.h"
#include "platform/xdg/XdgApplications.h"

#include <QIcon>

namespace {

class NoTextRecognizer final : public TextRecognizer {
public:
    std::optional<QStringList> recognizeLines(const QString&) override { return QStringList(); }
};

class NoLoginItem final : public LoginItem {
public:
    bool isEnabled() override { return false; }
    bool setEnabled(bool) override { return false; }
};

} // namespace

X11Platform::X11Platform(std::unique_ptr<TextRecognizer> textRecognizer, std::unique_ptr<LoginItem> loginItem)
    : x11(std::make_unique<X11Connection>())
{
    // Adwaita's symbolic icons stand in for the design's symbols outside a full desktop too.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor")
        QIcon::setFallbackThemeName("Adwaita");
    pasteboardService = std::make_unique<X11Pasteboard>(*x11);
    workspaceService = std::make_unique<X11Workspace>(*x11);
    // Read on a worker now, so the first paste finds them read.
    applications = std::make_unique<XdgApplications>();
    // Takes the workspace, pasteboard and applications, so those must exist by now; the
    // applications go in as a bare pointer and stay owned here.
    keyEventsService =
        std::make_unique<X11KeyEvents>(*x11, *workspaceService, *pasteboardService, applications.get());
    permissionsService = std::make_unique<X11Permissions>(*x11);
    windowListService = std::make_unique<X11WindowList>(*x11);
    hotKeysService = std::make_unique<X11HotKeys>(*x11);
    toastsService = std::make_unique<X11Toasts>(*x11);
    textRecognizerService = textRecognizer ? std::move(textRecognizer) : std::make_unique<NoTextRecognizer>();
    loginItemService = loginItem ? std::move(loginItem) : std::make_unique<NoLoginItem>();
}

// Defined here because unique_ptr needs the complete service types to delete them. Members are
// destroyed in reverse order of declaration, so the connection goes last.
X11Platform::~X11Platform() = default;

bool X11Platform::isValid() const
{
    return x11->isValid();
}

Platform X11Platform::platform()
{
    return {*pasteboardService, *workspaceService, *keyEventsService, *permissionsService, *windowListService,
            *hotKeysService,    *toastsService,    *textRecognizerService, *loginItemService};
}
