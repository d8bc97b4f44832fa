#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "app/end_signals_qt.h"
#include "qt_test_support.h"

namespace brisal {
namespace {

TEST(EndSignals, EachSignalReachesTheEventLoopOnceAndTheOldHandlingComesBack) {
    {
        std::vector<int> received;
        EndSignals ends([&](int number) { received.push_back(number); });
        for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(number);
            received.clear();
            ASSERT_EQ(raise(number), 0);
            // Nothing runs inside the handler: only the event loop delivers it.
            EXPECT_TRUE(received.empty());
            ASSERT_TRUE(test::WaitUntil([&] { return !received.empty(); }));
            EXPECT_EQ(received, std::vector<int>{number});
        }
        // Two at once wake the loop for both.
        received.clear();
        raise(SIGTERM);
        raise(SIGINT);
        ASSERT_TRUE(test::WaitUntil([&] { return received.size() == 2; }));
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    }
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction now {};
        sigaction(number, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

// Started with nohup, the program keeps ignoring the end of its terminal.
TEST(EndSignals, ASignalIgnoredAtStartStaysIgnored) {
    signal(SIGHUP, SIG_IGN);
    {
        std::vector<int> received;
        EndSignals ends([&](int number) { received.push_back(number); });
        raise(SIGHUP);
        raise(SIGTERM);
        ASSERT_TRUE(test::WaitUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received, std::vector<int>{SIGTERM});
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace brisal
