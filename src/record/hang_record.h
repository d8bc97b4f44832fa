#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log_entry.h"
#include "probe/process_system.h"
#include "util/datetime.h"
#include "util/error_text.h"

namespace brisal {

// How long writing one record may take, in real time: the process is hung already, but the
// termination must not wait on a record for long. A test build's time divisor does not shorten it.
inline constexpr std::chrono::milliseconds kHangRecordLimit{10'000};
// How many records of one program the folder keeps.
inline constexpr std::size_t kHangRecordsKept = 10;

// The hung process a record is of.
struct HangTarget {
    std::uint32_t processId = 0;
    std::wstring fileName;          // its executable's file name, as the process list gives it
    SystemHandle process = 0;       // the handle held for its termination; 0 when there is none
    SystemTime recordedAt;          // UTC
    std::int64_t unansweredMs = 0;  // since its first unanswered probe in a row
    // When its first unanswered probe in a row came (UTC): a process opened by number that started
    // later is another one that got the number since.
    std::optional<SystemTime> unansweredSince;
};

// Which file a record's write created, so that only that file is ever removed: the volume (or
// device) and the file's number on it.
struct CreatedFile {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const CreatedFile&) const = default;
};

struct HangRecordOutcome {
    // Abandoned: the program was told to end while the record was written.
    enum class Result { Written, Failed, TimedOut, Abandoned };
    Result result = Result::Written;
    std::uint32_t error = 0;  // the system's code of a failure or of the time-out
    // The file the write created, whatever the result; none when it created nothing.
    std::optional<CreatedFile> created;
};

// What hang records ask of the system: the files of their folder and the record itself. Errors are
// the system's codes, 0 for success.
class HangRecordSystem {
  public:
    virtual ~HangRecordSystem() = default;
    // ".dmp" or ".txt": the kind of record the system writes.
    virtual std::wstring_view Extension() const = 0;
    // Makes the folder when it is missing, readable by its user alone. A folder that is a link or
    // another reparse point, or that another user owns, is refused: whoever made it could point
    // the records, and their deletion, anywhere.
    virtual std::uint32_t MakeFolder(const std::wstring& path) = 0;
    // The names of the files in the folder; none when it cannot be read or is refused as above.
    virtual std::vector<std::wstring> FileNames(const std::wstring& folder) = 0;
    // Deletes a file of the folder (a link itself, never what it points to); nothing in a folder
    // refused as above.
    virtual std::uint32_t Delete(const std::wstring& path) = 0;
    // Deletes the file at `path` only while it is still the file a write created.
    virtual std::uint32_t DeleteCreated(const std::wstring& path, const CreatedFile& file) = 0;
    // Writes the record of `target` into `path`, created new and readable by its user alone (a
    // path that exists already is refused and left as it was), giving up once `limit` of real time
    // has passed; a file left behind by a failure is the caller's to remove, through DeleteCreated.
    // The wait runs what the program must answer meanwhile (the close question, a log-off), and
    // gives up when `ending` turns true then; on Linux it throws ProbeAbandoned instead, when the
    // program ends meanwhile, having removed what it created.
    virtual HangRecordOutcome Write(const HangTarget& target,
                                    const std::wstring& path,
                                    std::chrono::milliseconds limit,
                                    const std::function<bool()>& ending) = 0;
};

// Minidumps on Windows, stack texts on Linux.
HangRecordSystem& SystemHangRecords();

// The folder beside the log file: its path without extension, then "-dumps".
std::wstring HangRecordFolder(std::wstring_view logFileName);
// <process file name>-<pid>-<yyyymmdd-hhmmss><extension>, the time in UTC.
std::wstring HangRecordFileName(std::wstring_view processFileName,
                                std::uint32_t processId,
                                const SystemTime& utc,
                                std::wstring_view extension);

// Writes a record of a hung process just before its termination, with one log entry about it, and
// keeps the newest records of each program. Nothing that fails here stops the termination.
class HangRecords {
  public:
    // `limit` is kHangRecordLimit but where a build must allow for a slower system (wine's dbghelp).
    HangRecords(HangRecordSystem& system,
                std::wstring folder,
                const Clock& clock,
                const MessageTable& messages,
                std::chrono::milliseconds limit = kHangRecordLimit);

    // A probe of the process went unanswered, the `count`th in a row: the first starts its time.
    void Unanswered(std::uint32_t processId, std::int64_t count);

    // Writes the record of the process and its entry. When the program is told to end meanwhile
    // (`ending` turns true), nothing is left behind and no entry written; on Linux it then throws
    // ProbeAbandoned, and that is all it throws.
    void Record(ActionLog& log,
                std::uint32_t processId,
                std::wstring_view fileName,
                SystemHandle process,
                const std::function<bool()>& ending);

    const std::wstring& Folder() const { return folder_; }

  private:
    void KeepNewest(std::wstring_view fileName, const std::wstring& written);

    HangRecordSystem& system_;
    std::wstring folder_;
    const Clock& clock_;
    const MessageTable& messages_;
    std::chrono::milliseconds limit_;
    // When each process's current run of unanswered probes began; a few entries, the oldest go.
    std::vector<std::pair<std::uint32_t, DateTime>> since_;
};

}  // namespace brisal
