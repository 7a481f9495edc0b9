#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

// A test that runs `test` (a --gtest_filter of this program) again at twice the scale, in a process of
// its own: Qt takes the scale when it starts. It passes when that run passes at a device pixel ratio of 2.
#define PEBBLER_TEST_AT_TWICE_THE_SCALE(suite, name, test)                                               \
    TEST(suite, name)                                                                                    \
    {                                                                                                    \
        if (isTheRunAtTwiceTheScale())                                                                   \
            GTEST_SKIP() << "this is the run at twice the scale";                                        \
        const ChildResult run = runAtTwiceTheScale(QStringLiteral(test));                                \
        EXPECT_TRUE(run.out.contains("device pixel ratio 2\n")) << run.out.toStdString();                \
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();                    \
    }
