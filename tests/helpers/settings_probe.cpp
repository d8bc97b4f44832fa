// SettingsProbe.exe: the two settings edits of Brisal's main window on the real registry.
//
// It applies the vendor rule to its own file name, builds both edits and loads them, prints the
// texts they show, then sets the texts given as arguments and destroys the edits, which stores
// their texts. Copied as MIRETTA.EXE it works under HKEY_LOCAL_MACHINE.
//   --process-name=TEXT     text to put into the process-name edit after loading
//   --restart-action=TEXT   text to put into the restart-action edit after loading
// Output, UTF-8, one line each: "ProcessName=<text>" and "RestartAction=<text>".

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

#include "settings/registry_variables.h"
#include "settings/vel_labeled_edit.h"
#include "util/filename.h"

namespace {

void Print(const std::wstring& line) {
    const std::wstring text = line + L"\n";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain() {
    brisal::RegistryContext context(brisal::SystemRegistry(), brisal::ExecutablePath());
    brisal::ApplyVendorRule(context);

    brisal::TvelLabeledEdit processName(context, L"LabeledEditProcessName", L"Torvek.exe", L"Process name to monitor",
                                        L"ProcessName");
    brisal::TvelLabeledEdit restartAction(context, L"LabeledEditRestartAction",
                                          L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd",
                                          L"File name of program or script to run for restart", L"RestartAction");
    processName.Loaded();
    restartAction.Loaded();
    Print(L"ProcessName=" + processName.Text());
    Print(L"RestartAction=" + restartAction.Text());

    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; args && i < count; ++i) {
        const std::wstring arg = args[i];
        if (arg.rfind(L"--process-name=", 0) == 0) {
            processName.SetText(arg.substr(std::wcslen(L"--process-name=")));
        } else if (arg.rfind(L"--restart-action=", 0) == 0) {
            restartAction.SetText(arg.substr(std::wcslen(L"--restart-action=")));
        }
    }
    LocalFree(args);
    return 0;
}
