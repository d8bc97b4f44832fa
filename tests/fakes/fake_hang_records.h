#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/virtual_time.h"
#include "record/hang_record.h"
#include "util/filename.h"
#include "util/system_errors.h"

namespace brisal::test {

// Records written into files in memory, each taking virtual time as a dump of a hung process takes
// real time: a write that would take longer than its limit leaves a partial file when the limit
// comes, as the real ones do.
class FakeHangRecordSystem : public HangRecordSystem {
  public:
    explicit FakeHangRecordSystem(VirtualTime& time) : time_(time) {}

    std::wstring extension = L".dmp";
    std::set<std::wstring> folders;
    std::map<std::wstring, std::string> files;  // full path -> bytes
    std::uint32_t folderError = 0;              // MakeFolder fails with this
    std::int64_t takesMs = 300;                 // how long each record takes
    std::uint32_t writeError = 0;               // each record fails with this, leaving a partial file
    std::uint32_t timeoutError = kErrorTimeout;
    std::vector<HangTarget> targets;  // every record asked for
    std::vector<std::chrono::milliseconds> limits;
    std::function<void()> onWrite;                // runs as a record is written
    std::map<std::wstring, CreatedFile> created;  // the files the writes created, by path

    std::wstring_view Extension() const override { return extension; }

    std::uint32_t MakeFolder(const std::wstring& path) override {
        if (folderError != 0) {
            return folderError;
        }
        folders.insert(path);
        return 0;
    }

    std::vector<std::wstring> FileNames(const std::wstring& folder) override {
        std::vector<std::wstring> names;
        for (const auto& [path, bytes] : files) {
            if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                path[folder.size()] == kPathSeparators[0]) {
                names.push_back(path.substr(folder.size() + 1));
            }
        }
        return names;
    }

    std::uint32_t Delete(const std::wstring& path) override {
        created.erase(path);
        return files.erase(path) != 0 ? 0 : kErrorFileNotFound;
    }

    std::uint32_t DeleteCreated(const std::wstring& path, const CreatedFile& file) override {
        const auto found = created.find(path);
        if (found == created.end() || found->second != file) {
            return kErrorFileNotFound;
        }
        created.erase(found);
        files.erase(path);
        return 0;
    }

    HangRecordOutcome Write(const HangTarget& target,
                            const std::wstring& path,
                            std::chrono::milliseconds limit,
                            const std::function<bool()>&) override {
        targets.push_back(target);
        limits.push_back(limit);
        if (onWrite) {
            onWrite();
        }
        if (files.contains(path)) {
            return {HangRecordOutcome::Result::Failed, kErrorAlreadyExists, std::nullopt};
        }
        files[path] = "partial";
        const CreatedFile file{1, ++lastFile_};
        created[path] = file;
        if (takesMs > limit.count()) {
            time_.Sleep(limit.count());
            return {HangRecordOutcome::Result::TimedOut, timeoutError, file};
        }
        time_.Sleep(takesMs);
        if (writeError != 0) {
            return {HangRecordOutcome::Result::Failed, writeError, file};
        }
        files[path] = "record";
        return {HangRecordOutcome::Result::Written, 0, file};
    }

    // The names in a folder, in order.
    std::vector<std::wstring> Names(const std::wstring& folder) {
        std::vector<std::wstring> names = FileNames(folder);
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    VirtualTime& time_;
    std::uint64_t lastFile_ = 0;
};

}  // namespace brisal::test
