/*
 * Finds the user's base folders from the environment or the user database, and creates folder
 * paths level by level. Looking a folder up creates nothing; an empty result, for no home folder,
 * is refused by MakeFolders with ENOENT.
 */
#include "util/xdg_linux.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace brisal {

std::string XdgFolder(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return value;
    }
    std::string home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
        home = value;
    } else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && user->pw_dir[0] == '/') {
        home = user->pw_dir;
    } else {
        return {};
    }
    // "/home/user/" loses its slash before the join below adds one; a home of "/" is kept.
    if (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    return home + "/" + fallback;
}

bool MakeFolders(const std::string& folder, unsigned mode) {
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return true;
        }
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT) {
        return false;
    }
    // Trailing slashes are skipped first: for "/a/b/" the slash found is the one before b, so the
    // parent made first is "/a".
    const std::size_t slash = folder.find_last_of('/', folder.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), mode)) {
        return false;
    }
    // Another program may have made it meanwhile.
    return mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

}  // namespace brisal
