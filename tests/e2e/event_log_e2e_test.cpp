// Brisal's entries in the event log, as the real Brisal.exe reports them. Wine keeps no event log:
// it prints each report on its debug channels, the call with its type and event id on "advapi" and
// the string on "eventlog" at the level of the type (trace for information, warn, err). Those go
// to the standard error that Brisal inherits from this test, which cmake/wine-run keeps in a file.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

// One report as wine prints it.
struct Report {
    std::string level;  // of the eventlog channel
    unsigned type = 0;
    unsigned id = 0;
    std::string text;  // as wine quotes it
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << "{" << report.level << ", type " << report.type << ", id " << report.id << ", " << report.text << "}";
}

std::string Utf8(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// A string as wine's debug output quotes it: in L"...", with its backslashes doubled.
std::string Quoted(const std::wstring& text) {
    std::string quoted = "L\"";
    for (const char c : Utf8(text)) {
        quoted += c == '\\' ? "\\\\" : std::string(1, c);
    }
    return quoted + "\"";
}

// The reports in wine's output: each a line of the advapi channel
// "fixme:advapi:ReportEventW (handle,type,category,id,..." followed by its string on the eventlog
// channel, "<level>:eventlog:ReportEventW L"...".
std::vector<Report> ReportsIn(const std::string& output) {
    std::vector<Report> reports;
    std::optional<Report> call;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (const std::size_t at = line.find("fixme:advapi:ReportEventW ("); at != std::string::npos) {
            call = Report{};
            unsigned category = 0;
            if (sscanf(line.c_str() + at, "fixme:advapi:ReportEventW (%*[^,],%x,%x,%x", &call->type, &category,
                       &call->id) != 3) {
                ADD_FAILURE() << "cannot read " << line;
            }
            continue;
        }
        const std::size_t channel = line.find(":eventlog:ReportEventW ");
        if (channel == std::string::npos || !call) {
            continue;
        }
        const std::size_t level = line.rfind(':', channel - 1);
        call->level = line.substr(level == std::string::npos ? 0 : level + 1,
                                  channel - (level == std::string::npos ? 0 : level + 1));
        call->text = line.substr(channel + std::string(":eventlog:ReportEventW ").size());
        reports.push_back(*call);
        call.reset();
    }
    return reports;
}

TEST_F(BrisalE2e, EveryEntryIsReportedToTheEventLogWithTheTypeAndIdOfItsKind) {
    wchar_t outputPath[MAX_PATH] = {};
    ASSERT_NE(GetEnvironmentVariableW(L"BRISAL_TEST_OUTPUT", outputPath, MAX_PATH), 0u)
        << "run through cmake/wine-run, which tells where the output of the programs goes";
    const std::wstring output = L"Z:" + std::wstring(outputPath);
    const std::size_t before = ReadBytes(output).size();

    const std::wstring missing = Folder() + L"missing.cmd";
    PlantSetting(L"RestartAction", missing);
    ChildProcess torvek = StartTorvek(L"--hang-after=1");
    ASSERT_TRUE(TorvekWindow(torvek.Pid()));
    // For Brisal alone: the event log's channels, and the advapi calls that carry type and id.
    wchar_t debug[256] = {};
    const DWORD debugLength = GetEnvironmentVariableW(L"WINEDEBUG", debug, 256);
    ASSERT_TRUE(SetEnvironmentVariableW(L"WINEDEBUG", L"-all,+eventlog,fixme+advapi"));
    StartBrisal();
    SetEnvironmentVariableW(L"WINEDEBUG", debugLength > 0 && debugLength < 256 ? debug : nullptr);
    ASSERT_TRUE(WaitForLogEntry(L"File: " + missing + L" not found."));
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    const HWND question = WaitForBox(kConfirmCaption);
    ASSERT_TRUE(question);
    Answer(question, IDYES);
    ASSERT_TRUE(Brisal().WaitForExit());

    // Each entry was reported before it was written to the log file; the stop entry before Brisal ended.
    const std::string written = ReadBytes(output);
    ASSERT_GE(written.size(), before);
    const std::wstring pid = std::to_wstring(torvek.Pid());
    EXPECT_EQ(ReportsIn(written.substr(before)),
              (std::vector<Report>{
                  {"trace", 4, 1, Quoted(L"Monitor program V1.0.0.0 starting")},
                  {"warn", 2, 3, Quoted(pid + L" has stopped responding, terminating process.")},
                  {"warn", 2, 4, Quoted(L"Restart timer triggered (20 seconds) ....")},
                  {"err", 1, 6, Quoted(L"File: " + missing + L" not found.")},
                  {"trace", 4, 2, Quoted(L"Monitor program V1.0.0.0 stopping")},
              }));
    // And every entry is in the log file as well.
    EXPECT_EQ(LogEntries(),
              (std::vector<std::wstring>{L"Monitor program V1.0.0.0 starting",
                                         pid + L" has stopped responding, terminating process.",
                                         L"Restart timer triggered (20 seconds) ....",
                                         L"File: " + missing + L" not found.", L"Monitor program V1.0.0.0 stopping"}));
}

}  // namespace
}  // namespace brisal::test
