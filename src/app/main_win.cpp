// Program entry of Brisal.exe.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/main_window_win.h"
#include "app/single_instance.h"
#include "launch/shell.h"
#include "log/code_page.h"
#include "log/log_files.h"
#include "log/system_event_log.h"
#include "probe/process_system.h"
#include "record/hang_record.h"
#include "settings/registry.h"
#include "settings/registry_variables.h"
#include "ui/application.h"
#include "ui/font.h"
#include "ui/form_win.h"
#include "ui/message_box.h"
#include "ui/timer_win.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"
#include "util/filename.h"
#include "util/strings.h"
#include "util/system_dll_win.h"
#include "util/timing.h"
#include "util/version.h"

#ifndef BRISAL_TIME_DIVISOR
#define BRISAL_TIME_DIVISOR 1
#endif

namespace brisal {
namespace {

// A hang record's limit: a test build under wine allows for its slow dbghelp.
#ifdef BRISAL_HANG_RECORD_LIMIT_MS
constexpr std::chrono::milliseconds kRecordLimit{BRISAL_HANG_RECORD_LIMIT_MS};
#else
constexpr std::chrono::milliseconds kRecordLimit = kHangRecordLimit;
#endif

// What runs while the message loop does, made in this order and destroyed the other way round.
struct Program {
    Program(ui::Application& app, const RegistryContext& settings, const std::wstring& exePath, HINSTANCE instance)
        : timers(app),
          version(ReadVersionInfo()),
          eventLog(SystemEventLogs(), EventSourceName(exePath)),
          services{app,
                   timers,
                   ui::SystemFonts(),
                   ui::SystemMessageBoxes(),
                   settings,
                   SystemProcesses(),
                   SystemShell(),
                   SystemLogFiles(),
                   SystemAnsiCodePage(),
                   SystemClock(),
                   UserLocaleInfo(),
                   SystemMessages(),
                   *version,
                   SystemLogFileName(exePath),
                   std::wstring(kSystemLineBreak),
                   Timing::DividedBy(BRISAL_TIME_DIVISOR),
                   &SystemHangRecords(),
                   kRecordLimit},
          window(services, instance, &eventLog) {}

    ui::WindowTimerHost timers;
    std::unique_ptr<VersionInfo> version;
    EventLogObserver eventLog;  // outlives the window, whose log it observes
    FormServices services;
    MainWindow window;
};

}  // namespace
}  // namespace brisal

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    using namespace brisal;
    // First of all: no later load may take a DLL from this program's folder.
    SearchSystemFolderOnly();
    const std::wstring exePath = ExecutablePath();
    // Before anything else: a second start of this file touches neither the log nor the settings.
    const std::wstring instanceName = InstanceName(exePath, FileNameUpperCase);
    InstanceClaim claim(instanceName);
    if (claim.HeldElsewhere()) {
        BringMarkedWindowForward(instanceName);
        return 0;
    }

    // Where the settings live is fixed before any of them is loaded.
    RegistryContext settings(SystemRegistry(), exePath);
    ApplyVendorRule(settings);

    // The shell may hand a launch to COM components; the themed controls need comctl32 loaded.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    ui::Application app(ui::SystemMessageBoxes(), ui::DefaultApplicationTitle(exePath, UserLowerCase));
    int exitCode = 1;
    {
        // A failure to build the window ends the program after its error box. The message loop runs
        // outside: each window procedure shows the failures of the events it delivers.
        std::unique_ptr<Program> program;
        app.Dispatch([&] { program = std::make_unique<Program>(app, settings, exePath, instance); });
        if (program) {
            program->window.Show(showCommand);
            claim.MarkWindow(reinterpret_cast<std::uintptr_t>(program->window.Handle()));
            exitCode = ui::RunMessageLoop(program->window.Handle());
            claim.MarkWindow(0);
        }
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return exitCode;
}
