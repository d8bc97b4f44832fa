#include "log/log_files.h"

#include <windows.h>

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
        return {nullptr, GetLastError()};
    }
    return {std::make_unique<WinLogFile>(std::move(handle)), 0};
}

class WinLogFileSystem final : public LogFileSystem {
  public:
    OpenedFile OpenForReading(const std::wstring& path) override {
        return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    }

    OpenedFile Create(const std::wstring& path) override {
        return Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    }

    OpenedFile OpenForWriting(const std::wstring& path) override {
        return Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    }

    FileCall Move(const std::wstring& from, const std::wstring& to, bool replace) override {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
            return Failed(GetLastError());
        }
        return Succeeded();
    }

    FileCall Delete(const std::wstring& path) override {
        if (!DeleteFileW(path.c_str())) {
            return Failed(GetLastError());
        }
        return Succeeded();
    }
};

}  // namespace

LogFileSystem& SystemLogFiles() {
    static WinLogFileSystem files;
    return files;
}

}  // namespace brisal
