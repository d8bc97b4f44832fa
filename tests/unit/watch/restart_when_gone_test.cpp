#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch/restart_when_gone.h"

namespace brisal {
namespace {

// Runs one cycle per character of `seen` ('P' the program was found, '.' it was not) and answers
// with the cycles at which a restart was due ('R'); each such restart is launched.
std::string Restarts(RestartWhenGone& gone, const std::string& seen) {
    std::string restarts;
    for (const char c : seen) {
        const bool due = gone.CycleEnded(c == 'P');
        if (due) {
            gone.Restarted();
        }
        restarts += due ? 'R' : '.';
    }
    return restarts;
}

TEST(RestartWhenGone, RestartsAtTheSecondCycleWithoutTheProgramAndBacksOffWhileItStaysAway) {
    struct Case {
        const char* what;
        std::string seen;
        std::string restarts;
    };
    const Case cases[] = {
        {"gone for two cycles", "PP..", "...R"},
        {"gone from the start", "..", ".R"},
        {"one cycle missing at a time is not gone", "P.P.P.P", "......."},
        {"back in the cycle after the restart", "P..P..", "..R..R"},
        {"back two cycles after the restart", "...P..", ".R...R"},
        {"never back: each wait twice as long", "....................", ".R..R....R........R."},
        {"seen again: the wait is one cycle again", "..........P..", ".R..R....R..R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartWhenGone gone;
        EXPECT_EQ(Restarts(gone, c.seen), c.restarts);
    }
}

TEST(RestartWhenGone, TheWaitStopsGrowingAt64Cycles) {
    RestartWhenGone gone;
    std::vector<int> restartCycles;
    for (int cycle = 1; cycle <= 300; ++cycle) {
        if (gone.CycleEnded(false)) {
            gone.Restarted();
            restartCycles.push_back(cycle);
        }
        EXPECT_LE(gone.Wait(), RestartWhenGone::kLongestWait);
    }
    EXPECT_EQ(restartCycles, (std::vector<int>{2, 5, 10, 19, 36, 69, 134, 199, 264}));
}

// The restart after a termination counts as a restart: its program gets the same cycle to show,
// and one that does not show makes the next restart wait longer.
TEST(RestartWhenGone, ARestartAfterATerminationIsGivenItsCycleToo) {
    RestartWhenGone gone;
    EXPECT_EQ(Restarts(gone, "PP"), "..");
    gone.Restarted();
    EXPECT_EQ(Restarts(gone, "...."), "..R.");
    EXPECT_EQ(gone.Wait(), 2);
}

}  // namespace
}  // namespace brisal
