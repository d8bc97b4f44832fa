// brisal_log_writer: writes event log entries in a loop with Brisal's own EventLog, to be killed.
//
//   brisal_log_writer LOG-PATH RUN COUNT [GATE-PATH]
//
// Starts the log at LOG-PATH as the program does on Linux (UTF-8, LF line ends), then adds COUNT
// entries "run RUN entry 1" to "run RUN entry COUNT" and prints "ready" on standard output after
// the first of them, and "failed N" after the last, N being how many entries could not be written.
// Then it waits to be killed. With GATE-PATH, it writes the second entry only once that file
// exists, so that writers started together are sure to write at the same time. Exit code 1: bad
// arguments.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "ui/memo.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error.h"
#include "util/error_text.h"
#include "util/strings.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        return 1;
    }
    const std::wstring run = brisal::FromUtf8(argv[2]);
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    brisal::ui::Memo view;
    const brisal::FormatSettings format = brisal::FormatSettings::English();
    brisal::EventLog log(view, brisal::SystemLogFiles(), brisal::SystemAnsiCodePage(), brisal::SystemClock(), format,
                         brisal::SystemMessages());
    log.Start(brisal::FromUtf8(argv[1]), brisal::kSystemLineBreak);
    unsigned long failed = 0;
    for (unsigned long i = 1; i <= count; ++i) {
        try {
            log.AddToLog(L"run " + run + L" entry " + std::to_wstring(i));
        } catch (const brisal::Error&) {
            // The next entry writes this one too.
            ++failed;
        }
        if (i == 1) {
            std::puts("ready");
            std::fflush(stdout);
            while (argc > 4 && access(argv[4], F_OK) != 0) {
                usleep(1000);
            }
        }
    }
    std::printf("failed %lu\n", failed);
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
