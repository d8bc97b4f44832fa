#include "log/event_log.h"

#include <algorithm>
#include <cstring>

#include "util/error.h"
#include "util/scope_guard.h"

namespace brisal {
namespace {

std::wstring UnreadableLogFileName(std::wstring_view logFileName, DateTime now) {
    std::wstring name(logFileName);
    name += L'.';
    name += FormatDateTime(L"yyyymmdd\"-\"hhnnss", now, FormatSettings::English());
    name += L".unreadable";
    return name;
}

// The encoded view with each of its CR LF line breaks as `lineBreak` (itself encoded, at most two
// bytes), in place and in one pass. Done on the bytes, not the text: CR and LF are single bytes
// that never stand inside another character in UTF-8 or the ANSI code pages.
void ReplaceCrLf(std::string& bytes, std::string_view lineBreak) {
    std::size_t to = 0;
    std::size_t from = 0;
    for (std::size_t found = bytes.find("\r\n"); found != std::string::npos; found = bytes.find("\r\n", from)) {
        if (to != from) {
            std::memmove(bytes.data() + to, bytes.data() + from, found - from);
        }
        to += found - from;
        std::memcpy(bytes.data() + to, lineBreak.data(), lineBreak.size());
        to += lineBreak.size();
        from = found + 2;
    }
    std::memmove(bytes.data() + to, bytes.data() + from, bytes.size() - from);
    bytes.resize(to + bytes.size() - from);
}

}  // namespace

EventLog::EventLog(ui::Memo& view,
                   LogFileSystem& files,
                   const AnsiCodePage& codePage,
                   const Clock& clock,
                   const FormatSettings& format,
                   const MessageTable& messages)
    : view_(view), files_(files), codePage_(codePage), clock_(clock), format_(format), messages_(messages) {}

// Nothing that goes wrong while loading is reported. A file that exists but cannot be loaded is
// remembered, so that the first write keeps it under another name instead of overwriting history.
void EventLog::Start(std::wstring_view logFileName, std::wstring_view fileLineBreak) {
    logFileName_ = logFileName;
    fileLineBreak_ = fileLineBreak;
    fileLineBreakBytes_ = codePage_.FromUtf16(fileLineBreak).bytes;
    keepUnreadable_ = false;
    heldAtStart_ = false;
    view_.Clear();
    try {
        std::wstring text;
        std::uint32_t error = 0;
        switch (LoadFile(text, error)) {
            case Loaded::Text:
                view_.SetText(text);
                break;
            case Loaded::NoFile:
                break;
            case Loaded::Held:
                heldAtStart_ = true;
                break;
            case Loaded::Unreadable:
                keepUnreadable_ = true;
                break;
        }
    } catch (...) {
        keepUnreadable_ = true;
        try {
            view_.Clear();
        } catch (...) {
        }
    }
}

EventLog::Loaded EventLog::LoadFile(std::wstring& text, std::uint32_t& error) {
    OpenedFile opened = files_.OpenForReading(logFileName_);
    if (!opened.file) {
        error = opened.error;
        if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
            return Loaded::NoFile;
        }
        // Held by a log viewer, a backup or a scanner: nothing wrong with the file itself.
        if (error == kErrorSharingViolation || error == kErrorLockViolation) {
            return Loaded::Held;
        }
        return Loaded::Unreadable;
    }
    const FileCall size = opened.file->Size();
    if (!size.ok || size.count > kLogFileLoadLimit) {
        return Loaded::Unreadable;
    }
    std::string bytes(static_cast<std::size_t>(size.count), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const FileCall read = opened.file->Read(bytes.data() + got, static_cast<std::uint32_t>(bytes.size() - got));
        if (!read.ok) {
            return Loaded::Unreadable;
        }
        if (read.count == 0) {
            break;
        }
        got += std::min(static_cast<std::size_t>(read.count), bytes.size() - got);
    }
    bytes.resize(got);
    opened.file.reset();
    std::optional<std::wstring> decoded = DecodeLogText(bytes, codePage_);
    if (!decoded) {
        return Loaded::Unreadable;
    }
    text = std::move(*decoded);
    return Loaded::Text;
}

// The history of a file that was held at start goes before the entries made since; while the file
// is still held, the entry fails as it would for any held file, and nothing overwrites it.
void EventLog::LoadHeldFile() {
    std::wstring text;
    std::uint32_t error = 0;
    Loaded loaded = Loaded::Unreadable;
    try {
        loaded = LoadFile(text, error);
    } catch (...) {
    }
    switch (loaded) {
        case Loaded::Held:
            ThrowCannotCreate(error);
        case Loaded::Text: {
            std::wstring joined = ui::NormalizeLineBreaks(text);
            if (!joined.empty() && !joined.ends_with(L"\r\n")) {
                joined += L"\r\n";
            }
            view_.SetText(joined + view_.Text());
            break;
        }
        case Loaded::NoFile:
            break;
        case Loaded::Unreadable:
            keepUnreadable_ = true;
            break;
    }
    heldAtStart_ = false;
}

void EventLog::AddToLog(std::wstring_view message, LogContext context) {
    const DateTime now = NowUTC(clock_);
    std::wstring line = FormatDateTime(kLogEntryPattern, now, format_);
    line += message;
    view_.BeginUpdate();
    {
        ScopeGuard endUpdate([this] { view_.EndUpdate(); });
        if (view_.LineCount() > kLogLineLimit - 1) {
            view_.Remove(0, view_.LineStart(kLogLinesDropped));
        }
        view_.AppendLine(line);
    }
    if (observer_) {
        observer_->EntryAdded(message, context);
    }
    if (heldAtStart_) {
        LoadHeldFile();
    }
    WriteLogFile(view_.Text(), now);
    view_.SetCaret(view_.LastLineStart());
}

// The file that could not be loaded is renamed, never replaced: if that fails, nothing is written,
// and the next entry tries again. A file that has gone meanwhile leaves nothing to keep.
void EventLog::MoveUnreadableAside(DateTime now) {
    const FileCall moved = files_.Move(logFileName_, UnreadableLogFileName(logFileName_, now), false);
    if (!moved.ok && moved.error != kErrorFileNotFound) {
        ThrowCannotCreate(moved.error);
    }
    keepUnreadable_ = false;
}

void EventLog::WriteLogFile(const std::wstring& text, DateTime now) {
    if (keepUnreadable_) {
        MoveUnreadableAside(now);
    }
    AnsiCodePage::Bytes encoded = codePage_.FromUtf16(text);
    if (!encoded.ok) {
        ThrowCannotCreate(encoded.error);
    }
    if (fileLineBreak_ != L"\r\n") {
        ReplaceCrLf(encoded.bytes, fileLineBreakBytes_);
    }
    const Replaced replaced = ReplaceFileWhole(files_, logFileName_, encoded.bytes);
    switch (replaced.failed) {
        case Replaced::Step::None:
            return;
        case Replaced::Step::Write:
            if (replaced.writeUntold) {
                throw Error(L"Stream write error");
            }
            ThrowCannotCreate(replaced.error);
        case Replaced::Step::Move:
            ThrowCannotCreate(HoldingError(replaced.error));
        case Replaced::Step::Create:
        case Replaced::Step::Flush:
            ThrowCannotCreate(replaced.error);
    }
}

// Replacing a file that another program holds is refused as "access denied" on some systems; the
// hold is what the user can act on, so that is what is reported.
std::uint32_t EventLog::HoldingError(std::uint32_t error) {
    if (error != kErrorAccessDenied) {
        return error;
    }
    const OpenedFile probe = files_.OpenForWriting(logFileName_);
    if (!probe.file && (probe.error == kErrorSharingViolation || probe.error == kErrorLockViolation)) {
        return probe.error;
    }
    return error;
}

void EventLog::ThrowCannotCreate(std::uint32_t error) const {
    throw Error(L"Cannot create file \"" + logFileName_ + L"\". " + SystemErrorText(messages_, error));
}

}  // namespace brisal
