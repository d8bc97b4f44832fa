/*
 * Checks the process list built from a fake system's snapshot: its order, what becomes of equal
 * names in each mode, and what is left when the snapshot or the walk through it fails. The fixture
 * fills the snapshot before each test, the test calls GetProcessList on it, and the teardown then
 * checks the handles. Lists that are passed in with an old entry show that the call replaces their
 * content.
 */
#include <gtest/gtest.h>

#include "fakes/fake_processes.h"
#include "fakes/native_paths.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

class ProcessListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters. Three spellings of one name stand apart from each other, with ids
        // rising in snapshot order, so the results show which spelling and which id were kept.
        const std::pair<const wchar_t*, std::uint32_t> snapshot[] = {
            {L"zeta.exe", 10},   {L"Torvek.exe", 20}, {L"alpha.exe", 30}, {L"TORVEK.EXE", 40},
            {L"torvek.exe", 50}, {L"beta.exe", 60},   {L"gamma.exe", 70},
        };
        for (const auto& [name, pid] : snapshot) {
            system.processes.push_back({name, pid});
        }
        // Only the last part of a path names the process.
        system.Process(60).exeFile = test::kToolsFolder + std::wstring(L"beta.exe");
#ifdef _WIN32
        // A drive letter without a backslash also ends the folder part, but only on Windows, so
        // the entry stays a plain name elsewhere.
        system.Process(70).exeFile = L"D:gamma.exe";
#endif
    }
    void TearDown() override {
        // Also covers the failed snapshot and the walk cut short: no path may leave a handle open
        // or close one wrongly.
        EXPECT_EQ(system.OpenHandleCount(), 0u);
        EXPECT_EQ(system.badCloses, 0);
    }

    test::VirtualTime time;
    test::FakeProcessSystem system{time};
};

TEST_F(ProcessListTest, SortsIgnoringCaseAndTreatsEqualNamesByMode) {
    // Torvek.exe comes from the first of its three entries (20), but the id 50 from the last.
    const ProcessList unique = {
        {L"alpha.exe", 30}, {L"beta.exe", 60}, {L"gamma.exe", 70}, {L"Torvek.exe", 50}, {L"zeta.exe", 10}};
    struct Case {
        Duplicates mode;
        ProcessList expected;
    };
    const Case cases[] = {
        // Equal names newest first.
        {Duplicates::Accept,
         {{L"alpha.exe", 30},
          {L"beta.exe", 60},
          {L"gamma.exe", 70},
          {L"torvek.exe", 50},
          {L"TORVEK.EXE", 40},
          {L"Torvek.exe", 20},
          {L"zeta.exe", 10}}},
        // The first spelling with the last process id; the error mode raises nothing.
        {Duplicates::Ignore, unique},
        {Duplicates::Error, unique},
    };
    // By a comparison per pair, or by one sort key per name where the system gives keys.
    for (const bool keys : {false, true}) {
        // Both ways of comparing must give the same order, so each mode runs with each of them.
        system.sortKeys = keys;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << (keys ? ", by keys" : ""));
            ProcessList list = {{L"left over", 1}};
            GetProcessList(list, c.mode, system);
            EXPECT_EQ(list, c.expected);
        }
    }
}

TEST_F(ProcessListTest, NoSnapshotGivesAnEmptyList) {
    system.snapshotFails = true;
    ProcessList list = {{L"left over", 1}};
    GetProcessList(list, Duplicates::Accept, system);
    EXPECT_TRUE(list.empty());
}

TEST_F(ProcessListTest, AWalkThatEndsEarlyKeepsWhatItCollected) {
    // The walk sees just zeta.exe, Torvek.exe and alpha.exe, the first three of the snapshot. They
    // are still sorted.
    system.walkLimit = 3;
    ProcessList list;
    GetProcessList(list, Duplicates::Accept, system);
    EXPECT_EQ(list, (ProcessList{{L"alpha.exe", 30}, {L"Torvek.exe", 20}, {L"zeta.exe", 10}}));
}

}  // namespace
}  // namespace brisal
