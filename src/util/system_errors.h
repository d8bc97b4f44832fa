#pragma once

#include <cstdint>

#ifndef _WIN32
#include <cerrno>
#endif

namespace brisal {

// System error codes as the OS seams report them: the Win32 numbers on Windows, errno values on
// Linux. Portable code compares with these names only, so it reads the same on both.
#ifdef _WIN32
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;
inline constexpr std::uint32_t kErrorNoSuchPrivilege = 1313;
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kErrorTimeout = 1460;
#else
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = ENOENT;
// A part of the path that is not a folder; a missing folder is ENOENT as a missing file is.
inline constexpr std::uint32_t kErrorPathNotFound = ENOTDIR;
inline constexpr std::uint32_t kErrorAccessDenied = EACCES;
inline constexpr std::uint32_t kErrorInvalidHandle = EBADF;
// Linux has no share modes; a file in use that cannot be written is "busy".
inline constexpr std::uint32_t kErrorSharingViolation = EBUSY;
inline constexpr std::uint32_t kErrorLockViolation = EAGAIN;
inline constexpr std::uint32_t kErrorInvalidParameter = EINVAL;
inline constexpr std::uint32_t kErrorDiskFull = ENOSPC;
inline constexpr std::uint32_t kErrorAlreadyExists = EEXIST;
// A buffer too small for the data, as getxattr reports it.
inline constexpr std::uint32_t kErrorMoreData = ERANGE;
inline constexpr std::uint32_t kErrorTimeout = ETIMEDOUT;
// Codes that errno has no counterpart for lie beyond every errno value, so the system has no text
// for them and none is mistaken for another.
inline constexpr std::uint32_t kErrorNoMoreFiles = 0x20000000 + 18;
inline constexpr std::uint32_t kErrorBadPathname = 0x20000000 + 161;
inline constexpr std::uint32_t kErrorNotAllAssigned = 0x20000000 + 1300;
inline constexpr std::uint32_t kErrorNoSuchPrivilege = 0x20000000 + 1313;
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 0x20000000 + 1400;
#endif

}  // namespace brisal
