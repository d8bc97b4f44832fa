#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/system_errors.h"

namespace brisal {

// What one file call gave: success, or failure with the thread's last-error code read right after
// it. `count` is the call's byte count or file size where it has one.
struct FileCall {
    bool ok = false;
    std::uint32_t error = 0;
    std::uint64_t count = 0;
};

// An open file; destroying it closes the handle.
class LogFile {
  public:
    virtual ~LogFile() = default;
    virtual FileCall Size() = 0;                                       // GetFileSizeEx
    virtual FileCall Read(char* buffer, std::uint32_t size) = 0;       // ReadFile; count 0 at the end
    virtual FileCall Write(const char* data, std::uint32_t size) = 0;  // WriteFile
    virtual FileCall Flush() = 0;                                      // FlushFileBuffers
};

struct OpenedFile {
    std::unique_ptr<LogFile> file;  // null when the open failed
    std::uint32_t error = 0;
};

// The file operations of the event log, one system call each.
class LogFileSystem {
  public:
    virtual ~LogFileSystem() = default;
    // CreateFileW: GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING.
    virtual OpenedFile OpenForReading(const std::wstring& path) = 0;
    // CreateFileW: GENERIC_READ | GENERIC_WRITE, no sharing, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL.
    virtual OpenedFile Create(const std::wstring& path) = 0;
    // CreateFileW: GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING: whether the file could
    // be written in place, without changing it.
    virtual OpenedFile OpenForWriting(const std::wstring& path) = 0;
    // MoveFileExW with MOVEFILE_WRITE_THROUGH, and MOVEFILE_REPLACE_EXISTING when `replace`.
    virtual FileCall Move(const std::wstring& from, const std::wstring& to, bool replace) = 0;
    // DeleteFileW.
    virtual FileCall Delete(const std::wstring& path) = 0;

    // A new file in the folder of `path`, to be written and then moved onto it; `name` receives
    // its path. By default `path` + ".tmp", created as Create does: fine where only one writer of
    // the file can run.
    virtual OpenedFile CreateTemporary(const std::wstring& path, std::wstring& name) {
        name = path + L".tmp";
        return Create(name);
    }

    // Whether a failed write is reported with the system's reason for it. By default it is the
    // stream's "Stream write error", whatever the reason.
    virtual bool WriteFailuresTellWhy() const { return false; }
};

// The step of ReplaceFileWhole that failed, if any, with the error it gave.
struct Replaced {
    enum class Step { None, Create, Write, Flush, Move };
    Step failed = Step::None;
    std::uint32_t error = 0;
    // A write that failed without telling why (see WriteFailuresTellWhy), or wrote less than asked.
    bool writeUntold = false;

    bool ok() const { return failed == Step::None; }
};

// Writes `bytes` to a new file beside `path`, brings it to the disk and then moves it onto `path`
// in one step: a crash at any moment leaves either the old or the new file whole, and a reader
// never sees half a file. The new file is gone again when a step fails.
Replaced ReplaceFileWhole(LogFileSystem& files, const std::wstring& path, std::string_view bytes);

// The real files: the Win32 calls on Windows, their nearest POSIX counterparts on Linux (without
// share modes), where the error codes are errno values. On Linux a write goes on until all is
// written or it fails, and a failed write tells why. A temporary file gets a name no other writer
// uses or can guess, and is created new: two programs may log into one folder, and another user
// may be able to create files there.
LogFileSystem& SystemLogFiles();

// Where the program at `exePath` keeps its log. On Windows the copy from the archive logs beside the
// executable, with its extension replaced by ".log"; the copy that the package installed (see
// IsInstalledCopy) in %LOCALAPPDATA%\Ostrand\<file name without extension>\, made when missing.
// On Linux, where the folder of an installed program cannot be written,
// ${XDG_STATE_HOME:-~/.local/state}/Ostrand/<file name without extension>.log; the folder is made
// when missing. Where a folder cannot be made, the first entry reports why the log cannot be written.
std::wstring SystemLogFileName(std::wstring_view exePath);

// How lines end in the system's text files, and so in the log file; the log view keeps CR LF.
#ifdef _WIN32
inline constexpr std::wstring_view kSystemLineBreak = L"\r\n";
#else
inline constexpr std::wstring_view kSystemLineBreak = L"\n";
#endif

}  // namespace brisal
