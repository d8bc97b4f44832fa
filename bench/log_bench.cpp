// The cost of one log entry on a full view, file replace included, beside the bare write and
// replace of a full view's bytes through the same files. Prints both and their ratio.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fakes/fake_messages.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "ui/memo.h"
#include "util/datetime.h"
#include "util/datetime_format.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

constexpr int kLineLength = 80;

class FixedClock : public Clock {
  public:
    SystemTime UtcNow() const override { return {2024, 7, 5, 14, 3, 9, 0}; }
};

// A folder of its own for one benchmark, removed afterwards.
class Folder {
  public:
    explicit Folder(const char* name)
        : path_(fs::temp_directory_path() / (std::string("brisal-bench-") + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { fs::remove_all(path_); }
    std::wstring operator/(const char* name) const { return (path_ / name).wstring(); }

  private:
    fs::path path_;
};

// 6000 lines of 80 characters, each ended by the system's line break, as the log file holds them.
std::string FullView() {
    const std::string lineBreak(kSystemLineBreak.begin(), kSystemLineBreak.end());
    std::string text;
    for (int i = 0; i < kLogLineLimit; ++i) {
        std::string line = "2024-Jul-05 14:03:09 UTC  history line " + std::to_string(i) + " ";
        line.resize(kLineLength, '.');
        text += line + lineBreak;
    }
    return text;
}

const test::FakeMessageTable messages;
const FixedClock fixedClock;
const FormatSettings english = FormatSettings::English();

void AddToLogOnAFullView(benchmark::State& state) {
    const Folder folder("entry");
    std::ofstream(fs::path(folder / "Brisal.log"), std::ios::binary) << FullView();
    ui::Memo view;
    EventLog log(view, SystemLogFiles(), SystemAnsiCodePage(), fixedClock, english, messages);
    log.Start(folder / "Brisal.log", kSystemLineBreak);
    // 26 characters of time stamp and this message make a line of 80.
    const std::wstring message(kLineLength - 26, L'm');
    for (auto _ : state) {
        log.AddToLog(message);
    }
}

void WriteAndReplace(benchmark::State& state) {
    const Folder folder("bare");
    const std::string bytes = FullView();
    LogFileSystem& files = SystemLogFiles();
    const std::wstring temp = folder / "Brisal.log.tmp";
    const std::wstring target = folder / "Brisal.log";
    for (auto _ : state) {
        OpenedFile created = files.Create(temp);
        created.file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        created.file->Flush();
        created.file.reset();
        files.Move(temp, target, true);
    }
}

BENCHMARK(AddToLogOnAFullView)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteAndReplace)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace
}  // namespace brisal

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    brisal::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto entry = reporter.times.find("AddToLogOnAFullView");
    const auto bare = reporter.times.find("WriteAndReplace");
    if (entry != reporter.times.end() && bare != reporter.times.end() && bare->second > 0) {
        std::printf("AddToLog per entry / bare write and replace: %.2f (aim: at most 1.5)\n",
                    entry->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
