#include "record/hang_record.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "util/datetime_format.h"
#include "util/filename.h"

namespace brisal {
namespace {

// The time in a record's name, as the log's unreadable copies carry it.
constexpr std::wstring_view kRecordStamp = L"yyyymmdd\"-\"hhnnss";
constexpr std::size_t kStampLength = 15;

bool AllDigits(std::wstring_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The time stamp of a record of `fileName` named as this program names them, or nothing for any
// other file: another program's record, or a file someone put there.
std::optional<std::wstring_view> RecordStamp(std::wstring_view name,
                                             std::wstring_view fileName,
                                             std::wstring_view extension) {
    if (name.size() <= fileName.size() + 1 + 1 + kStampLength + extension.size() ||
        name.substr(0, fileName.size()) != fileName || name[fileName.size()] != L'-' ||
        name.substr(name.size() - extension.size()) != extension) {
        return std::nullopt;
    }
    std::wstring_view rest = name.substr(fileName.size() + 1, name.size() - fileName.size() - 1 - extension.size());
    const std::wstring_view stamp = rest.substr(rest.size() - kStampLength);
    rest.remove_suffix(kStampLength);
    if (rest.size() < 2 || rest.back() != L'-' || !AllDigits(rest.substr(0, rest.size() - 1)) ||
        !AllDigits(stamp.substr(0, 8)) || stamp[8] != L'-' || !AllDigits(stamp.substr(9))) {
        return std::nullopt;
    }
    return stamp;
}

}  // namespace

std::wstring HangRecordFolder(std::wstring_view logFileName) {
    return RemoveFileExt(logFileName) + L"-dumps";
}

std::wstring HangRecordFileName(std::wstring_view processFileName,
                                std::uint32_t processId,
                                const SystemTime& utc,
                                std::wstring_view extension) {
    return std::wstring(processFileName) + L"-" + std::to_wstring(processId) + L"-" +
           FormatDateTime(kRecordStamp, EncodeDateTime(utc), FormatSettings::English()) + std::wstring(extension);
}

HangRecords::HangRecords(HangRecordSystem& system,
                         std::wstring folder,
                         const Clock& clock,
                         const MessageTable& messages,
                         std::chrono::milliseconds limit)
    : system_(system), folder_(std::move(folder)), clock_(clock), messages_(messages), limit_(limit) {}

void HangRecords::Unanswered(std::uint32_t processId, std::int64_t count) {
    if (count != 1) {
        return;
    }
    // Three rows, so a handful of runs at once at most; a process that went away leaves its entry
    // until newer ones push it out.
    constexpr std::size_t kRemembered = 8;
    std::erase_if(since_, [&](const auto& entry) { return entry.first == processId; });
    if (since_.size() >= kRemembered) {
        since_.erase(since_.begin());
    }
    since_.emplace_back(processId, NowUTC(clock_));
}

// The record is written under a name no earlier one has, before the entry, so the entry can say
// where it is; a partial file is never left for a reader to mistake for a whole one.
void HangRecords::Record(ActionLog& log,
                         std::uint32_t processId,
                         std::wstring_view fileName,
                         SystemHandle process,
                         const std::function<bool()>& ending) {
    const DateTime now = NowUTC(clock_);
    HangTarget target{processId, std::wstring(fileName), process, DecodeDateTime(now), 0, std::nullopt};
    const auto since = std::find_if(since_.begin(), since_.end(), [&](const auto& e) { return e.first == processId; });
    if (since != since_.end()) {
        target.unansweredMs = std::llround((now - since->second) * kMsPerDay);
        target.unansweredSince = DecodeDateTime(since->second);
        since_.erase(since);
    }

    const std::wstring name = HangRecordFileName(fileName, processId, target.recordedAt, system_.Extension());
    const std::wstring path = folder_ + kPathSeparators[0] + name;
    const LogContext failure{LogPriority::Error, processId, LogKind::Failure};
    if (const std::uint32_t error = system_.MakeFolder(folder_); error != 0) {
        log.Add(L"Hang record of " + std::to_wstring(processId) + L" not written: " + SystemErrorText(messages_, error),
                failure);
        return;
    }
    const HangRecordOutcome outcome = system_.Write(target, path, limit_, ending);
    // Only what the write created goes: a file that was there before (planted, or a link named
    // like the record) is left as it was.
    const auto removeCreated = [&] {
        if (outcome.created) {
            system_.DeleteCreated(path, *outcome.created);
        }
    };
    // Told to end while it was written (the wait runs the close question): the stop entry is the
    // last, and a record without its entry would only puzzle whoever finds it.
    if (ending()) {
        removeCreated();
        return;
    }
    if (outcome.result != HangRecordOutcome::Result::Written) {
        removeCreated();
        log.Add(L"Hang record of " + std::to_wstring(processId) + L" not written: " +
                    SystemErrorText(messages_, outcome.error),
                failure);
        return;
    }
    KeepNewest(fileName, name);
    log.Add(L"Hang record of " + std::to_wstring(processId) + L" written to " + path,
            {LogPriority::Notice, processId, LogKind::Other});
}

// The newest by the time in their names; the one just written always stays, even when the clock
// went back since an older one.
void HangRecords::KeepNewest(std::wstring_view fileName, const std::wstring& written) {
    struct Found {
        std::wstring_view stamp;
        std::wstring name;
    };
    std::vector<std::wstring> names = system_.FileNames(folder_);
    std::vector<Found> found;
    for (const std::wstring& name : names) {
        if (name == written) {
            continue;
        }
        if (const auto stamp = RecordStamp(name, fileName, system_.Extension())) {
            found.push_back({*stamp, name});
        }
    }
    if (found.size() < kHangRecordsKept) {
        return;
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.stamp != b.stamp ? a.stamp > b.stamp : a.name > b.name; });
    for (std::size_t i = kHangRecordsKept - 1; i < found.size(); ++i) {
        system_.Delete(folder_ + kPathSeparators[0] + found[i].name);
    }
}

}  // namespace brisal
