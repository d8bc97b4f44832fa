#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launch/shell.h"

namespace brisal::test {

// A file system of named files and folders, and a shell that accepts or refuses launches.
class FakeShell : public Shell {
  public:
    std::set<std::wstring> files;
    std::set<std::wstring> folders;
    std::intptr_t result = 42;       // what ShellExecuteW returns
    std::function<void()> onLaunch;  // what the launched program does, when accepted
    std::vector<std::wstring> launches;
    std::vector<WindowHandle> owners;
    std::vector<unsigned> limits;
    int existenceChecks = 0;

    bool FileExists(const std::wstring& path) const override {
        ++const_cast<FakeShell*>(this)->existenceChecks;
        return files.contains(path) && !folders.contains(path);
    }

    std::intptr_t Open(WindowHandle owner, const std::wstring& path, unsigned limitMs) override {
        launches.push_back(path);
        limits.push_back(limitMs);
        owners.push_back(owner);
        if (result > 32 && onLaunch) {
            onLaunch();
        }
        return result;
    }
};

}  // namespace brisal::test
