#include "record/hang_record.h"

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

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

class WinHangRecords final : public HangRecordSystem {
  public:
    std::wstring_view Extension() const override { return L".dmp"; }

    std::uint32_t MakeFolder(const std::wstring& path) override {
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            return 0;
        }
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return 0;
        }
        return error;
    }

    std::vector<std::wstring> FileNames(const std::wstring& folder) override {
        std::vector<std::wstring> names;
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

    std::uint32_t Delete(const std::wstring& path) override { return DeleteFileW(path.c_str()) ? 0 : GetLastError(); }

    // The handle held for the termination has only its rights, so the dump opens one of its own.
    // While that handle is held the number cannot pass to another process, so this is the same one.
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
            return {HangRecordOutcome::Result::Failed, ERROR_PROC_NOT_FOUND};
        }
        auto job = std::make_shared<Job>();
        job->processId = target.processId;
        job->process.reset(OpenProcess(kDumpAccess, FALSE, target.processId));
        if (!job->process) {
            return {HangRecordOutcome::Result::Failed, GetLastError()};
        }
        job->file.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!job->file) {
            return {HangRecordOutcome::Result::Failed, GetLastError()};
        }
        auto* parameter = new std::shared_ptr<Job>(job);
        const UniqueHandle thread(CreateThread(nullptr, 0, RunJob, parameter, 0, nullptr));
        if (!thread) {
            const DWORD error = GetLastError();
            delete parameter;
            return {HangRecordOutcome::Result::Failed, error};
        }
        if (const HangRecordOutcome waited = AwaitDump(thread.get(), limit, ending);
            waited.result != HangRecordOutcome::Result::Written) {
            return waited;
        }
        return job->error == 0 ? HangRecordOutcome{} : HangRecordOutcome{HangRecordOutcome::Result::Failed, job->error};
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
                return {HangRecordOutcome::Result::TimedOut, ERROR_TIMEOUT};
            }
            if (waited != WAIT_OBJECT_0 + 1) {
                return {HangRecordOutcome::Result::Failed, GetLastError()};
            }
            // Only the sent messages run here; posted ones wait for the message loop.
            MSG message{};
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            if (ending()) {
                return {HangRecordOutcome::Result::Abandoned, 0};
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
