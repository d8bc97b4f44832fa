// The cost of one log entry on a full view, file replace included, beside the bare write and
// replace of a full view's bytes through the same files. Prints both and their ratio. Every call
// is checked: a benchmark of calls that fail measures nothing, so it fails instead.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/fake_messages.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "ratio_reporter.h"
#include "ui/memo.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error.h"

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

// Names a failed file call and its error code.
std::string Failure(const char* what, std::uint32_t error) {
    return std::string(what) + " failed with error " + std::to_string(error);
}

void AddToLogOnAFullView(benchmark::State& state) {
    const Folder folder("entry");
    if (!(std::ofstream(fs::path(folder / "Brisal.log"), std::ios::binary) << FullView())) {
        state.SkipWithError("cannot write the full log file to start from");
        return;
    }
    ui::Memo view;
    EventLog log(view, SystemLogFiles(), SystemAnsiCodePage(), fixedClock, english, messages);
    log.Start(folder / "Brisal.log", kSystemLineBreak);
    if (view.LineCount() < kLogLineLimit) {
        state.SkipWithError("the log file did not load into a full view");
        return;
    }
    // 26 characters of time stamp and this message make a line of 80.
    const std::wstring message(kLineLength - 26, L'm');
    for (auto _ : state) {
        try {
            log.AddToLog(message);
        } catch (const Error& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
}

void WriteAndReplace(benchmark::State& state) {
    const Folder folder("bare");
    const std::string bytes = FullView();
    const auto size = static_cast<std::uint32_t>(bytes.size());
    LogFileSystem& files = SystemLogFiles();
    const std::wstring temp = folder / "Brisal.log.tmp";
    const std::wstring target = folder / "Brisal.log";
    std::string failure;
    for (auto _ : state) {
        OpenedFile created = files.Create(temp);
        if (!created.file) {
            failure = Failure("Create", created.error);
            break;
        }
        const FileCall written = created.file->Write(bytes.data(), size);
        if (!written.ok || written.count != size) {
            failure = Failure("Write", written.error);
            break;
        }
        if (const FileCall flushed = created.file->Flush(); !flushed.ok) {
            failure = Failure("Flush", flushed.error);
            break;
        }
        created.file.reset();
        if (const FileCall moved = files.Move(temp, target, true); !moved.ok) {
            failure = Failure("Move", moved.error);
            break;
        }
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
    }
}

BENCHMARK(AddToLogOnAFullView)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteAndReplace)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisal

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    brisal::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatio("AddToLog per entry / bare write and replace", "AddToLogOnAFullView", "WriteAndReplace",
                        brisal::RatioReporter::Time::Real, "at most 1.5");
    return reporter.Failed() ? 1 : 0;
}
