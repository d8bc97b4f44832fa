// The metrics file of the real Brisal.exe: a hung Torvek terminated and restarted is counted, and a
// clean exit leaves the file saying that nothing is watched.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

// The file as a collector reads it: sharing everything, so that Brisal may replace it meanwhile.
std::string ReadShared(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

bool Holds(const std::string& text, const std::string& sample) {
    return text.find("\n" + sample + "\n") != std::string::npos;
}

TEST_F(BrisalE2e, MetricsCountATerminationAndARestartAndTellTheStop) {
    const std::wstring folder = Folder() + L"textfile";
    std::filesystem::create_directories(folder);
    const std::wstring metrics = folder + L"\\brisal.prom";
    PlantSetting(L"MetricsFile", metrics);
    Watched watched = StartBrisalWatchingTorvek();
    ASSERT_TRUE(watched.window);
    ASSERT_TRUE(WaitFor([&] {
        const std::string text = ReadShared(metrics);
        return Holds(text, "brisal_watching 1") && !text.empty() && !Holds(text, "brisal_probes_total 0");
    }));

    ClickHang(watched.window);
    ASSERT_TRUE(WaitForLogEntry(L"Monitoring continues ..."));
    ASSERT_TRUE(WaitFor([&] { return Holds(ReadShared(metrics), "brisal_restarts_total 1"); })) << ReadShared(metrics);
    const std::string text = ReadShared(metrics);
    for (const char* sample :
         {"brisal_watching 1", "brisal_terminations_total 1", "brisal_termination_failures_total 0",
          "brisal_restarts_total 1", "brisal_restart_failures_total 0",
          "brisal_info{version=\"1.0.0.0\",process_name=\"Torvek.exe\"} 1"}) {
        EXPECT_TRUE(Holds(text, sample)) << sample << " in\n" << text;
    }

    PostMessageW(Window(), WM_CLOSE, 0, 0);
    const HWND box = WaitForBox(kConfirmCaption);
    ASSERT_TRUE(box);
    Answer(box, IDYES);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_TRUE(Holds(ReadShared(metrics), "brisal_watching 0")) << ReadShared(metrics);
}

// The file's last write comes before the stop entry: a file that could not be written until the
// question was open gives its entry at the last write, and the stop entry still ends the log.
TEST_F(BrisalE2e, WithAMetricsFileTheStopEntryIsTheLastEntry) {
    const std::wstring folder = Folder() + L"textfile";
    const std::wstring metrics = folder + L"\\brisal.prom";
    PlantSetting(L"MetricsFile", metrics);
    PlantSetting(L"ProcessName", L"NotRunning.exe");
    StartBrisal();
    const std::wstring failed = L"Cannot write metrics file \"" + metrics + L"\". ";
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::wstring> entries = LogEntries();
        return !entries.empty() && entries.back().starts_with(failed);
    }));

    // No cycle runs while the question is open, so the last write is the first to find the folder.
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    const HWND box = WaitForBox(kConfirmCaption);
    ASSERT_TRUE(box);
    std::filesystem::create_directories(folder);
    Answer(box, IDYES);
    ASSERT_TRUE(Brisal().WaitForExit());
    const std::vector<std::wstring> entries = LogEntries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2], L"Metrics file \"" + metrics + L"\" written again")
        << testing::PrintToString(entries);
    EXPECT_EQ(entries.back(), L"Monitor program V1.0.0.0 stopping") << testing::PrintToString(entries);
    EXPECT_TRUE(Holds(ReadShared(metrics), "brisal_watching 0"));
}

}  // namespace
}  // namespace brisal::test
