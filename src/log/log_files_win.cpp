/*
 * Carries out the log's file operations with Win32 calls. Each open goes through Open, which hands
 * the handle to a WinLogFile. A failed system call comes back as a value with its error code, so
 * the caller decides what to do.
 */
#include "log/log_files.h"

#include <windows.h>

#include <ntsecapi.h>

#include <cstdint>
#include <cwchar>

#include "util/filename.h"
#include "util/handles_win.h"

namespace brisal {
namespace {

FileCall Succeeded(std::uint64_t count = 0) {
    return {true, 0, count};
}

FileCall Failed(DWORD error) {
    return {false, error, 0};
}

class WinLogFile final : public LogFile {
  public:
    explicit WinLogFile(UniqueFileHandle handle) : handle_(std::move(handle)) {}

    FileCall Size() override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_.get(), &size)) {
            return Failed(GetLastError());
        }
        return Succeeded(static_cast<std::uint64_t>(size.QuadPart));
    }

    FileCall Read(char* buffer, std::uint32_t size) override {
        DWORD read = 0;
        if (!ReadFile(handle_.get(), buffer, size, &read, nullptr)) {
            return Failed(GetLastError());
        }
        return Succeeded(read);
    }

    FileCall Write(const char* data, std::uint32_t size) override {
        DWORD written = 0;
        if (!WriteFile(handle_.get(), data, size, &written, nullptr)) {
            // Read at once, before another call can replace it; the count goes back with the code.
            const DWORD error = GetLastError();
            FileCall result = Failed(error);
            result.count = written;
            return result;
        }
        return Succeeded(written);
    }

    FileCall Flush() override {
        if (!FlushFileBuffers(handle_.get())) {
            return Failed(GetLastError());
        }
        return Succeeded();
    }

  private:
    UniqueFileHandle handle_;
};

OpenedFile Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    UniqueFileHandle handle(
        CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        // The code is copied into the result before the handle's destructor runs.
        return {nullptr, GetLastError()};
    }
    return {std::make_unique<WinLogFile>(std::move(handle)), 0};
}

// WriteFailuresTellWhy keeps its default of false here, so ReplaceFileWhole marks a failed write
// as writeUntold.
class WinLogFileSystem final : public LogFileSystem {
  public:
    OpenedFile OpenForReading(const std::wstring& path) override {
        // Others may read meanwhile, but the open fails while another handle has write access.
        return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    }

    OpenedFile Create(const std::wstring& path) override {
        return Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    }

    // A name no other writer can know in advance, created new: a file or link planted under a
    // fixed name beside the log can neither receive its text nor keep it from being written.
    OpenedFile CreateTemporary(const std::wstring& path, std::wstring& name) override {
        constexpr int kTries = 8;
        // Starting with this error lets the loop run at all. Success sets the error to 0 and any
        // other failure changes it, so only a name already taken is tried again, at most eight
        // times.
        OpenedFile created{nullptr, ERROR_FILE_EXISTS};
        for (int i = 0; i < kTries && created.error == ERROR_FILE_EXISTS; ++i) {
            std::uint64_t random = 0;
            if (!RtlGenRandom(&random, sizeof random)) {
                return {nullptr, GetLastError()};
            }
            wchar_t suffix[24];
            // The dot, 16 hex digits and ".tmp" make 21 characters, 22 with the terminator, so 24
            // is enough; 0x1f gives ".000000000000001f.tmp".
            std::swprintf(suffix, 24, L".%016llx.tmp", static_cast<unsigned long long>(random));
            name = path + suffix;
            created = Open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
        }
        return created;
    }

    OpenedFile OpenForWriting(const std::wstring& path) override {
        return Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    }

    FileCall Move(const std::wstring& from, const std::wstring& to, bool replace) override {
        // Without the replace flag an existing target makes the move fail. MOVEFILE_COPY_ALLOWED
        // is left out, so a move to another volume fails instead of becoming a copy.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
            return Failed(GetLastError());
        }
        return Succeeded();
    }

    FileCall Delete(const std::wstring& path) override {
        // Fails while the file is open through this class, since no open here shares delete
        // access; close it first.
        if (!DeleteFileW(path.c_str())) {
            return Failed(GetLastError());
        }
        return Succeeded();
    }
};

}  // namespace

LogFileSystem& SystemLogFiles() {
    // Made on the first call and shared by all callers; it holds no state of its own.
    static WinLogFileSystem files;
    return files;
}

}  // namespace brisal
