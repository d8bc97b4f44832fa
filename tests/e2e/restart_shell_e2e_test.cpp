// The restart opens what Explorer opens, also with Brisal's DLL search kept to the system folder: a
// shortcut starts its program with the shortcut's arguments, and a document starts the program
// registered for its kind with the document's path.

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

// The machine's classes: wine 8 does not read the user's (HKCU\Software\Classes).
constexpr const wchar_t* kDocumentClasses = L"Software\\Classes\\.brisaltest";
constexpr const wchar_t* kDocumentProgram = L"Software\\Classes\\Brisal.TestDocument";

class RestartShellE2e : public BrisalE2e {
  protected:
    void TearDown() override {
        BrisalE2e::TearDown();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDocumentClasses);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDocumentProgram);
    }

    // Starts Brisal with nothing to watch and `action` as its restart action, so that its first
    // cycle restarts; expects the restart to succeed and start a Torvek window with this caption.
    void ExpectRestartStartsTorvek(const std::wstring& action, const std::wstring& caption) {
        PlantSetting(L"RestartAction", action);
        PlantSetting(L"RestartWhenGone", L"1");
        StartBrisal();
        std::vector<std::wstring> entries;
        ASSERT_TRUE(WaitFor([&] {
            entries = EntriesOf(TextOfControl(LogView()));
            return entries.size() >= 4;
        }));
        const std::vector<std::wstring> expected{L"Torvek.exe is not running, starting it.", L"Running: " + action,
                                                 L"Restart succeeded"};
        ASSERT_EQ(std::vector<std::wstring>(entries.begin() + 1, entries.begin() + 4), expected);
        EXPECT_TRUE(WaitFor([&] { return FindWindowW(L"TorvekWindow", caption.c_str()) != nullptr; }));
    }
};

TEST_F(RestartShellE2e, AShortcutStartsItsProgramWithItsArguments) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::wstring shortcut = Folder() + L"Torvek.lnk";
    {
        IShellLinkW* link = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                               reinterpret_cast<void**>(&link))));
        link->SetPath(TorvekPath().c_str());
        link->SetArguments(L"\"--title=Started by its shortcut\"");
        link->SetWorkingDirectory(Folder().c_str());
        IPersistFile* file = nullptr;
        ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        const HRESULT saved = file->Save(shortcut.c_str(), TRUE);
        file->Release();
        link->Release();
        ASSERT_TRUE(SUCCEEDED(saved));
    }
    CoUninitialize();

    ExpectRestartStartsTorvek(shortcut, L"Started by its shortcut");
}

TEST_F(RestartShellE2e, ADocumentStartsTheProgramRegisteredForItsKind) {
    const std::wstring document = Folder() + L"watched.brisaltest";
    ASSERT_TRUE(WriteBytes(document, "a document\r\n"));
    const auto setDefault = [](const wchar_t* key, const std::wstring& value) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    };
    setDefault(kDocumentClasses, L"Brisal.TestDocument");
    setDefault((std::wstring(kDocumentProgram) + L"\\shell\\open\\command").c_str(),
               L"\"" + TorvekPath() + L"\" \"--title=%1\"");

    ExpectRestartStartsTorvek(document, document);
}

}  // namespace
}  // namespace brisal::test
