#pragma once

#include <string>

#include "fakes/fake_log_files.h"
#include "fakes/fake_messages.h"
#include "fakes/virtual_time.h"
#include "log/event_log.h"
#include "ui/memo.h"
#include "util/datetime_format.h"

namespace brisal::test {

// What an event log needs, all of it fake: virtual time starting at 2024-07-05 14:03:09 UTC, the
// system's message texts, an English locale, an 8-bit code page and the folder of Brisal.exe,
// where the log file's lines end with CR LF.
struct LogEnvironment {
    static constexpr const wchar_t* kLogPath = L"C:\\Brisal\\Brisal.log";

    VirtualTime time;
    FakeMessageTable messages;
    FakeLogFileSystem files{L"C:\\Brisal"};
    FakeAnsiCodePage codePage;
    FormatSettings format = FormatSettings::English();

    std::string LogBytes() const { return files.Bytes(kLogPath); }
    // The time stamp an entry made now begins with.
    std::wstring Stamp() const { return FormatDateTime(kLogEntryPattern, NowUTC(time), format); }
};

// An event log over LogEnvironment, its view showing its design-time text until Start.
struct LogFixture : LogEnvironment {
    ui::Memo view{L"MemoLog"};
    EventLog log{view, files, codePage, time, format, messages};
};

}  // namespace brisal::test
