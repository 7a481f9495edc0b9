/*
 * Picks at most one probe from the command line, puts its question to Permissions and writes the
 * answer as JSON text joined by hand. requested() chooses the Probe that answerLine() then takes.
 */
#include "ProbeFlags.h"

#include "platform/Platform.h"

namespace ProbeFlags {

namespace {
const char* json(bool value)
{
    // Bare words, so the line holds JSON booleans and not strings.
    return value ? "true" : "false";
}
}  // namespace

Probe requested(const QStringList& arguments)
{
    // The order of these tests sets the precedence, not the order of the arguments:
    // "--prompt-accessibility --check-permissions" gives CheckPermissions.
    if (arguments.contains(QStringLiteral("--check-permissions")))
        return Probe::CheckPermissions;
    if (arguments.contains(QStringLiteral("--prompt-accessibility")))
        return Probe::PromptAccessibility;
    if (arguments.contains(QStringLiteral("--prompt-screen-recording")))
        return Probe::PromptScreenRecording;
    return Probe::None;
}

QByteArray answerLine(Probe probe, Permissions& permissions)
{
    QByteArray line;
    switch (probe) {
    case Probe::None:
        // Returns before the line feed is added, so no probe gives an empty array and not a blank
        // line.
        return {};
    case Probe::CheckPermissions: {
        // Queried in the order of the members, as the line names them.
        const bool accessibility = permissions.isAccessibilityTrusted();
        const bool screenRecording = permissions.preflightScreenCaptureAccess();
        const bool inputMonitoring = permissions.preflightListenEventAccess();
        line = QByteArray(R"({"bundleId":"com.orvane.pebbler","accessibility":)") + json(accessibility)
            + R"(,"screenRecording":)" + json(screenRecording) + R"(,"inputMonitoring":)"
            + json(inputMonitoring) + "}";
        break;
    }
    case Probe::PromptAccessibility:
        line = QByteArray(R"({"accessibility":)") + json(permissions.isAccessibilityTrustedWithPrompt()) + "}";
        break;
    case Probe::PromptScreenRecording:
        line = QByteArray(R"({"screenRecording":)") + json(permissions.requestScreenCaptureAccess()) + "}";
        break;
    }
    return line + '\n';
}

}  // namespace ProbeFlags
