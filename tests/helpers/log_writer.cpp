// LogWriter.exe: writes event log entries in a loop with Brisal's own EventLog, to be killed.
//
//   LogWriter.exe EXE-PATH RUN READY-EVENT COUNT
//
// Starts the log of a program at EXE-PATH (so it writes EXE-PATH with the extension ".log"),
// then adds COUNT entries "run RUN entry 1" to "run RUN entry COUNT" and sets the named event
// READY-EVENT after the first of them. Then it waits to be killed. Exit code 1: bad arguments.

#include <windows.h>

#include <cwchar>
#include <string>

#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "ui/memo.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error.h"
#include "util/error_text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        return 1;
    }
    const std::wstring run = argv[2];
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    const unsigned long count = std::wcstoul(argv[4], nullptr, 10);
    if (!ready) {
        return 1;
    }
    brisal::ui::Memo view;
    const brisal::FormatSettings format = brisal::FormatSettings::English();
    brisal::EventLog log(view, brisal::SystemLogFiles(), brisal::SystemAnsiCodePage(), brisal::SystemClock(), format,
                         brisal::SystemMessages());
    log.Start(brisal::SystemLogFileName(argv[1]), brisal::kSystemLineBreak);
    for (unsigned long i = 1; i <= count; ++i) {
        try {
            log.AddToLog(L"run " + run + L" entry " + std::to_wstring(i));
        } catch (const brisal::Error&) {
            // The next entry writes this one too.
        }
        if (i == 1) {
            SetEvent(ready);
        }
    }
    for (;;) {
        Sleep(INFINITE);
    }
}
