#include "log/log_location_win.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "log/log_files.h"
#include "util/filename.h"
#include "util/handles_win.h"

namespace brisal {
namespace {

// Where the package records the folder it installed Brisal.exe in, and only an administrator can
// change it.
constexpr wchar_t kInstallerKey[] = L"Software\\Ostrand\\Brisal\\Installer";
constexpr wchar_t kInstallFolderValue[] = L"InstallFolder";

std::wstring_view WithoutFinalBackslash(std::wstring_view folder) {
    if (folder.ends_with(L'\\')) {
        folder.remove_suffix(1);
    }
    return folder;
}

// The package's install folder, empty when there is none or it cannot be read. The x64 package
// writes the 64-bit view, which a 32-bit build would not see without asking for it.
std::wstring InstalledFolder() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) !=
        ERROR_SUCCESS) {
        return {};
    }
    const UniqueRegKey key(opened);
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
        const LSTATUS status =
            RegGetValueW(key.get(), nullptr, kInstallFolderValue, RRF_RT_REG_SZ, nullptr, folder.data(), &size);
        if (status == ERROR_MORE_DATA) {
            folder.resize(size / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return {};
        }
        // The size counts the terminating null, which RegGetValueW guarantees.
        folder.resize(size / sizeof(wchar_t) > 0 ? size / sizeof(wchar_t) - 1 : 0);
        return folder;
    }
}

// The user's local application data folder, empty when the system cannot tell.
std::wstring LocalAppDataFolder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path);
    std::wstring folder = SUCCEEDED(result) && path ? path : L"";
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

bool IsInstalledCopy(std::wstring_view exePath, std::wstring_view installFolder) {
    const std::wstring_view installed = WithoutFinalBackslash(installFolder);
    const std::wstring_view own =
        WithoutFinalBackslash(exePath.substr(0, exePath.size() - ExtractFileName(exePath).size()));
    // Ordinal: file names compare letter by letter, whatever the user's language.
    return !installed.empty() && installed.size() == own.size() &&
           CompareStringOrdinal(installed.data(), static_cast<int>(installed.size()), own.data(),
                                static_cast<int>(own.size()), TRUE) == CSTR_EQUAL;
}

// The copy from the archive logs beside itself, in a folder its user chose. The installed copy's
// folder is the administrators', so it logs in its user's own folder: a folder that every user can
// write would let one plant programs where another's restart runs, or hold another's log. Folders
// that cannot be made are reported by the log's first entry, which cannot create the file; without
// a folder of the user's the log stays beside the executable, where a standard user's first entry
// fails the same way.
std::wstring SystemLogFileName(std::wstring_view exePath) {
    if (!IsInstalledCopy(exePath, InstalledFolder())) {
        return ChangeFileExt(exePath, L".log");
    }
    const std::wstring localAppData = LocalAppDataFolder();
    if (localAppData.empty()) {
        return ChangeFileExt(exePath, L".log");
    }
    const std::wstring name = RemoveFileExt(ExtractFileName(exePath));
    const std::wstring vendor = localAppData + L"\\Ostrand";
    const std::wstring folder = vendor + L"\\" + name;
    CreateDirectoryW(vendor.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + name + L".log";
}

}  // namespace brisal
