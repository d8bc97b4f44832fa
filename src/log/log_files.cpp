#include "log/log_files.h"

#include <algorithm>

#include "util/scope_guard.h"

namespace brisal {
namespace {

// Larger texts go in several writes; a DWORD byte count could not take them in one.
constexpr std::uint32_t kMaxWrite = 1u << 30;

Replaced Failed(Replaced::Step step, std::uint32_t error) {
    return {step, error, false};
}

}  // namespace

Replaced ReplaceFileWhole(LogFileSystem& files, const std::wstring& path, std::string_view bytes) {
    std::wstring temp;
    OpenedFile created = files.CreateTemporary(path, temp);
    if (!created.file) {
        return Failed(Replaced::Step::Create, created.error);
    }
    ScopeGuard removeTemp([&] {
        created.file.reset();
        files.Delete(temp);
    });
    for (std::size_t done = 0; done < bytes.size();) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, kMaxWrite));
        const FileCall written = created.file->Write(bytes.data() + done, chunk);
        if (!written.ok && files.WriteFailuresTellWhy()) {
            return Failed(Replaced::Step::Write, written.error);
        }
        if (!written.ok || written.count != chunk) {
            return {Replaced::Step::Write, written.error, true};
        }
        done += chunk;
    }
    if (const FileCall flushed = created.file->Flush(); !flushed.ok) {
        return Failed(Replaced::Step::Flush, flushed.error);
    }
    // Closed first: a file still open without delete sharing cannot be renamed.
    created.file.reset();
    if (const FileCall moved = files.Move(temp, path, true); !moved.ok) {
        return Failed(Replaced::Step::Move, moved.error);
    }
    removeTemp.Dismiss();
    return {};
}

}  // namespace brisal
