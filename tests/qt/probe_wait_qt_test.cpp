#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/probe_wait_qt.h"
#include "fakes/fake_messages.h"
#include "qt_test_support.h"

namespace brisal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Program {
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"brisal"};
};

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        close(ends[0]);
        close(ends[1]);
    }
    int ReadEnd() const { return ends[0]; }
    int WriteEnd() const { return ends[1]; }
    void Write() const { EXPECT_EQ(write(ends[1], "x", 1), 1); }
    int ends[2] = {-1, -1};
};

TEST(QtProbeWait, IsTheSeamsWaitWhileItLivesAndRunsEventsUntilTheDescriptorIsReady) {
    Pipe pipe;
    Program program;
    {
        QtProbeWait wait(program.app);
        EXPECT_EQ(&CurrentProbeWait(), &wait);
        std::vector<int> ticks;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(1); });
        ticker.start(5);
        QTimer::singleShot(100, [&] { pipe.Write(); });
        const auto started = Clock::now();
        EXPECT_EQ(wait.Wait(pipe.ReadEnd(), POLLIN, started + std::chrono::seconds(30)), WaitOutcome::Ready);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
        EXPECT_GE(ticks.size(), 3u) << "the event loop ran while it waited";
        // A descriptor that can take data is ready at once.
        EXPECT_EQ(wait.Wait(pipe.WriteEnd(), POLLOUT, Clock::now() + std::chrono::seconds(30)), WaitOutcome::Ready);
    }
    EXPECT_EQ(dynamic_cast<QtProbeWait*>(&CurrentProbeWait()), nullptr) << "the plain poll is back";
}

// A quick answer is taken without the nested loop, but a probe whose descriptor keeps waking it
// for other traffic (events meant for others on the same connection) must still let the window run.
TEST(QtProbeWait, AProbeWokenAgainAndAgainStillRunsTheEventLoop) {
    Pipe pipe;
    Program program;
    QtProbeWait wait(program.app);
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        while (!done) {
            pipe.Write();
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(30);
    while (ticks < 3 && Clock::now() - started < std::chrono::seconds(10)) {
        ASSERT_EQ(wait.Wait(pipe.ReadEnd(), POLLIN, deadline), WaitOutcome::Ready);
        char drained[64];
        while (read(pipe.ReadEnd(), drained, sizeof drained) > 0) {
        }
    }
    done = true;
    traffic.join();
    EXPECT_GE(ticks, 3) << "the event loop ran while the probe was woken again and again";
}

TEST(QtProbeWait, ASilentDescriptorWaitsUntilTheDeadline) {
    Pipe pipe;
    Program program;
    QtProbeWait wait(program.app);
    const auto started = Clock::now();
    EXPECT_EQ(wait.Wait(pipe.ReadEnd(), POLLIN, started + milliseconds(80)), WaitOutcome::TimedOut);
    EXPECT_GE(Clock::now() - started, milliseconds(80));
    // A deadline already passed gives up without waiting, even on a ready descriptor.
    pipe.Write();
    EXPECT_EQ(wait.Wait(pipe.ReadEnd(), POLLIN, Clock::now() - milliseconds(1)), WaitOutcome::TimedOut);
}

// The program ends while a probe waits (a signal, the quit): neither this probe nor any later one
// may hold it up.
TEST(QtProbeWait, TheProgramEndingAbandonsTheWaitAndEveryLaterOne) {
    Pipe pipe;
    Program program;
    QtProbeWait wait(program.app);
    std::vector<WaitOutcome> outcomes;
    Clock::duration later{};
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [&] {
            program.app.Terminate();
            QCoreApplication::exit(0);
        });
        outcomes.push_back(wait.Wait(pipe.ReadEnd(), POLLIN, Clock::now() + std::chrono::seconds(30)));
        pipe.Write();
        const auto started = Clock::now();
        outcomes.push_back(wait.Wait(pipe.ReadEnd(), POLLIN, started + std::chrono::seconds(30)));
        later = Clock::now() - started;
    });
    ASSERT_TRUE(test::RunUntilQuit());
    EXPECT_EQ(outcomes, (std::vector<WaitOutcome>{WaitOutcome::Abandoned, WaitOutcome::Abandoned}));
    EXPECT_LT(later, std::chrono::seconds(5));
}

// The event loops told to exit by anyone end the wait the same way.
TEST(QtProbeWait, AnEventLoopEndedFromOutsideAbandonsTheWait) {
    Pipe pipe;
    Program program;
    QtProbeWait wait(program.app);
    std::vector<WaitOutcome> outcomes;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
        outcomes.push_back(wait.Wait(pipe.ReadEnd(), POLLIN, Clock::now() + std::chrono::seconds(30)));
    });
    ASSERT_TRUE(test::RunUntilQuit());
    pipe.Write();
    outcomes.push_back(wait.Wait(pipe.ReadEnd(), POLLIN, Clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(outcomes, (std::vector<WaitOutcome>{WaitOutcome::Abandoned, WaitOutcome::Abandoned}));
}

// A question opened inside the wait keeps it from returning. The answer comes meanwhile, then Yes
// ends the program: the probe is given up all the same, so nothing is counted after the stop entry.
TEST(QtProbeWait, AnAnswerThatCameWhileTheProgramDecidedToEndIsGivenUp) {
    Pipe pipe;
    Program program;
    QtProbeWait wait(program.app);
    std::vector<WaitOutcome> outcomes;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(10, [&] {
            QEventLoop question;
            QTimer::singleShot(0, [&] { pipe.Write(); });
            QTimer::singleShot(100, &question, [&] { question.quit(); });
            question.exec();
            program.app.Terminate();
            QCoreApplication::exit(0);
        });
        outcomes.push_back(wait.Wait(pipe.ReadEnd(), POLLIN, Clock::now() + std::chrono::seconds(30)));
    });
    ASSERT_TRUE(test::RunUntilQuit());
    EXPECT_EQ(outcomes, std::vector<WaitOutcome>{WaitOutcome::Abandoned});
}

}  // namespace
}  // namespace brisal
