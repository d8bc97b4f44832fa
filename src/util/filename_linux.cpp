#include "util/filename.h"

#include <unistd.h>

#include <string>

#include "util/strings.h"

namespace brisal {

std::wstring ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return {};
        }
        // A full buffer means the path may have been cut short.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return FromUtf8(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace brisal
