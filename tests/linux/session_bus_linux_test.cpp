// The check of the session bus at brisal's start, against real buses: one that answers, ones that
// fail at once, and one that accepts and never answers.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "launch/session_bus_linux.h"
#include "programs_linux.h"
#include "support_linux.h"
#include "util/unique_fd_linux.h"

namespace brisal {
namespace {

using Clock = std::chrono::steady_clock;
using test::SilentBus;

constexpr std::chrono::milliseconds kLimit{3000};

// Takes one connection and hangs up at once, as a bus that refuses the client does.
class HangingUpBus {
  public:
    HangingUpBus() : socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        EXPECT_EQ(bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(socket_.get(), 4), 0);
        thread_ = std::thread([this] { UniqueFd(accept(socket_.get(), nullptr, nullptr)).reset(); });
    }
    HangingUpBus(const HangingUpBus&) = delete;
    HangingUpBus& operator=(const HangingUpBus&) = delete;
    ~HangingUpBus() {
        // A client that never came leaves the accept waiting: shutting the socket down ends it.
        shutdown(socket_.get(), SHUT_RDWR);
        thread_.join();
        unlink(path_.c_str());
    }
    std::string Address() const { return "unix:path=" + path_; }

  private:
    std::string path_ = "/tmp/brisal-hangup-" + std::to_string(getpid());
    UniqueFd socket_;
    std::thread thread_;
};

struct Asked {
    SessionBusAnswer answer;
    std::chrono::milliseconds took;
};

Asked Ask(const std::string& address) {
    const auto start = Clock::now();
    const SessionBusAnswer answer = AskSessionBusHello(address, kLimit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%s: %lld ms\n", address.c_str(), static_cast<long long>(took.count()));
    return {answer, took};
}

TEST(SessionBusLinuxTest, ABusThatAnswersOrFailsIsToldApartFromOneThatNeverAnswers) {
    // Socket paths are short: the test's folder may be too long for one.
    test::Child daemon("/usr/bin/dbus-daemon",
                       {"--session", "--nofork", "--print-address", "--address=unix:tmpdir=/tmp"},
                       test::Child::kCaptureOutput | test::Child::kQuiet);
    const std::optional<std::string> daemonAddress = daemon.ReadLine();
    ASSERT_TRUE(daemonAddress) << "dbus-daemon did not start";
    const Asked answered = Ask(*daemonAddress);
    EXPECT_EQ(answered.answer, SessionBusAnswer::Answered);
    EXPECT_LT(answered.took, kLimit);

    const HangingUpBus hangingUp;
    for (const std::string& address : {"unix:path=/tmp/brisal-no-bus-" + std::to_string(getpid()),
                                       std::string("disabled:"), hangingUp.Address(), std::string()}) {
        const Asked failed = Ask(address);
        EXPECT_EQ(failed.answer, SessionBusAnswer::Failed) << address;
        EXPECT_LT(failed.took, kLimit) << address;
    }

    const SilentBus silent;
    const Asked unanswered = Ask(silent.Address());
    EXPECT_EQ(unanswered.answer, SessionBusAnswer::Silent);
    EXPECT_GE(unanswered.took, kLimit);
    // A loaded machine's slack; sd-bus's own waits are 25 s and more.
    EXPECT_LT(unanswered.took, kLimit + std::chrono::seconds(5));
}

// As sd-bus finds it: the variable as it is, else the runtime folder's socket, its name escaped.
TEST(SessionBusLinuxTest, TheAddressIsFoundAsSdBusFindsIt) {
    {
        const test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/a/b;unix:abstract=c");
        EXPECT_EQ(FoundSessionBusAddress(), "unix:path=/a/b;unix:abstract=c");
    }
    const test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    {
        const test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(FoundSessionBusAddress(), "unix:path=/run/user/1000/bus");
    }
    {
        const test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/tmp/a b,c=d");
        EXPECT_EQ(FoundSessionBusAddress(), "unix:path=/tmp/a%20b%2cc%3dd/bus");
    }
    const test::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(FoundSessionBusAddress(), "");
}

}  // namespace
}  // namespace brisal
