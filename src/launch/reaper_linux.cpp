#include "launch/reaper_linux.h"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "util/unique_fd_linux.h"

namespace brisal {

// Waits for a child on a thread of its own and hands back how it ended (waitpid's status, or -1
// when that is lost), so that no child stays a zombie and the user-interface thread waits on one
// only as long as it chooses. Until the child has ended it waits on a pidfd, not in waitpid: a
// thread of brisal that traces the child (for a hang record) waits for its stops, and waitpid here
// would take them away.
std::future<int> Reap(pid_t pid) {
    const auto ended = std::make_shared<std::promise<int>>();
    std::future<int> status = ended->get_future();
    try {
        std::thread([pid, ended] {
            if (const UniqueFd child(PidfdOpen(pid)); child) {
                pollfd exited{child.get(), POLLIN, 0};
                while (poll(&exited, 1, -1) < 0 && errno == EINTR) {
                }
            }
            int result = 0;
            pid_t got = 0;
            do {
                got = waitpid(pid, &result, 0);
            } while (got < 0 && errno == EINTR);
            ended->set_value(got == pid ? result : -1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is reaped when Brisal ends, and its verdict is lost.
        ended->set_value(-1);
    }
    return status;
}

}  // namespace brisal
