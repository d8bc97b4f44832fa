#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "app/end_signals_qt.h"
#include "qt_test_support.h"

namespace brisal {
namespace {

TEST(EndSignals, EachSignalReachesTheEventLoopOnceAndTheOldHandlingComesBack) {
    signal(SIGHUP, SIG_IGN);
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
            test::WaitUntil([] { return false; }, 100);
            EXPECT_EQ(received, std::vector<int>{number});
        }
        // Two at once wake the loop for both.
        received.clear();
        raise(SIGTERM);
        raise(SIGINT);
        ASSERT_TRUE(test::WaitUntil([&] { return received.size() == 2; }));
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace brisal
