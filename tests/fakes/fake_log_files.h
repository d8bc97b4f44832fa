/*
 * Keeps files in a map from path to bytes and state, so code that works through LogFileSystem can
 * meet chosen failures without a real disk. A test sets folders, flags and error codes in the
 * public members; the open calls check them and hand out a handle that reads or writes the entry
 * in the map. Open counts in that entry decide later sharing violations and drop when the handle
 * is destroyed. Written bytes outlive a simulated power cut only once flushed. A fake code page at
 * the end converts between bytes and wide text.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "log/code_page.h"
#include "log/log_files.h"

namespace brisal::test {

// Files in memory that answer as Windows does: share modes, read-only files and folders, a full
// disk, and what survives a power cut. Paths are compared as they are spelt.
class FakeLogFileSystem : public LogFileSystem {
  public:
    // State belongs to the entry, not to a handle, so it outlasts closing and goes along when Move
    // renames the file.
    struct File {
        std::string bytes;
        std::string durable;            // what is on the disk: the bytes at the last flush
        bool readOnly = false;          // FILE_ATTRIBUTE_READONLY
        bool denyRead = false;          // its access list lets no one read it
        std::uint32_t readError = 0;    // ReadFile fails with this (a bad sector: 23)
        int openedForReading = 0;       // our own handles
        bool openedForWriting = false;  // our own handle, share mode 0
    };

    std::map<std::wstring, File> files;
    // Folder path (no trailing "\") -> whether files can be made, renamed and deleted in it.
    std::map<std::wstring, bool> folders;
    // Files that another program holds open with share mode 0.
    std::set<std::wstring> heldByOthers;
    // MoveFileExW with MOVEFILE_REPLACE_EXISTING onto a file held by another program: wine gives 5,
    // Windows 32.
    std::uint32_t replaceHeldError = kErrorAccessDenied;
    // Bytes the disk still takes; a write beyond them fails with 112 after writing what fits.
    std::optional<std::uint64_t> freeSpace;
    // A full disk reports a short write instead (as some network redirectors do).
    bool shortWriteWhenFull = false;
    // FlushFileBuffers fails with this when nonzero.
    std::uint32_t flushError = 0;
    // A failed write tells why, as on Linux.
    bool writeFailuresTellWhy = false;

    // The starting folder is writable. Other folders must be added to `folders` before files in
    // them can be opened, or the calls give kErrorPathNotFound.
    explicit FakeLogFileSystem(std::wstring folder = L"C:\\Brisal") { folders[std::move(folder)] = true; }

    // Sets up a file as already flushed, so PowerCut leaves it whole. Skips the folder, sharing
    // and read-only checks, and leaves the flags of an existing entry as they are.
    void Put(const std::wstring& path, std::string bytes) {
        File& file = files[path];
        file.bytes = bytes;
        file.durable = std::move(bytes);
    }
    bool Exists(const std::wstring& path) const { return files.contains(path); }
    std::string Bytes(const std::wstring& path) const {
        const auto found = files.find(path);
        return found == files.end() ? std::string() : found->second.bytes;
    }
    // Paths of the files in a folder, in order.
    std::set<std::wstring> FilesIn(const std::wstring& folder) const {
        // Holds full paths, not bare names. The folder must match exactly, so files in subfolders
        // are left out.
        std::set<std::wstring> names;
        for (const auto& [path, file] : files) {
            if (FolderOf(path) == folder) {
                names.insert(path);
            }
        }
        return names;
    }
    // Zero once the handles given out are destroyed, which lets a test find one that was kept.
    // Files in heldByOthers do not count.
    int OpenHandles() const {
        int count = 0;
        for (const auto& [path, file] : files) {
            count += file.openedForReading + (file.openedForWriting ? 1 : 0);
        }
        return count;
    }
    // The machine loses power: every file keeps what reached the disk.
    void PowerCut() {
        // A file created but never flushed stays in the map, empty. Creations, renames and
        // deletions are not undone.
        for (auto& [path, file] : files) {
            file.bytes = file.durable;
        }
    }

    OpenedFile OpenForReading(const std::wstring& path) override {
        // Reading needs the folder only to exist; one marked false refuses changes but still lets
        // its files be read.
        if (!folders.contains(FolderOf(path))) {
            return {nullptr, kErrorPathNotFound};
        }
        const auto found = files.find(path);
        if (found == files.end()) {
            return {nullptr, kErrorFileNotFound};
        }
        File& file = found->second;
        // Other readers are no obstacle here, unlike in Create, OpenForWriting, Move and Delete,
        // where IsOpen counts them too.
        if (heldByOthers.contains(path) || file.openedForWriting) {
            return {nullptr, kErrorSharingViolation};
        }
        if (file.denyRead) {
            return {nullptr, kErrorAccessDenied};
        }
        ++file.openedForReading;
        return {std::make_unique<Handle>(*this, path, false), 0};
    }

    OpenedFile Create(const std::wstring& path) override {
        if (const std::uint32_t error = FolderError(path)) {
            return {nullptr, error};
        }
        if (const auto found = files.find(path); found != files.end()) {
            // Sharing is checked before the read-only flag, so a file that is both open and
            // read-only gives kErrorSharingViolation.
            if (IsOpen(path)) {
                return {nullptr, kErrorSharingViolation};
            }
            if (found->second.readOnly) {
                return {nullptr, kErrorAccessDenied};
            }
        }
        File& file = files[path];
        file.bytes.clear();
        // The old contents are lost on the disk at once: a power cut before the first flush leaves
        // an empty file, not the former one.
        file.durable.clear();
        file.openedForWriting = true;
        return {std::make_unique<Handle>(*this, path, true), 0};
    }

    // Unlike Create, needs an existing file and keeps its bytes. The handle starts at position 0,
    // so writes replace from the beginning instead of appending.
    OpenedFile OpenForWriting(const std::wstring& path) override {
        if (const std::uint32_t error = FolderError(path)) {
            return {nullptr, error};
        }
        const auto found = files.find(path);
        if (found == files.end()) {
            return {nullptr, kErrorFileNotFound};
        }
        if (IsOpen(path)) {
            return {nullptr, kErrorSharingViolation};
        }
        if (found->second.readOnly) {
            return {nullptr, kErrorAccessDenied};
        }
        found->second.openedForWriting = true;
        return {std::make_unique<Handle>(*this, path, true), 0};
    }

    FileCall Move(const std::wstring& from, const std::wstring& to, bool replace) override {
        // Both folders must allow changes, since a rename takes a name out of one and puts it into
        // the other. The source's error wins when both fail.
        for (const std::wstring* path : {&from, &to}) {
            if (const std::uint32_t error = FolderError(*path)) {
                return {false, error, 0};
            }
        }
        if (!files.contains(from)) {
            return {false, kErrorFileNotFound, 0};
        }
        if (IsOpen(from)) {
            return {false, kErrorSharingViolation, 0};
        }
        if (const auto target = files.find(to); target != files.end()) {
            if (!replace) {
                return {false, kErrorAlreadyExists, 0};
            }
            // Must come before IsOpen, which also looks in heldByOthers and would always answer
            // kErrorSharingViolation in place of replaceHeldError.
            if (heldByOthers.contains(to)) {
                return {false, replaceHeldError, 0};
            }
            if (IsOpen(to)) {
                return {false, kErrorSharingViolation, 0};
            }
            if (target->second.readOnly) {
                return {false, kErrorAccessDenied, 0};
            }
        }
        // Copied out before the erase destroys the entry. `durable` moves along, so unflushed
        // bytes are still lost in a power cut after the rename.
        File moved = files.at(from);
        files.erase(from);
        files[to] = std::move(moved);
        return {true, 0, 0};
    }

    FileCall Delete(const std::wstring& path) override {
        if (const std::uint32_t error = FolderError(path)) {
            return {false, error, 0};
        }
        const auto found = files.find(path);
        if (found == files.end()) {
            return {false, kErrorFileNotFound, 0};
        }
        if (IsOpen(path)) {
            return {false, kErrorSharingViolation, 0};
        }
        if (found->second.readOnly) {
            return {false, kErrorAccessDenied, 0};
        }
        files.erase(found);
        return {true, 0, 0};
    }

    bool WriteFailuresTellWhy() const override { return writeFailuresTellWhy; }

  private:
    // Keeps the path and looks the entry up again when called. That works because Move and Delete
    // refuse open files, so the entry stays under its path while the handle lives.
    class Handle : public LogFile {
      public:
        Handle(FakeLogFileSystem& system, std::wstring path, bool writing)
            : system_(system), path_(std::move(path)), writing_(writing) {}
        // A copy would be destroyed as well and lower the open count twice for one opening.
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() override {
            File& file = system_.files.at(path_);
            if (writing_) {
                file.openedForWriting = false;
            } else {
                --file.openedForReading;
            }
        }

        FileCall Size() override { return {true, 0, system_.files.at(path_).bytes.size()}; }

        FileCall Read(char* buffer, std::uint32_t size) override {
            const File& file = system_.files.at(path_);
            if (file.readError != 0) {
                return {false, file.readError, 0};
            }
            // Gives what is left when less than `size` remains: with 10 bytes, position 8 and size
            // 4, count is 2. The next read succeeds with count 0, which marks the end of the file.
            const std::size_t count =
                std::min<std::size_t>(size, file.bytes.size() - std::min(position_, file.bytes.size()));
            std::copy_n(file.bytes.data() + position_, count, buffer);
            position_ += count;
            return {true, 0, count};
        }

        FileCall Write(const char* data, std::uint32_t size) override {
            if (!writing_) {
                return {false, kErrorAccessDenied, 0};
            }
            File& file = system_.files.at(path_);
            std::size_t count = size;
            if (system_.freeSpace) {
                // Cuts the write to what fits: size 5 with 3 bytes free writes 3 and leaves 0.
                // Overwriting existing bytes uses up freeSpace just as appending does.
                count = static_cast<std::size_t>(std::min<std::uint64_t>(count, *system_.freeSpace));
                *system_.freeSpace -= count;
            }
            // Overwrites up to the end and appends the rest. With 6 bytes, position 4 and count 5,
            // the last 2 are replaced by 5, giving 9.
            file.bytes.replace(position_, std::min(count, file.bytes.size() - position_), data, count);
            position_ += count;
            // The bytes that fitted are already in the file and the position has moved past them,
            // so even a failed write leaves a partial record. With shortWriteWhenFull only the
            // count shows it.
            if (count < size && !system_.shortWriteWhenFull) {
                return {false, kErrorDiskFull, count};
            }
            return {true, 0, count};
        }

        FileCall Flush() override {
            // A failing flush leaves `durable` at the last successful one, so a later power cut
            // takes back the writes since then.
            if (system_.flushError != 0) {
                return {false, system_.flushError, 0};
            }
            File& file = system_.files.at(path_);
            file.durable = file.bytes;
            return {true, 0, 0};
        }

      private:
        FakeLogFileSystem& system_;
        std::wstring path_;
        bool writing_;
        std::size_t position_ = 0;
    };

    static std::wstring FolderOf(const std::wstring& path) {
        // "C:\Brisal\a.log" gives "C:\Brisal", without the trailing separator, to match the keys
        // of `folders`.
        const std::size_t separator = path.find_last_of(L'\\');
        return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
    }
    // Returns 0 when files in the path's folder can be changed, so callers can test the result
    // directly as a condition.
    std::uint32_t FolderError(const std::wstring& path) const {
        const auto found = folders.find(FolderOf(path));
        if (found == folders.end()) {
            return kErrorPathNotFound;
        }
        return found->second ? 0 : kErrorAccessDenied;
    }
    bool IsOpen(const std::wstring& path) const {
        if (heldByOthers.contains(path)) {
            return true;
        }
        const auto found = files.find(path);
        return found != files.end() && (found->second.openedForReading > 0 || found->second.openedForWriting);
    }
};

// An 8-bit code page that holds U+0000 to U+00FF as single bytes and writes "?" for anything else.
class FakeAnsiCodePage : public AnsiCodePage {
  public:
    Bytes FromUtf16(std::wstring_view text) const override {
        // Starts with a "?" for each code unit and overwrites those that fit, so byte count equals
        // text length. A replaced character is not reported as a failure.
        Bytes result{true, 0, std::string(text.size(), '?')};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<std::uint32_t>(text[i]) <= 0xFF) {
                result.bytes[i] = static_cast<char>(text[i]);
            }
        }
        return result;
    }
    Text ToUtf16(std::string_view bytes) const override {
        Text result{true, 0, std::wstring(bytes.size(), L'\0')};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Goes through unsigned char because plain char may be signed: byte 0xE9 must become
            // U+00E9 and not a sign-extended value.
            result.text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
        }
        return result;
    }
};

}  // namespace brisal::test
