#pragma once

#include "scripted_run.h"

#include <gtest/gtest.h>

#include <string_view>

namespace e2e {

// A journey's program must end by itself, with status 0, every step of its script done. `who`
// names the program in the failure message.
inline void expectEndedWell(const ProgramRun &run, std::string_view who)
{
    EXPECT_TRUE(run.finished) << "the " << who << " did not end in time\n"
                              << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    for (const StepLine &line : run.steps)
        EXPECT_TRUE(line.ok) << line.step.toStdString() << ": " << line.detail.toStdString();
}

} // namespace e2e
