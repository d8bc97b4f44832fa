/*
 * Checks what is embedded in Brisal.exe without running the program. Most of the tests map the exe
 * as a data file and look up its manifest, icon or message table there. One instead has Windows
 * build an activation context from the manifest and sees which comctl32.dll then loads.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "log/system_event_log.h"
#include "support/test_support_win.h"

namespace brisal {
namespace {

std::wstring BrisalExePath() {
    return test::ExeFolder() + L"Brisal.exe";
}

// Returns an empty string when the exe cannot be mapped or has no manifest with id 1. The text is
// copied with its explicit size, since resource data need not end in a NUL, and before
// FreeLibrary, which unmaps it.
std::string ManifestOf(const std::wstring& exe) {
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        return {};
    }
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        if (HGLOBAL loaded = LoadResource(module, found)) {
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
        }
    }
    FreeLibrary(module);
    return text;
}

TEST(ResourcesWin, ManifestAsksForNoElevationCommonControls6AndDpiAwareness) {
    const std::string manifest = ManifestOf(BrisalExePath());
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

TEST(ResourcesWin, ManifestLoadsCommonControls6FromTheSideBySideStore) {
    const std::wstring exe = BrisalExePath();
    ACTCTXW context{};
    context.cbSize = sizeof(context);
    // With this flag lpSource is taken as a file holding resources, and manifest 1 is read out of
    // it.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = exe.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << GetLastError();
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(activation, &cookie));
    // The bare name resolves to the side-by-side copy only while the context is active on this
    // thread, so the load must come before DeactivateActCtx.
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(comctl, path, MAX_PATH);
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(activation);
    std::wstring lower(path);
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(towlower(c));
    }
    EXPECT_NE(lower.find(L"winsxs"), std::wstring::npos) << "comctl32 loaded from " << testing::PrintToString(lower);
}

TEST(ResourcesWin, CarriesItsIcon) {
    HMODULE module =
        LoadLibraryExW(BrisalExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    FreeLibrary(module);
}

// Event Viewer shows an event through the message of its id in the source's message table: each
// of Brisal's ids has one, and it gives the event's one string as it is, with nothing added.
TEST(ResourcesWin, MessageTableShowsEachEventsStringAsItIs) {
    HMODULE module =
        LoadLibraryExW(BrisalExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // The percent sign and the backslashes would show whether the inserted string is itself
    // treated as a format.
    const std::wstring entry = L"42 has stopped responding, terminating process. 100% \\\\server\\share";
    for (const std::uint32_t id : {kEventIdStart, kEventIdStop, kEventIdTermination, kEventIdRestartTimer,
                                   kEventIdRestartOutcome, kEventIdFailure, kEventIdOther}) {
        SCOPED_TRACE(id);
        // With FORMAT_MESSAGE_ARGUMENT_ARRAY the system reads this as an array of pointer-sized
        // values, so the va_list cast below only satisfies the signature.
        DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(entry.c_str())};
        wchar_t text[256] = {};
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
                                            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 256,
                                            reinterpret_cast<va_list*>(inserts));
        ASSERT_NE(length, 0u) << GetLastError();
        // Compares the whole returned length, so a message definition that ended with its own line
        // break would fail here.
        EXPECT_EQ(std::wstring(text, length), entry);
    }
    FreeLibrary(module);
}

}  // namespace
}  // namespace brisal
