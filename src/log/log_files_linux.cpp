#include "log/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/filename.h"
#include "util/strings.h"
#include "util/xdg_linux.h"

namespace brisal {
namespace {

FileCall Succeeded(std::uint64_t count = 0) {
    return {true, 0, count};
}

FileCall Failed() {
    return {false, static_cast<std::uint32_t>(errno), 0};
}

std::string NativePath(const std::wstring& path) {
    return ToUtf8(path);
}

class PosixLogFile final : public LogFile {
  public:
    explicit PosixLogFile(int fd) : fd_(fd) {}
    PosixLogFile(const PosixLogFile&) = delete;
    PosixLogFile& operator=(const PosixLogFile&) = delete;
    ~PosixLogFile() override { close(fd_); }

    FileCall Size() override {
        struct stat info {};
        if (fstat(fd_, &info) != 0) {
            return Failed();
        }
        return Succeeded(static_cast<std::uint64_t>(info.st_size));
    }

    FileCall Read(char* buffer, std::uint32_t size) override {
        ssize_t got = 0;
        do {
            got = read(fd_, buffer, size);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return Failed();
        }
        return Succeeded(static_cast<std::uint64_t>(got));
    }

    FileCall Write(const char* data, std::uint32_t size) override {
        ssize_t put = 0;
        do {
            put = write(fd_, data, size);
        } while (put < 0 && errno == EINTR);
        if (put < 0) {
            return Failed();
        }
        return Succeeded(static_cast<std::uint64_t>(put));
    }

    FileCall Flush() override {
        if (fsync(fd_) != 0) {
            return Failed();
        }
        return Succeeded();
    }

  private:
    int fd_;
};

OpenedFile Open(const std::wstring& path, int flags) {
    const int fd = open(NativePath(path).c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {nullptr, static_cast<std::uint32_t>(errno)};
    }
    return {std::make_unique<PosixLogFile>(fd), 0};
}

// A rename reaches the disk only with its folder; this is what write-through means here.
void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

class PosixLogFileSystem final : public LogFileSystem {
  public:
    OpenedFile OpenForReading(const std::wstring& path) override { return Open(path, O_RDONLY); }

    OpenedFile Create(const std::wstring& path) override { return Open(path, O_RDWR | O_CREAT | O_TRUNC); }

    OpenedFile OpenForWriting(const std::wstring& path) override { return Open(path, O_RDWR); }

    FileCall Move(const std::wstring& from, const std::wstring& to, bool replace) override {
        const std::string source = NativePath(from);
        const std::string target = NativePath(to);
        if (replace) {
            if (rename(source.c_str(), target.c_str()) != 0) {
                return Failed();
            }
        } else {
            // A hard link fails when the target exists, so nothing is overwritten.
            if (link(source.c_str(), target.c_str()) != 0) {
                return Failed();
            }
            if (unlink(source.c_str()) != 0) {
                const FileCall failed = Failed();
                unlink(target.c_str());
                return failed;
            }
        }
        SyncFolderOf(target);
        return Succeeded();
    }

    FileCall Delete(const std::wstring& path) override {
        if (unlink(NativePath(path).c_str()) != 0) {
            return Failed();
        }
        return Succeeded();
    }
};

}  // namespace

LogFileSystem& SystemLogFiles() {
    static PosixLogFileSystem files;
    return files;
}

// The vendor folder is Brisal's maker's whatever the program is called; the file takes the
// program's name. Folders are made as the XDG rules ask, for the user alone; without a home
// folder the log lies in the working folder's "Ostrand".
std::wstring SystemLogFileName(std::wstring_view exePath) {
    const std::string state = XdgFolder("XDG_STATE_HOME", ".local/state");
    const std::string folder = state.empty() ? std::string("Ostrand") : state + "/Ostrand";
    MakeFolders(folder, 0700);
    return FromUtf8(folder) + L"/" + RemoveFileExt(ExtractFileName(exePath)) + L".log";
}

}  // namespace brisal
