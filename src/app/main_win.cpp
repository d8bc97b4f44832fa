// Program entry of Brisal.exe.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "app/main_window_win.h"
#include "log/code_page.h"
#include "log/log_files.h"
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
#include "util/timing.h"
#include "util/version.h"
#include "watch/process_system.h"
#include "watch/shell.h"

#ifndef BRISAL_TIME_DIVISOR
#define BRISAL_TIME_DIVISOR 1
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    using namespace brisal;
    const std::wstring exePath = ExecutablePath();
    // Where the settings live is fixed before any of them is loaded.
    RegistryContext settings(SystemRegistry(), exePath);
    ApplyVendorRule(settings);

    // The shell may hand a launch to COM components; the themed controls need comctl32 loaded.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    ui::Application app(ui::SystemMessageBoxes(), ui::DefaultApplicationTitle(exePath));
    int exitCode = 0;
    app.Dispatch([&] {
        ui::WindowTimerHost timers(app);
        const auto version = ReadVersionInfo();
        FormServices services{app,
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
                              Timing::DividedBy(BRISAL_TIME_DIVISOR)};
        MainWindow window(services, instance);
        window.Show(showCommand);
        exitCode = ui::RunMessageLoop(window.Handle());
    });
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return exitCode;
}
