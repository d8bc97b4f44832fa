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

TEST(RestartWhenGone, RestartsAtTheSecondCycleWithoutTheProgramThenGivesItsStartTimeAndBacksOff) {
    struct Case {
        const char* what;
        std::string seen;
        std::string restarts;
    };
    const Case cases[] = {
        {"gone for two cycles", "PP..", "...R"},
        {"gone from the start", "..", ".R"},
        {"one cycle missing at a time is not gone", "P.P.P.P", "......."},
        // The restarted program shows only in the fourth cycle after its restart: started once.
        {"a slow start", ".....PPPP", ".R......."},
        {"a start slower than the grace", "..........", ".R......R."},
        {"never back: each wait twice as long", std::string(38, '.'),
         ".R" + std::string(6, '.') + "R" + std::string(8, '.') + "R" + std::string(12, '.') + "R" +
             std::string(7, '.')},
        // 39 cycles seen do not reset the wait (two cycles after the restart); the 40th does.
        {"seen for 39 cycles", ".R" + std::string(39, 'P') + "...", ".R" + std::string(39, '.') + "..R"},
        {"seen for 40 cycles", ".R" + std::string(40, 'P') + "..", ".R" + std::string(40, '.') + ".R"},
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
    for (int cycle = 1; cycle <= 400; ++cycle) {
        if (gone.CycleEnded(false)) {
            gone.Restarted();
            restartCycles.push_back(cycle);
        }
        EXPECT_LE(gone.Wait(), RestartWhenGone::kLongestWait);
    }
    // After each restart: 4 cycles of grace, then the wait's cycles and one more.
    EXPECT_EQ(restartCycles, (std::vector<int>{2, 9, 18, 31, 52, 89, 158, 227, 296, 365}));
}

// Each restart brings the program back, and it dies after one cycle: the restarts still come
// further and further apart.
TEST(RestartWhenGone, ACrashLoopIsBackedOff) {
    RestartWhenGone gone;
    std::vector<int> restartCycles;
    bool restartedLastCycle = false;
    for (int cycle = 1; cycle <= 150; ++cycle) {
        const bool due = gone.CycleEnded(restartedLastCycle);
        restartedLastCycle = due;
        if (due) {
            gone.Restarted();
            restartCycles.push_back(cycle);
        }
    }
    EXPECT_EQ(restartCycles, (std::vector<int>{2, 6, 12, 22, 40, 74, 140}));
}

// The restart after a termination counts as a restart: its program gets the same grace, and the
// next restart waits longer.
TEST(RestartWhenGone, ARestartAfterATerminationCountsAsARestart) {
    RestartWhenGone gone;
    EXPECT_EQ(Restarts(gone, "PP"), "..");
    gone.Restarted();
    EXPECT_EQ(gone.Wait(), 2);
    EXPECT_EQ(Restarts(gone, "........"), "......R.");
}

}  // namespace
}  // namespace brisal
