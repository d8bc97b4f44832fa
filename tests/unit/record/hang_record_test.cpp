// Records of hung processes at their termination, over fakes and virtual time: names, the folder's
// bound, the entries, and failures that leave the termination as it is without a record.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/fake_hang_records.h"
#include "fakes/native_paths.h"
#include "fakes/watch_fixture.h"
#include "util/filename.h"

namespace brisal {
namespace {

using test::Probe;
using Entries = std::vector<std::wstring>;

const std::wstring kSep(1, kPathSeparators[0]);

TEST(HangRecordNames, FileAndFolder) {
    EXPECT_EQ(HangRecordFileName(L"Torvek.exe", 5316, {2024, 7, 5, 14, 7, 12, 999}, L".dmp"),
              L"Torvek.exe-5316-20240705-140712.dmp");
    EXPECT_EQ(HangRecordFileName(L"zenity", 7, {2031, 1, 2, 3, 4, 5, 0}, L".txt"), L"zenity-7-20310102-030405.txt");
#ifdef _WIN32
    EXPECT_EQ(HangRecordFolder(L"C:\\Tools\\Brisal.log"), L"C:\\Tools\\Brisal-dumps");
    EXPECT_EQ(HangRecordFolder(L"C:\\v1.2\\Brisal"), L"C:\\v1.2\\Brisal-dumps");
#else
    EXPECT_EQ(HangRecordFolder(L"/home/kiosk/.local/state/Ostrand/brisal.log"),
              L"/home/kiosk/.local/state/Ostrand/brisal-dumps");
    EXPECT_EQ(HangRecordFolder(L"/opt/v1.2/brisal"), L"/opt/v1.2/brisal-dumps");
#endif
}

// A watch cycle that records: Torvek.exe as process 20 hangs from the first cycle on, and the
// 15th cycle terminates it.
class HangRecordCycleTest : public ::testing::Test {
  protected:
    HangRecordCycleTest() { f.window.Records = &records; }

    void RunToTermination() {
        f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
        for (int cycle = 1; cycle <= kStallLimit; ++cycle) {
            ASSERT_TRUE(f.NextCycle());
        }
    }

    const std::wstring folder = HangRecordFolder(test::kToolsFolder + std::wstring(L"Brisal.log"));
    test::WatchFixture f;
    test::FakeHangRecordSystem system{f.time};
    HangRecords records{system, folder, f.time, f.messages};
};

const std::wstring kStart = L"Monitor program V1.2.3.4 starting";
const std::wstring kTerminating = L"20 has stopped responding, terminating process.";
const std::wstring kRestartTimer = L"Restart timer triggered (20 seconds) ....";

TEST_F(HangRecordCycleTest, TheHungProcessIsRecordedBeforeItsTermination) {
    bool aliveWhenRecorded = false;
    system.onWrite = [&] { aliveWhenRecorded = f.processes.exitCodes.empty(); };
    f.services.timing = Timing::DividedBy(100);
    RunToTermination();

    ASSERT_EQ(system.targets.size(), 1u);
    EXPECT_TRUE(aliveWhenRecorded);
    const HangTarget& target = system.targets[0];
    EXPECT_EQ(target.processId, 20u);
    EXPECT_EQ(target.fileName, L"Torvek.exe");
    EXPECT_NE(target.process, 0u) << "the handle held for the termination";
    // Fourteen cycles of 150 ms each (the probe's limit and the interval, divided by 100) lie
    // between the first unanswered probe and the fifteenth, whose own probe then took its limit.
    EXPECT_EQ(target.unansweredMs, 14 * 300);
    // The time of that first unanswered probe, which a process opened by number must predate.
    EXPECT_EQ(target.unansweredSince, (SystemTime{2024, 7, 5, 14, 3, 9, 250}));
    // The limit is real time, not divided as the test build's intervals are.
    EXPECT_EQ(system.limits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10'000)});

    const std::wstring path = folder + kSep + L"Torvek.exe-20-20240705-140313.dmp";
    EXPECT_EQ(f.log.entries, (Entries{kStart, L"Hang record of 20 written to " + path, kTerminating, kRestartTimer}));
    EXPECT_EQ(f.log.contexts[1].processId, 20u);
    EXPECT_EQ(system.files, (std::map<std::wstring, std::string>{{path, "record"}}));
    EXPECT_EQ(f.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{20, 0}}));
    EXPECT_TRUE(f.timerRestart.Enabled());
}

// The time since the first unanswered probe restarts when a probe is answered in between.
TEST_F(HangRecordCycleTest, AnAnswerRestartsTheUnansweredTime) {
    test::FakeProcess& process = f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        ASSERT_TRUE(f.NextCycle());
    }
    process.probe = Probe::Answers;
    ASSERT_TRUE(f.NextCycle());
    f.processes.Process(20).probe = Probe::Hangs;
    for (int cycle = 1; cycle <= kStallLimit; ++cycle) {
        ASSERT_TRUE(f.NextCycle());
    }
    ASSERT_EQ(system.targets.size(), 1u);
    EXPECT_EQ(system.targets[0].unansweredMs, 14 * 30'000);
}

// The 11th record of a program removes the oldest of that program's only: another program's
// records and files not named as records stay, whatever their age.
TEST_F(HangRecordCycleTest, TheFolderKeepsTheTenNewestOfEachProgram) {
    std::vector<std::wstring> torvek;
    for (int day = 1; day <= 10; ++day) {
        const std::wstring name = HangRecordFileName(L"Torvek.exe", 100 + day, {2024, 6, day, 9, 0, 0}, L".dmp");
        torvek.push_back(name);
        system.files[folder + kSep + name] = "old";
    }
    const std::vector<std::wstring> others = {
        HangRecordFileName(L"Other.exe", 7, {2020, 1, 1, 0, 0, 0}, L".dmp"),
        HangRecordFileName(L"Torvek.exe.bak", 7, {2020, 1, 1, 0, 0, 0}, L".dmp"),
        HangRecordFileName(L"Torvek.exe", 7, {2020, 1, 1, 0, 0, 0}, L".txt"),
        L"Torvek.exe-7-20200101.dmp",
        L"Torvek.exe-x-20200101-000000.dmp",
        L"notes.txt",
    };
    for (const std::wstring& name : others) {
        system.files[folder + kSep + name] = "other";
    }

    RunToTermination();

    std::vector<std::wstring> expected(torvek.begin() + 1, torvek.end());
    expected.push_back(L"Torvek.exe-20-20240705-141024.dmp");
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(system.Names(folder), expected);
}

// Whatever goes wrong, the entry says why, no file is left, and the termination and its restart
// come as without records.
TEST_F(HangRecordCycleTest, AFailedRecordChangesNothingOfTheTermination) {
    struct Case {
        const char* name;
        std::uint32_t folderError;
        std::uint32_t writeError;
        std::int64_t takesMs;
        std::wstring why;
        std::int64_t spentMs;  // virtual time the record took
    };
    const Case cases[] = {
        {"the folder cannot be made", kErrorAccessDenied, 0, 300, L"Access is denied", 0},
        {"the disk is full", 0, kErrorDiskFull, 300, L"There is not enough space on the disk", 300},
        {"past the limit", 0, 0, 60'000, L"This operation returned because the timeout period expired", 10'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WatchFixture g;
        test::FakeHangRecordSystem failing{g.time};
        HangRecords failingRecords{failing, folder, g.time, g.messages};
        g.window.Records = &failingRecords;
        failing.folderError = c.folderError;
        failing.writeError = c.writeError;
        failing.takesMs = c.takesMs;
        g.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
        for (int cycle = 1; cycle <= kStallLimit; ++cycle) {
            ASSERT_TRUE(g.NextCycle());
        }

        EXPECT_EQ(g.log.entries,
                  (Entries{kStart, L"Hang record of 20 not written: " + c.why, kTerminating, kRestartTimer}));
        EXPECT_EQ(g.log.contexts[1].priority, LogPriority::Error);
        EXPECT_TRUE(failing.files.empty()) << "a partial record was left";
        EXPECT_EQ(g.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{20, 0}}));
        const std::int64_t terminatedAt = 100 + 14 * 30'000 + 15'000 + c.spentMs;
        EXPECT_EQ(g.time.Now(), terminatedAt);
        EXPECT_EQ(g.time.DueAt(g.timerRestart), terminatedAt + 20'000);
    }
}

// A file already at the record's path (planted, or a link named like the next record) is refused
// and left as it was: only a file the write created is ever removed.
TEST_F(HangRecordCycleTest, OnlyAFileTheWriteCreatedIsEverRemoved) {
    const std::wstring path = folder + kSep + L"Torvek.exe-20-20240705-141024.dmp";
    system.files[path] = "planted";
    RunToTermination();
    EXPECT_EQ(f.log.entries,
              (Entries{kStart, L"Hang record of 20 not written: " + SystemErrorText(f.messages, kErrorAlreadyExists),
                       kTerminating, kRestartTimer}));
    EXPECT_EQ(system.files, (std::map<std::wstring, std::string>{{path, "planted"}}));
}

// A record entry that cannot be written stops neither the termination nor the restart.
TEST_F(HangRecordCycleTest, AnUnwritableEntryStopsNothing) {
    f.log.failsOn = L"Hang record";
    RunToTermination();
    EXPECT_EQ(f.log.entries[2], kTerminating);
    EXPECT_EQ(f.processes.exitCodes.size(), 1u);
    EXPECT_TRUE(f.timerRestart.Enabled());
}

// Yes to the close question while the record is written (the Windows wait runs it): the stop
// entry stays the last, nothing is terminated or restarted, and no record is left without its entry.
TEST_F(HangRecordCycleTest, AnEndWhileTheRecordIsWrittenTerminatesNothing) {
    system.onWrite = [&] { f.application.Terminate(); };
    RunToTermination();
    EXPECT_EQ(system.targets.size(), 1u);
    EXPECT_EQ(f.log.entries, Entries{kStart});
    EXPECT_TRUE(system.files.empty());
    EXPECT_TRUE(f.processes.exitCodes.empty());
    EXPECT_FALSE(f.timerRestart.Enabled());
}

}  // namespace
}  // namespace brisal
