// What a hang record adds between the 15th unanswered probe and the termination's entry, for a hung
// Torvek.exe: the span with records on (the minidump, its entry, the folder's bound) and with them
// off, the median of a few runs each, and the size of the dump. Prints the figures; run it under
// wine from the build's bin folder, where Torvek.exe is.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log_entry.h"
#include "record/hang_record.h"
#include "util/datetime.h"
#include "util/error_text.h"
#include "util/filename.h"

namespace {

constexpr int kRuns = 3;

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain() {
    using namespace brisal;
    const std::wstring exe = ExecutablePath();
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\') + 1);
    std::wstring command = L"\"" + folder + L"Torvek.exe\" --hang-after=200";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION torvek{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &torvek)) {
        std::fprintf(stderr, "Torvek.exe did not start: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(torvek.hThread);
    Sleep(2000);

    const std::wstring dumps = folder + L"bench-dumps";
    std::vector<std::wstring> entries;
    const AddToLogFunction add = [&](std::wstring_view message, LogContext) { entries.emplace_back(message); };
    // Under wine a dump takes longer than the program's limit: the figure is what it takes.
    HangRecords records(SystemHangRecords(), dumps, SystemClock(), SystemMessages(), std::chrono::minutes(2));
    int failed = 0;
    std::uintmax_t size = 0;
    for (const bool recording : {false, true}) {
        std::vector<double> spans;
        for (int run = 0; run < kRuns; ++run) {
            entries.clear();
            LARGE_INTEGER start;
            LARGE_INTEGER end;
            QueryPerformanceCounter(&start);
            ActionLog log(add);
            if (recording) {
                records.Record(log, torvek.dwProcessId, L"Torvek.exe", 0, [] { return false; });
            }
            log.Add(std::to_wstring(torvek.dwProcessId) + L" has stopped responding, terminating process.");
            QueryPerformanceCounter(&end);
            spans.push_back(Milliseconds(start, end));
            if (recording) {
                const std::wstring written = L" written to ";
                const std::size_t at = entries.front().find(written);
                if (at == std::wstring::npos) {
                    std::fwprintf(stderr, L"%ls\n", entries.front().c_str());
                    ++failed;
                } else {
                    size = std::filesystem::file_size(entries.front().substr(at + written.size()));
                }
            }
        }
        std::sort(spans.begin(), spans.end());
        std::printf("Torvek.exe, 15th probe to termination entry, records %s: %.2f ms (median of %d)\n",
                    recording ? "on" : "off", spans[spans.size() / 2], kRuns);
    }
    std::printf("Torvek.exe minidump: %ju bytes\n", size);
    TerminateProcess(torvek.hProcess, 0);
    WaitForSingleObject(torvek.hProcess, 5000);
    CloseHandle(torvek.hProcess);
    std::error_code ignored;
    std::filesystem::remove_all(dumps, ignored);
    return failed == 0 ? 0 : 1;
}
