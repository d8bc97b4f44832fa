#pragma once

// The system calls under the Linux log files, so that a test can see their order and make one of
// them fail.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>

#include "log/log_files.h"

namespace brisal {

// Each call behaves as the system call it is named after, errno included.
class PosixFileCalls {
  public:
    virtual ~PosixFileCalls() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    // mkostemps: makes and opens a file of a name of its own from the template, which it fills in.
    virtual int MakeTemporary(char* pathTemplate, int suffixLength, int flags);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual int Sync(int fd);                                   // fsync
    virtual int Stat(int fd, struct stat* info);                // fstat
    virtual int StatPath(const char* path, struct stat* info);  // stat
    virtual int Chmod(int fd, mode_t mode);                     // fchmod
    virtual int Close(int fd);
    virtual int Rename(const char* from, const char* to);
    virtual int Link(const char* from, const char* to);
    virtual int Unlink(const char* path);
};

// The log's files over `calls`, which must outlive them. SystemLogFiles is this over the real calls.
std::unique_ptr<LogFileSystem> PosixLogFiles(PosixFileCalls& calls);

}  // namespace brisal
