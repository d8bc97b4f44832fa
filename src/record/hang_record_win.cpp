#include "record/hang_record.h"
#include "record/hang_record_access_win.h"

#include <windows.h>

#include <aclapi.h>
#include <dbghelp.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/handles_win.h"
#include "util/scope_guard.h"
#include "util/system_dll_win.h"

namespace brisal {
namespace {

using WriteDumpFn = decltype(&::MiniDumpWriteDump);

// Every thread's stack and what it points to, the modules with their versions, the handles and
// the unloaded modules: enough to see where each thread waits, far from the process's whole memory.
constexpr auto kDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory |
                               MiniDumpWithHandleData | MiniDumpWithUnloadedModules);

// The rights a dump reads the process with, beyond the termination's.
constexpr DWORD kDumpAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE;

// dbghelp.dll from the system folder only, loaded at the first record: a copy beside the program
// must never be the one that runs, and a program that writes no records never loads it.
WriteDumpFn WriteDumpFunction() {
    static const WriteDumpFn function = LookupFunction<WriteDumpFn>(LoadSystemDll(L"dbghelp.dll"), "MiniDumpWriteDump");
    return function;
}

// What the worker and the waiting thread share; the worker may outlive the wait.
struct Job {
    UniqueHandle process;
    UniqueFileHandle file;
    DWORD processId = 0;
    DWORD error = 0;
};

// dbghelp serves one caller at a time.
std::mutex g_dbghelp;

DWORD WINAPI RunJob(void* parameter) {
    const std::unique_ptr<std::shared_ptr<Job>> owned(static_cast<std::shared_ptr<Job>*>(parameter));
    Job& job = **owned;
    const std::lock_guard lock(g_dbghelp);
    if (!WriteDumpFunction()(job.process.get(), job.processId, job.file.get(), kDumpType, nullptr, nullptr, nullptr)) {
        // Reported as an HRESULT; the Win32 code is its low word when it carries one.
        const DWORD error = GetLastError();
        job.error = HRESULT_FACILITY(error) == FACILITY_WIN32 ? HRESULT_CODE(error) : error;
        if (job.error == 0) {
            job.error = ERROR_GEN_FAILURE;
        }
    } else if (!FlushFileBuffers(job.file.get())) {
        job.error = GetLastError();
    }
    job.file.reset();
    return 0;
}

// A SID this process's token names: its user (TokenUser) or the owner its new objects get
// (TokenOwner); null when the token does not tell. The SID lies in the buffer, so it is looked up
// in whichever copy is asked.
class TokenSid {
  public:
    explicit TokenSid(TOKEN_INFORMATION_CLASS which) : which_(which) {
        HANDLE opened = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
            const UniqueHandle token(opened);
            DWORD size = 0;
            read_ = GetTokenInformation(token.get(), which, buffer_, sizeof buffer_, &size) != FALSE;
        }
    }

    PSID Sid() const {
        if (!read_) {
            return nullptr;
        }
        return which_ == TokenOwner ? reinterpret_cast<const TOKEN_OWNER*>(buffer_)->Owner
                                    : reinterpret_cast<const TOKEN_USER*>(buffer_)->User.Sid;
    }

  private:
    TOKEN_INFORMATION_CLASS which_;
    bool read_ = false;
    alignas(TOKEN_USER) BYTE buffer_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
};

}  // namespace

// A protected access list (nothing inherited from the folder) for this user, the system and the
// administrators: a minidump holds the program's memory, its secrets with it. Folders pass it on
// to what is made in them. Empty when the user cannot be told.
std::wstring HangRecordAccessText(bool folder) {
    const TokenSid user(TokenUser);
    wchar_t* sid = nullptr;
    if (user.Sid() == nullptr || !ConvertSidToStringSidW(user.Sid(), &sid)) {
        return {};
    }
    const std::wstring text(sid);
    LocalFree(sid);
    const std::wstring flags = folder ? L"OICI" : L"";
    return L"D:P(A;" + flags + L";FA;;;" + text + L")(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;BA)";
}

namespace {

// The security attributes made of HangRecordAccessText, kept for the program's life; null (the
// default access) only when they cannot be made.
SECURITY_ATTRIBUTES* OwnAccess(bool folder) {
    struct Made {
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
        explicit Made(bool folder) {
            const std::wstring text = HangRecordAccessText(folder);
            if (!text.empty()) {
                ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                     &attributes.lpSecurityDescriptor, nullptr);
            }
        }
    };
    static Made file(false);
    static Made directory(true);
    Made& made = folder ? directory : file;
    return made.attributes.lpSecurityDescriptor != nullptr ? &made.attributes : nullptr;
}

// Whether the owner is this user, or the owner this user's new objects get (the administrators
// when elevated).
bool OwnedByThisUser(PSID owner) {
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        const TokenSid own(which);
        if (own.Sid() != nullptr && EqualSid(owner, own.Sid())) {
            return true;
        }
    }
    return false;
}

// The records folder itself, never what a junction or link there points to, held so that it cannot
// be renamed, deleted or replaced while the records in it are written or removed. Refused (with the
// error in `error`) when it is a reparse point, not a folder, or another user's.
UniqueFileHandle OpenOwnFolder(const std::wstring& path, DWORD& error) {
    UniqueFileHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder || !GetFileInformationByHandle(folder.get(), &info)) {
        error = GetLastError();
        return {};
    }
    // The path's own attributes too: wine's handle shows a Unix link's target. Held without delete
    // sharing, the folder cannot be renamed or replaced between the two.
    const DWORD named = GetFileAttributesW(path.c_str());
    if (((info.dwFileAttributes | (named == INVALID_FILE_ATTRIBUTES ? 0 : named)) & FILE_ATTRIBUTE_REPARSE_POINT) !=
        0) {
        error = ERROR_CANT_RESOLVE_FILENAME;
        return {};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_DIRECTORY;
        return {};
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    error = GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor);
    if (error != ERROR_SUCCESS) {
        return {};
    }
    const bool own = owner != nullptr && OwnedByThisUser(owner);
    LocalFree(descriptor);
    if (!own) {
        error = ERROR_ACCESS_DENIED;
        return {};
    }
    return folder;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::optional<CreatedFile> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return std::nullopt;
    }
    return CreatedFile{info.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A process opened by number that started after its first unanswered probe is not the one that
// hung: the number passed on after that one ended.
bool StartedBefore(HANDLE process, const SystemTime& utc) {
    FILETIME created{};
    FILETIME unused{};
    SYSTEMTIME since{static_cast<WORD>(utc.year),   static_cast<WORD>(utc.month),       0,
                     static_cast<WORD>(utc.day),    static_cast<WORD>(utc.hour),        static_cast<WORD>(utc.minute),
                     static_cast<WORD>(utc.second), static_cast<WORD>(utc.milliseconds)};
    FILETIME sinceFile{};
    if (!GetProcessTimes(process, &created, &unused, &unused, &unused) || !SystemTimeToFileTime(&since, &sinceFile)) {
        return false;
    }
    return CompareFileTime(&created, &sinceFile) <= 0;
}

class WinHangRecords final : public HangRecordSystem {
  public:
    std::wstring_view Extension() const override { return L".dmp"; }

    std::uint32_t MakeFolder(const std::wstring& path) override {
        if (!CreateDirectoryW(path.c_str(), OwnAccess(true)) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return GetLastError();
        }
        DWORD error = 0;
        return OpenOwnFolder(path, error) ? 0 : error;
    }

    std::vector<std::wstring> FileNames(const std::wstring& folder) override {
        std::vector<std::wstring> names;
        DWORD error = 0;
        const UniqueFileHandle held = OpenOwnFolder(folder, error);
        if (!held) {
            return names;
        }
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return names;
        }
        const ScopeGuard close([search] { FindClose(search); });
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.emplace_back(found.cFileName);
            }
        } while (FindNextFileW(search, &found));
        return names;
    }

    // A link among the records is deleted itself, never what it points to.
    std::uint32_t Delete(const std::wstring& path) override {
        DWORD error = 0;
        const UniqueFileHandle held = OpenOwnFolder(FolderOf(path), error);
        if (!held) {
            return error;
        }
        return DeleteFileW(path.c_str()) ? 0 : GetLastError();
    }

    // Through a handle to whatever the path names now, deleted only when that is the created file.
    std::uint32_t DeleteCreated(const std::wstring& path, const CreatedFile& file) override {
        const UniqueFileHandle opened(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!opened) {
            return GetLastError();
        }
        if (IdentityOf(opened.get()) != file) {
            return ERROR_FILE_NOT_FOUND;
        }
        FILE_DISPOSITION_INFO deleted{TRUE};
        return SetFileInformationByHandle(opened.get(), FileDispositionInfo, &deleted, sizeof deleted) ? 0
                                                                                                       : GetLastError();
    }

    // The handle held for the termination has only its rights, so the dump opens one of its own.
    // While that handle is held the number cannot pass to another process, so this is the same one;
    // without it, the process must have started before its first unanswered probe.
    // The dump runs on a thread of its own, so that a dump past the limit can be left behind: it
    // ends once the termination takes its process away, and its file, opened so that it can be
    // deleted meanwhile, goes with its last handle.
    HangRecordOutcome Write(const HangTarget& target,
                            const std::wstring& path,
                            std::chrono::milliseconds limit,
                            const std::function<bool()>& ending) override {
        const WriteDumpFn writeDump = WriteDumpFunction();
        // Looked up once: the thread's last error no longer tells why it is missing.
        if (writeDump == nullptr) {
            return {HangRecordOutcome::Result::Failed, ERROR_PROC_NOT_FOUND, std::nullopt};
        }
        auto job = std::make_shared<Job>();
        job->processId = target.processId;
        job->process.reset(OpenProcess(kDumpAccess, FALSE, target.processId));
        if (!job->process) {
            return {HangRecordOutcome::Result::Failed, GetLastError(), std::nullopt};
        }
        if (target.process == 0 &&
            (!target.unansweredSince || !StartedBefore(job->process.get(), *target.unansweredSince))) {
            return {HangRecordOutcome::Result::Failed, ERROR_NOT_FOUND, std::nullopt};
        }
        DWORD error = 0;
        const UniqueFileHandle folder = OpenOwnFolder(FolderOf(path), error);
        if (!folder) {
            return {HangRecordOutcome::Result::Failed, error, std::nullopt};
        }
        // CREATE_NEW refuses whatever is there, a link included.
        job->file.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    OwnAccess(false), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!job->file) {
            return {HangRecordOutcome::Result::Failed, GetLastError(), std::nullopt};
        }
        const std::optional<CreatedFile> created = IdentityOf(job->file.get());
        if (!created) {
            // Not told which file it is, it cannot be removed safely later: removed now, through its handle.
            error = GetLastError();
            FILE_DISPOSITION_INFO deleted{TRUE};
            SetFileInformationByHandle(job->file.get(), FileDispositionInfo, &deleted, sizeof deleted);
            return {HangRecordOutcome::Result::Failed, error, std::nullopt};
        }
        auto* parameter = new std::shared_ptr<Job>(job);
        const UniqueHandle thread(CreateThread(nullptr, 0, RunJob, parameter, 0, nullptr));
        if (!thread) {
            error = GetLastError();
            delete parameter;
            return {HangRecordOutcome::Result::Failed, error, created};
        }
        HangRecordOutcome waited = AwaitDump(thread.get(), limit, ending);
        waited.created = created;
        if (waited.result == HangRecordOutcome::Result::Written && job->error != 0) {
            waited = {HangRecordOutcome::Result::Failed, job->error, created};
        }
        return waited;
    }

  private:
    // Waits as a probe does: the messages other programs send meanwhile (a log-off query, a close)
    // are run, so the close question is asked at once and its Yes ends the wait.
    static HangRecordOutcome AwaitDump(HANDLE thread,
                                       std::chrono::milliseconds limit,
                                       const std::function<bool()>& ending) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const DWORD waited =
                MsgWaitForMultipleObjectsEx(1, &thread, static_cast<DWORD>(std::max<long long>(left.count(), 0)),
                                            QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
            if (waited == WAIT_OBJECT_0) {
                return {};
            }
            if (waited == WAIT_TIMEOUT) {
                return {HangRecordOutcome::Result::TimedOut, ERROR_TIMEOUT, std::nullopt};
            }
            if (waited != WAIT_OBJECT_0 + 1) {
                return {HangRecordOutcome::Result::Failed, GetLastError(), std::nullopt};
            }
            // Only the sent messages run here; posted ones wait for the message loop.
            MSG message{};
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            if (ending()) {
                return {HangRecordOutcome::Result::Abandoned, 0, std::nullopt};
            }
        }
    }
};

}  // namespace

HangRecordSystem& SystemHangRecords() {
    static WinHangRecords records;
    return records;
}

}  // namespace brisal
