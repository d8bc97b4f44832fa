#include "log/log_files_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

// 0666 less the process's umask, read without changing it (umask() would, for every thread).
mode_t NewFileMode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

class PosixLogFile final : public LogFile {
  public:
    PosixLogFile(PosixFileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
    PosixLogFile(const PosixLogFile&) = delete;
    PosixLogFile& operator=(const PosixLogFile&) = delete;
    ~PosixLogFile() override { calls_.Close(fd_); }

    FileCall Size() override {
        struct stat info {};
        if (calls_.Stat(fd_, &info) != 0) {
            return Failed();
        }
        return Succeeded(static_cast<std::uint64_t>(info.st_size));
    }

    FileCall Read(char* buffer, std::uint32_t size) override {
        ssize_t got = 0;
        do {
            got = calls_.Read(fd_, buffer, size);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return Failed();
        }
        return Succeeded(static_cast<std::uint64_t>(got));
    }

    // A write may stop short (a signal, or the disk filling up): the rest is written, and when the
    // disk is full the next write tells so. A write that makes no progress stops, short.
    FileCall Write(const char* data, std::uint32_t size) override {
        std::uint32_t done = 0;
        while (done < size) {
            const ssize_t put = calls_.Write(fd_, data + done, size - done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                FileCall failed = Failed();
                failed.count = done;
                return failed;
            }
            if (put == 0) {
                break;
            }
            done += static_cast<std::uint32_t>(put);
        }
        return Succeeded(done);
    }

    FileCall Flush() override {
        if (calls_.Sync(fd_) != 0) {
            return Failed();
        }
        return Succeeded();
    }

  private:
    PosixFileCalls& calls_;
    int fd_;
};

class PosixLogFileSystem final : public LogFileSystem {
  public:
    explicit PosixLogFileSystem(PosixFileCalls& calls) : calls_(calls) {}

    OpenedFile OpenForReading(const std::wstring& path) override { return Open(path, O_RDONLY); }

    OpenedFile Create(const std::wstring& path) override { return Open(path, O_RDWR | O_CREAT | O_TRUNC); }

    OpenedFile OpenForWriting(const std::wstring& path) override { return Open(path, O_RDWR); }

    FileCall Move(const std::wstring& from, const std::wstring& to, bool replace) override {
        const std::string source = NativePath(from);
        const std::string target = NativePath(to);
        if (replace) {
            if (calls_.Rename(source.c_str(), target.c_str()) != 0) {
                return Failed();
            }
        } else {
            // A hard link fails when the target exists, so nothing is overwritten.
            if (calls_.Link(source.c_str(), target.c_str()) != 0) {
                return Failed();
            }
            if (calls_.Unlink(source.c_str()) != 0) {
                const FileCall failed = Failed();
                calls_.Unlink(target.c_str());
                return failed;
            }
        }
        SyncFolder(FolderOf(target));
        return Succeeded();
    }

    FileCall Delete(const std::wstring& path) override {
        if (calls_.Unlink(NativePath(path).c_str()) != 0) {
            return Failed();
        }
        return Succeeded();
    }

    // Two programs of one name (in two folders) log into one file: each writes a file of its own
    // and moves it into place, so neither writes into or renames the other's half-written text.
    // The new file gets the mode of the one it replaces, or that of a file made afresh: a reader
    // such as a metrics collector, running as another user, keeps reading it.
    OpenedFile CreateTemporary(const std::wstring& path, std::wstring& name) override {
        constexpr std::string_view kSuffix = ".tmp";
        const std::string target = NativePath(path);
        std::string pattern = target + ".XXXXXX" + std::string(kSuffix);
        const int fd = calls_.MakeTemporary(pattern.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
        if (fd < 0) {
            return {nullptr, static_cast<std::uint32_t>(errno)};
        }
        name = FromUtf8(pattern);
        auto file = std::make_unique<PosixLogFile>(calls_, fd);
        struct stat replaced {};
        const mode_t mode = calls_.StatPath(target.c_str(), &replaced) == 0 ? replaced.st_mode & 0777 : NewFileMode();
        if (calls_.Chmod(fd, mode) != 0) {
            const auto error = static_cast<std::uint32_t>(errno);
            file.reset();
            calls_.Unlink(pattern.c_str());
            return {nullptr, error};
        }
        return {std::move(file), 0};
    }

    bool WriteFailuresTellWhy() const override { return true; }

  private:
    OpenedFile Open(const std::wstring& path, int flags) {
        const int fd = calls_.Open(NativePath(path).c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            return {nullptr, static_cast<std::uint32_t>(errno)};
        }
        return {std::make_unique<PosixLogFile>(calls_, fd), 0};
    }

    // A rename reaches the disk only with its folder; this is what write-through means here.
    void SyncFolder(const std::string& folder) {
        const int fd = calls_.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd >= 0) {
            calls_.Sync(fd);
            calls_.Close(fd);
        }
    }

    PosixFileCalls& calls_;
};

}  // namespace

int PosixFileCalls::Open(const char* path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

int PosixFileCalls::MakeTemporary(char* pathTemplate, int suffixLength, int flags) {
    return mkostemps(pathTemplate, suffixLength, flags);
}

ssize_t PosixFileCalls::Read(int fd, void* buffer, size_t size) {
    return read(fd, buffer, size);
}

ssize_t PosixFileCalls::Write(int fd, const void* data, size_t size) {
    return write(fd, data, size);
}

int PosixFileCalls::Sync(int fd) {
    return fsync(fd);
}

int PosixFileCalls::Stat(int fd, struct stat* info) {
    return fstat(fd, info);
}

int PosixFileCalls::StatPath(const char* path, struct stat* info) {
    return stat(path, info);
}

int PosixFileCalls::Chmod(int fd, mode_t mode) {
    return fchmod(fd, mode);
}

int PosixFileCalls::Close(int fd) {
    return close(fd);
}

int PosixFileCalls::Rename(const char* from, const char* to) {
    return rename(from, to);
}

int PosixFileCalls::Link(const char* from, const char* to) {
    return link(from, to);
}

int PosixFileCalls::Unlink(const char* path) {
    return unlink(path);
}

std::unique_ptr<LogFileSystem> PosixLogFiles(PosixFileCalls& calls) {
    return std::make_unique<PosixLogFileSystem>(calls);
}

LogFileSystem& SystemLogFiles() {
    static PosixFileCalls calls;
    static PosixLogFileSystem files(calls);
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
