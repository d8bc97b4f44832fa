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

}  // namespace
}  // namespace brisal::test
