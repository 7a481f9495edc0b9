/*
 * Checks how a launch argument list is turned into at most one permission probe, and the exact
 * text each probe answers with. The answers come from a fake whose grants are preset and whose
 * prompt counters show which calls reached it.
 */
#include "ProbeFlags.h"
#include "platform/fake/FakePermissions.h"

#include <gtest/gtest.h>

namespace {

using ProbeFlags::Probe;

// Rank decides, not position: with --prompt-accessibility ahead of --check-permissions, the result
// is still CheckPermissions. A suffix such as =1 or a single leading dash makes an argument count
// as no probe.
TEST(ProbeFlags, TheFirstProbeOfTheFixedOrderWinsAndOnlyWholeArgumentsCount)
{
    struct Case {
        QStringList arguments;
        Probe expected;
    };
    const Case cases[] = {
        {{"/usr/bin/pebbler"}, Probe::None},
        {{"pebbler", "--check-permissions"}, Probe::CheckPermissions},
        {{"pebbler", "--prompt-accessibility", "--check-permissions"}, Probe::CheckPermissions},
        {{"pebbler", "--prompt-screen-recording", "--prompt-accessibility"}, Probe::PromptAccessibility},
        {{"pebbler", "--open-window", "--prompt-screen-recording"}, Probe::PromptScreenRecording},
        {{"pebbler", "--check-permissions=1", "-check-permissions", "--check-permissionsx"}, Probe::None},
        {{"--check-permissions"}, Probe::CheckPermissions},  // the program path is an argument too
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProbeFlags::requested(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}

TEST(ProbeFlags, EachProbeAnswersWithItsOneJsonLine)
{
    // One fake serves all the calls below, so its counters carry over and the order of the checks
    // matters.
    FakePermissions permissions;
    permissions.accessibility = true;
    permissions.screenCapture = false;
    permissions.listenEvents = false;
    EXPECT_EQ(ProbeFlags::answerLine(Probe::CheckPermissions, permissions),
              R"({"bundleId":"com.orvane.pebbler","accessibility":true,"screenRecording":false,"inputMonitoring":false})"
              "\n");
    // Must stay ahead of the prompting calls: it proves that merely reading the state raises no
    // prompt.
    EXPECT_EQ(permissions.accessibilityPrompts, 0);

    EXPECT_EQ(ProbeFlags::answerLine(Probe::PromptAccessibility, permissions), "{\"accessibility\":true}\n");
    EXPECT_EQ(permissions.accessibilityPrompts, 1);
    EXPECT_EQ(ProbeFlags::answerLine(Probe::PromptScreenRecording, permissions), "{\"screenRecording\":false}\n");
    EXPECT_EQ(permissions.screenCaptureRequests, 1);
    // No probe gives an empty answer, without even the newline that ends the others.
    EXPECT_TRUE(ProbeFlags::answerLine(Probe::None, permissions).isEmpty());
}

}  // namespace
