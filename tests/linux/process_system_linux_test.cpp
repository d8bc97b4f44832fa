// The process half of the Linux seam against the real system: /proc and pidfds.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "probe/process_system.h"
#include "programs_linux.h"
#include "support_linux.h"
#include "util/strings.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::TempFolder;

// sleep copied under the given name and started with the given first argument, once it runs as
// that program (and no longer as the test program it was forked from).
Child StartCopyOfSleep(const fs::path& copy, const std::string& argv0 = {}) {
    // The kernel names a process in /proc/<pid>/exe by the file it executed, with links resolved,
    // so a real copy is what gives the process the name the test chose.
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    Child child(copy.string(), {"600"}, 0, argv0);
    const fs::path exe = fs::path("/proc") / std::to_string(child.Pid()) / "exe";
    // Until execv succeeds the exe link still names the test program, and a snapshot taken then
    // would list the child under that name. The wait's result is not checked: a child that did not
    // get there shows up in the caller's name expectations.
    test::WaitUntil(
        [&] {
            // With an error_code an unreadable link gives an empty path, which does not match, so
            // the polling goes on where the other overload would throw.
            std::error_code error;
            return fs::read_symlink(exe, error).filename() == copy.filename();
        },
        test::kWaitLimit);
    return child;
}

// The name the list gives the process; none when it is not listed.
std::optional<std::wstring> ListedName(const ProcessList& list, pid_t pid) {
    for (const ProcessListEntry& entry : list) {
        // pid_t is signed and the list's ids are not, hence the cast.
        if (entry.processId == static_cast<std::uint32_t>(pid)) {
            return entry.name;
        }
    }
    return std::nullopt;
}

TEST(ProcessSnapshotLinux, ListsEachProcessByItsExecutablesFileName) {
    // Declared before the children, so it is destroyed after them, when they have been killed and
    // reaped.
    const TempFolder folder;
    // The first argument ends in another name than the file does, so a list built from the command
    // line would show by-argument here.
    Child listed = StartCopyOfSleep(folder / "brisal-listed", "/elsewhere/by-argument");
    Child unicode = StartCopyOfSleep(folder / "brisal-ünïcödé");
    Child removed = StartCopyOfSleep(folder / "brisal-removed");
    // Removing the file leaves the process running. This has to come after StartCopyOfSleep has
    // returned: its wait compares the link's file name with the plain one, and from now on the
    // link ends in " (deleted)".
    fs::remove(folder / "brisal-removed");
    // A zombie has no executable any more.
    Child zombie("/bin/true");
    // WaitUntilEnded does not reap, so the zombie keeps its number and its /proc entry while the
    // snapshot is taken. After Reap there would be no entry, and its absence from the list would
    // prove nothing.
    ASSERT_TRUE(zombie.WaitUntilEnded());

    ProcessList list;
    GetProcessList(list, Duplicates::Accept, SystemProcesses());
    EXPECT_EQ(ListedName(list, listed.Pid()), L"brisal-listed") << "the executable, not the first argument";
    EXPECT_EQ(ListedName(list, unicode.Pid()), FromUtf8("brisal-ünïcödé"));
    EXPECT_EQ(ListedName(list, removed.Pid()), L"brisal-removed") << "without the kernel's \" (deleted)\"";
    EXPECT_EQ(ListedName(list, zombie.Pid()), std::nullopt);
    EXPECT_EQ(ListedName(list, getpid()), FromUtf8(fs::read_symlink("/proc/self/exe").filename().string()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].name.empty()) << "process " << list[i].processId;
        if (i > 0) {
            // Neighbours are enough to show the order of the whole list. Equal names may follow
            // each other, as several instances of one program do, so the check is for "not
            // greater" and not for "less".
            EXPECT_NE(SystemProcesses().CompareNames(list[i - 1].name, list[i].name), kCstrGreaterThan)
                << "out of order at " << i;
        }
    }
}

TEST(ProcessSnapshotLinux, AnotherUsersProcessGoesByItsFirstArgument) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: only root can look at a process of another user";
    }
    const TempFolder folder;
    // The child runs as root and the snapshot below is taken as another user. The kernel refuses
    // that user the exe link, while the command line can still be read, so the expected name is
    // the last part of the first argument.
    const Child child = StartCopyOfSleep(folder / "brisal-hidden", "/elsewhere/by-argument");
    EXPECT_TRUE(test::AsUnprivilegedUser([&] {
        ProcessList list;
        GetProcessList(list, Duplicates::Accept, SystemProcesses());
        const std::wstring name = ListedName(list, child.Pid()).value_or(L"(not listed)");
        if (name != L"by-argument") {
            std::cerr << "listed as " << ToUtf8(name) << "\n";
            return false;
        }
        return true;
    }));
}

TEST(ProcessSystemLinux, ComparesNamesInTheUsersCollationIgnoringCase) {
    // A snapshot takes the locale that the environment names then, whatever the machine's.
    const test::ScopedEnvironment locale("LC_ALL", "C.UTF-8");
    // The entries are not looked at: the snapshot is taken for its effect on the locale, so it
    // must come after LC_ALL is set and before the first CompareNames.
    ProcessList list;
    GetProcessList(list, Duplicates::Accept, SystemProcesses());
    struct Case {
        std::wstring a;
        std::wstring b;
        int expected;
    };
    // Zeta and alpha tell a comparison that ignores case from one by character codes: Z is 0x5A
    // and a is 0x61, so by codes Zeta would come first. Alpha against Beta is the same trap the
    // other way round. Where one name begins the other, as torvek does torvek2, the shorter sorts
    // first.
    const Case cases[] = {
        {L"torvek", L"TORVEK", kCstrEqual},
        {L"Zeta", L"alpha", kCstrGreaterThan},
        {L"alpha", L"Beta", kCstrLessThan},
        {L"torvek", L"torvek2", kCstrLessThan},
        {FromUtf8("ÉMILE"), FromUtf8("émile"), kCstrEqual},
        // A character beyond the 16-bit plane, as a surrogate pair; a lone surrogate is U+FFFD.
        {FromUtf8("\U0001D49Cb"), FromUtf8("\U0001D49CB"), kCstrEqual},
        {std::wstring{wchar_t{0xD800}, L'x'}, std::wstring{wchar_t{0xFFFD}, L'X'}, kCstrEqual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.a) + " vs " + ToUtf8(c.b));
        EXPECT_EQ(SystemProcesses().CompareNames(c.a, c.b), c.expected);
    }
}

// The process list sorts by one key per name; the keys must order as the comparison does, also in
// a locale whose collation weighs accents and case apart from letters (made for the test).
TEST(ProcessSystemLinux, SortKeysOrderNamesAsTheComparisonDoes) {
    const TempFolder folder;
    // localedef can exit with a non-zero status for mere warnings although it has written the
    // locale. So the status counts just when no shell could be started (-1), and otherwise the
    // compiled LC_COLLATE decides.
    if (std::system(
            ("localedef -i de_DE -f UTF-8 " + (folder / "de_DE.UTF-8").string() + " >/dev/null 2>&1").c_str()) == -1 ||
        !fs::exists(folder / "de_DE.UTF-8" / "LC_COLLATE")) {
        FAIL() << "cannot make the locale de_DE.UTF-8 (localedef and the package locales are needed)";
    }
    // glibc looks for compiled locales under LOCPATH, so the name de_DE.UTF-8 in the loop finds
    // the folder made above.
    const test::ScopedEnvironment path("LOCPATH", folder.Path().string());
    // No order is expected of these names, just the same one from the keys and from the
    // comparison. They include pairs that differ in case, accent, punctuation or a space, digits
    // whose order by character (1099 before 110) is not that of the numbers, an empty name and a
    // lone surrogate. A new awkward name can simply be added.
    const std::vector<std::wstring> names = {L"torvek",
                                             L"TORVEK",
                                             L"Torvek2",
                                             L"torvek-10",
                                             L"torvek_9",
                                             FromUtf8("émile"),
                                             FromUtf8("Emile"),
                                             L"emilf",
                                             FromUtf8("Äpfel"),
                                             L"apfel",
                                             L"Zeta",
                                             L"alpha",
                                             L"a b",
                                             L"ab",
                                             L".hidden",
                                             FromUtf8("straße"),
                                             L"strasse",
                                             L"1099",
                                             L"110",
                                             L"",
                                             FromUtf8("\U0001D49Cb"),
                                             std::wstring{wchar_t{0xD800}, L'x'}};
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        const test::ScopedEnvironment all("LC_ALL", locale);
        ProcessList list;
        GetProcessList(list, Duplicates::Accept, SystemProcesses());  // takes the locale named now
        const ProcessSystem& system = SystemProcesses();
        // Each name meets each other in both orders, and itself: 22 names make 484 pairs for each
        // locale. That also catches a key that is not the same when made twice.
        for (const std::wstring& a : names) {
            for (const std::wstring& b : names) {
                std::wstring keyA = L"x";  // keys are appended to what the buffer holds
                std::wstring keyB;
                ASSERT_TRUE(system.AppendNameSortKey(a, keyA) && system.AppendNameSortKey(b, keyB));
                // Takes off the x put in front. Had the call replaced the buffer, this would cut
                // into the key itself, which shows at once where a name meets itself and both keys
                // must be equal.
                keyA.erase(0, 1);
                // The keys are compared unit by unit, with no locale involved. Equal means that
                // neither is less, so names that the comparison calls equal need identical keys.
                const int byKeys = keyA < keyB ? kCstrLessThan : keyB < keyA ? kCstrGreaterThan : kCstrEqual;
                EXPECT_EQ(byKeys, system.CompareNames(a, b)) << ToUtf8(a) << " vs " << ToUtf8(b);
            }
        }
    }
}

TEST(ProcessSystemLinux, TerminatesAFrozenChildThroughItsPidfd) {
    ProcessSystem& system = SystemProcesses();
    Child child("/bin/sleep", {"600"});
    // A stopped process does not act on a signal such as SIGTERM until it is continued, but
    // SIGKILL ends it all the same. The stop thus makes sure that the termination does not depend
    // on the child's cooperation.
    ASSERT_EQ(kill(child.Pid(), SIGSTOP), 0);
    UniqueSystemHandle process(
        system, system.OpenProcess(kProcessTerminate | kSynchronize, false, static_cast<std::uint32_t>(child.Pid())));
    ASSERT_TRUE(process);
    EXPECT_NE(process.get(), kInvalidSystemHandle);
    // Being stopped must not count as having ended: a pidfd becomes readable when the process
    // exits, not when it stops.
    EXPECT_FALSE(system.ProcessHasEnded(process.get()));

    EXPECT_TRUE(system.TerminateProcess(process.get(), 0));
    // The signal is sent before the process is gone, so its end has to be waited for. It counts as
    // ended while still a zombie, since Reap comes later.
    EXPECT_TRUE(test::WaitUntil([&] { return system.ProcessHasEnded(process.get()); }, test::kWaitLimit));
    const std::optional<int> status = child.Reap();
    ASSERT_TRUE(status);
    // The 0 passed to TerminateProcess is not found in the wait status, which names the signal
    // that ended the child.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status;

    // Reaped, its number is free for another process; the pidfd still means the one that ended.
    EXPECT_TRUE(system.ProcessHasEnded(process.get()));
    EXPECT_FALSE(system.TerminateProcess(process.get(), 0));
    EXPECT_EQ(system.GetLastError(), static_cast<std::uint32_t>(ESRCH));
}

TEST(ProcessSystemLinux, FailedCallsLeaveTheirErrnoAsLastError) {
    ProcessSystem& system = SystemProcesses();
    Child ended("/bin/true");
    // Reaped and not just ended: a zombie could still be opened, and the ESRCH expected below
    // needs a number that no process holds.
    ASSERT_TRUE(ended.Reap());
    const auto endedPid = static_cast<std::uint32_t>(ended.Pid());
    // A plain handle without an owner. It stays open through the cases, where it serves as a
    // handle of the wrong kind for a process walk, and is closed at the end of the test.
    const SystemHandle open = system.OpenProcess(kProcessQueryInformation, false, static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(open, 0u);
    const SystemHandle other =
        system.OpenProcess(kProcessQueryInformation, false, static_cast<std::uint32_t>(getpid()));
    EXPECT_NE(other, open) << "each open gets a handle of its own";
    // From here on it is a stale handle, which the cases for closing twice, terminating and asking
    // rely on.
    ASSERT_TRUE(system.CloseHandle(other));
    ProcessEntry entry;

    struct Case {
        const char* call;
        std::function<bool()> succeeded;
        std::uint32_t expected;
    };
    // The cast comes before the addition, so INT_MAX + 1 is computed unsigned as 2147483648 and
    // does not overflow an int. As a pid_t that number would be negative.
    const Case cases[] = {
        {"open process 0", [&] { return system.OpenProcess(kProcessQueryInformation, false, 0) != 0; }, EINVAL},
        {"open an ended process", [&] { return system.OpenProcess(kProcessTerminate, false, endedPid) != 0; }, ESRCH},
        {"open a number beyond pid_t",
         [&] { return system.OpenProcess(kProcessTerminate, false, static_cast<std::uint32_t>(INT_MAX) + 1) != 0; },
         EINVAL},
        {"close twice", [&] { return system.CloseHandle(other); }, kErrorInvalidHandle},
        {"terminate through a closed handle", [&] { return system.TerminateProcess(other, 0); }, kErrorInvalidHandle},
        {"ask a closed handle", [&] { return system.ProcessHasEnded(other); }, kErrorInvalidHandle},
        {"walk a process handle", [&] { return system.Process32First(open, entry); }, kErrorInvalidHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Several cases in a row expect the same code. Clearing it first makes sure that the code
        // read afterwards was set by this case's call and is not left from the one before.
        system.SetLastError(0);
        EXPECT_FALSE(c.succeeded());
        EXPECT_EQ(system.GetLastError(), c.expected);
    }

    // No privilege opens more on Linux; the open's error stays for the report.
    EXPECT_EQ(system.OpenProcess(kProcessQueryInformation, false, endedPid), 0u);
    EXPECT_FALSE(system.EnablePrivilege(system.GetCurrentProcess(), L"SeDebugPrivilege"));
    EXPECT_EQ(system.GetLastError(), static_cast<std::uint32_t>(ESRCH));
    // That the handle still closes also shows that the failed walk through it left it open.
    EXPECT_TRUE(system.CloseHandle(open));
}

TEST(ProcessSystemLinux, ARefusedTerminationReportsItsCode) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: only root can try a termination as a user that may not terminate";
    }
    Child target("/bin/sleep", {"600"});
    const auto pid = static_cast<std::uint32_t>(target.Pid());
    EXPECT_TRUE(test::AsUnprivilegedUser([pid] {
        ProcessSystem& system = SystemProcesses();
        // Opening a pidfd needs no right over the process, so this must succeed even for another
        // user's process. The refusal comes with the signal.
        UniqueSystemHandle process(system, system.OpenProcess(kProcessTerminate, false, pid));
        if (!process) {
            std::cerr << "the open failed with " << system.GetLastError() << "\n";
            return false;
        }
        if (system.TerminateProcess(process.get(), 0)) {
            std::cerr << "terminated\n";
            return false;
        }
        if (system.GetLastError() != static_cast<std::uint32_t>(EPERM)) {
            std::cerr << "refused with " << system.GetLastError() << "\n";
            return false;
        }
        return true;
    }));
    // A limit of zero asks once without waiting: the refused call must have left the target
    // running.
    EXPECT_FALSE(target.WaitUntilEnded(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace brisal
