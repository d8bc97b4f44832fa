/*
 * Runs Brisal in a folder of its own for each test and drives it from outside, through window
 * messages, the registry and its log file. SetUp clears the leftovers of an earlier run, copies
 * the executables and creates the job that the started programs join. StartBrisal then fills
 * brisal_ and window_, which the lookups of captions, controls and boxes read, so it has to run
 * before them. Most state is awaited through WaitFor, which checks a condition again until it
 * holds or a limit passes. TearDown ends the processes before it deletes their folder.
 */
#include "e2e_fixture.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include <tlhelp32.h>

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

// The tests and the Brisal they start share this key; SetUp and TearDown delete it with everything
// below it.
constexpr const wchar_t* kSettingsKey = L"Software\\Ostrand\\Brisal";

// Window class names and Windows paths ignore case, so they are lowered before a comparison: the
// system's "Edit" then equals "edit".
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

// Empty when the process cannot be opened or its path does not fit the buffer. An empty path lies
// in no folder, so TestProcesses does not count such a process by its path.
std::wstring ImagePath(DWORD pid) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
        return {};
    }
    // The call has changed size from the buffer's capacity to the path's length without the
    // terminator.
    return std::wstring(path, size);
}

std::vector<DWORD> JobPids(HANDLE job) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        // The list structure itself ends in room for one id, so these make it 256. A job with more
        // processes fails the query, and the result is empty.
        ULONG_PTR more[255];
    } ids{};
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr)) {
        return {};
    }
    std::vector<DWORD> pids;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        pids.push_back(static_cast<DWORD>(ids.list.ProcessIdList[i]));
    }
    return pids;
}

// When the process was created, 0 when that cannot be told.
ULONGLONG CreationTime(DWORD pid) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!process || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    // Joins the two halves into one number that grows with time, so two results can be compared
    // directly: high 1 and low 5 give 4294967301.
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::vector<std::wstring> LinesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    for (std::size_t start = 0; start < text.size();) {
        // Without a further line break, find gives npos and min turns it into the text's end, so
        // an unfinished last line is kept. "ab\r\nc" gives "ab" from 0 to 2, then "c" from 4 to 5;
        // the next start, 7, ends the loop.
        const std::size_t end = std::min(text.find(L"\r\n", start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::wstring DecodeAnsi(const std::string& bytes) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered here.
    if (bytes.empty()) {
        return {};
    }
    // The first call only counts the characters, the second writes them. As the length is passed,
    // no terminator is counted or written.
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

}  // namespace

void BrisalE2e::SetUp() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The name depends on the test alone, so the next run of the same test finds and clears what
    // this one left.
    folder_ = ExeFolder() + L"e2e-" + fs::path(test->name()).wstring() + L"\\";
    // What an earlier run that was cut short may have left running from the folder.
    EndEverything();
    // A failed removal shows up in the next step: create_directories returns false for a folder
    // that is already there.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    ASSERT_TRUE(fs::create_directories(folder_));
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"BrisalFast.exe").c_str(), (folder_ + L"Brisal.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"Torvek.exe").c_str(), TorvekPath().c_str(), FALSE));
    // Settings stored by an earlier test must not reach the Brisal of this one.
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);

    // Should this test process end early, closing the job ends everything in it.
    job_.reset(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job_);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
}

void BrisalE2e::TearDown() {
    // Windows does not delete the file of a running executable, and a Brisal still alive could
    // write its settings or log again after the cleanup.
    EndEverything();
    job_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void BrisalE2e::EndEverything() {
    TerminateJobObject(job_.get(), 99);
    // All are told to end before any is waited for. The open handles keep each wait on the process
    // that was terminated, even if its id could otherwise pass to another.
    std::vector<UniqueHandle> ended;
    for (const DWORD pid : TestProcesses()) {
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (process) {
            TerminateProcess(process.get(), 99);
            ended.push_back(std::move(process));
        }
    }
    for (const UniqueHandle& process : ended) {
        // TerminateProcess returns before the process is gone, and its executable stays locked
        // until then, which would keep the folder from being deleted.
        EXPECT_EQ(WaitForSingleObject(process.get(), kWaitLimitMs), WAIT_OBJECT_0);
    }
    brisal_ = ChildProcess();
    window_ = nullptr;
}

// A program that the shell starts for Brisal may run outside the job, so the programs of the
// folder and the descendants of all of them count too. Process ids are reused: a child counts only
// when it was created after its parent.
std::vector<DWORD> BrisalE2e::TestProcesses() const {
    struct Entry {
        DWORD pid;
        DWORD parent;
    };
    std::vector<Entry> all;
    // A failed snapshot is INVALID_HANDLE_VALUE, as with files, and not null, hence the file
    // handle type.
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        all.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    std::vector<DWORD> ours = JobPids(job_.get());
    const std::wstring folder = Lower(folder_);
    for (const Entry& process : all) {
        if (Lower(ImagePath(process.pid)).starts_with(folder)) {
            ours.push_back(process.pid);
        }
    }
    const auto isOurs = [&](DWORD pid) { return std::find(ours.begin(), ours.end(), pid) != ours.end(); };
    // The snapshot may list a child before its parent, so passes repeat until one adds nothing. If
    // A is ours, started B, and B started C, the order C, B, A adds B in the first pass, C in the
    // second and nothing in the third.
    for (bool added = true; added;) {
        added = false;
        for (const Entry& process : all) {
            // An unknown time is 0: a child still counts when its parent's time is unknown, but
            // not when only its own is.
            if (!isOurs(process.pid) && isOurs(process.parent) &&
                CreationTime(process.pid) >= CreationTime(process.parent)) {
                ours.push_back(process.pid);
                added = true;
            }
        }
    }
    // The job, the folder and the descendants can name the same process twice; unique drops only
    // neighbouring duplicates, so the ids are sorted first.
    std::sort(ours.begin(), ours.end());
    ours.erase(std::unique(ours.begin(), ours.end()), ours.end());
    // EndEverything terminates whatever is returned here, so the test process itself must not be
    // among it.
    ours.erase(std::remove(ours.begin(), ours.end(), GetCurrentProcessId()), ours.end());
    return ours;
}

void BrisalE2e::PlantSetting(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closes the key also when the assertion below returns early.
    const UniqueRegKey owner(key);
    // The size is in bytes and includes the terminator: three characters take (3 + 1) * 2 = 8.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Gives nullopt when the value is missing or is not a string, which keeps it apart from a stored
// empty string.
std::optional<std::wstring> BrisalE2e::StoredSetting(const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size counted the terminator, which would make the text differ from an equal literal.
    // "ab" arrives as 6 bytes, so 3 characters, and is cut to 2.
    value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
    return value;
}

std::wstring BrisalE2e::WriteRestartScript() const {
    const std::wstring path = folder_ + L"restart.cmd";
    const std::wstring torvek = TorvekPath();
    // The start command takes its first quoted argument as a window title; without the empty one
    // it would take the quoted path for it and start nothing.
    const std::string script = "@echo off\r\nstart \"\" \"" + std::string(torvek.begin(), torvek.end()) + "\"\r\n";
    EXPECT_TRUE(WriteBytes(path, script));
    return path;
}

// A failed assertion leaves only this function, with window_ possibly null, so a test that goes on
// to use the window checks HasFatalFailure first.
void BrisalE2e::StartBrisal(int showCommand) {
    brisal_ = ChildProcess(folder_ + L"Brisal.exe", L"", {.showCommand = showCommand, .job = job_.get()});
    ASSERT_TRUE(brisal_);
    window_ = WaitForMainWindow(brisal_);
    ASSERT_TRUE(window_) << "Brisal ended with " << brisal_.ExitCode().value_or(0) << " before it showed its window";
    // The log view's design text is gone before the window shows, with or without a log file.
    EXPECT_EQ(TextOfControl(LogView()).find(L"MemoLog"), std::wstring::npos);
}

ChildProcess BrisalE2e::StartProgram(const std::wstring& path) {
    return ChildProcess(path, L"", {.job = job_.get()});
}

HWND BrisalE2e::WaitForMainWindow(const ChildProcess& process) {
    HWND found = nullptr;
    WaitFor([&] {
        for (HWND window : TopLevelWindows(process.Pid())) {
            if (ClassOf(window) == L"TFormBrisal" && IsWindowVisible(window)) {
                found = window;
                return true;
            }
        }
        // A process that has ended will show no window, so the wait stops at once and found stays
        // null.
        return !process.Running();
    });
    return found;
}

// For another process's top-level window the system returns the caption it keeps, without sending
// a message, so this works while Brisal is busy. Text beyond 511 characters is cut off.
std::wstring BrisalE2e::Caption() const {
    wchar_t text[512] = {};
    GetWindowTextW(window_, text, 512);
    return text;
}

bool BrisalE2e::WaitForCaption(const std::function<bool(const std::wstring&)>& condition) {
    return WaitFor([&] { return condition(Caption()); });
}

HWND BrisalE2e::LogView() const {
    for (HWND child : ChildWindows(window_)) {
        // The multiline style tells the log view from the one-line setting edits, which have the
        // same class.
        if (Lower(ClassOf(child)) == L"edit" && (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE) != 0) {
            return child;
        }
    }
    ADD_FAILURE() << "Brisal shows no log view";
    return nullptr;
}

// It reads "Timestamp" until the first watch cycle.
HWND BrisalE2e::LastCheckLabel() const {
    for (HWND child : ChildWindows(window_)) {
        const std::wstring text = TextOfControl(child);
        if (Lower(ClassOf(child)) == L"static" && (text == L"Timestamp" || text.starts_with(L"Last check at "))) {
            return child;
        }
    }
    ADD_FAILURE() << "Brisal shows no last-check label";
    return nullptr;
}

HWND BrisalE2e::CloseButton() const {
    for (HWND child : ChildWindows(window_)) {
        if (Lower(ClassOf(child)) == L"button" && TextOfControl(child) == L"Close") {
            return child;
        }
    }
    ADD_FAILURE() << "Brisal shows no Close button";
    return nullptr;
}

std::vector<HWND> BrisalE2e::SettingEdits() const {
    std::vector<HWND> edits;
    for (HWND child : ChildWindows(window_)) {
        if (Lower(ClassOf(child)) == L"edit" && (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE) == 0) {
            edits.push_back(child);
        }
    }
    const auto top = [](HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect.top;
    };
    // Sorted from top to bottom on the screen, so the order does not depend on the order in which
    // the controls were created.
    std::sort(edits.begin(), edits.end(), [&](HWND a, HWND b) { return top(a) < top(b); });
    EXPECT_EQ(edits.size(), 2u);
    // Callers can index both entries even after the count was wrong; a missing edit is null.
    edits.resize(2, nullptr);
    return edits;
}

std::wstring BrisalE2e::TextOfControl(HWND control) const {
    const std::optional<std::wstring> text = TextOf(control);
    EXPECT_TRUE(text) << "Brisal did not give a control's text";
    return text.value_or(L"");
}

void BrisalE2e::TypeInto(HWND edit, const std::wstring& text) const {
    DWORD_PTR ignored = 0;
    // An empty selection at the end makes the characters follow the present text: with "abc" both
    // ends are 3.
    const WPARAM end = TextOfControl(edit).size();
    SendMessageTimeoutW(edit, EM_SETSEL, end, static_cast<LPARAM>(end), SMTO_NORMAL, 10'000, &ignored);
    for (const wchar_t c : text) {
        // Each character is sent, not posted, so the edit has handled it before the next one goes
        // out.
        ASSERT_TRUE(SendMessageTimeoutW(edit, WM_CHAR, c, 1, SMTO_NORMAL, 10'000, &ignored));
    }
}

// Written in the ANSI code page.
std::wstring BrisalE2e::LogText() const {
    return DecodeAnsi(ReadBytes(LogPath()));
}

std::vector<std::wstring> BrisalE2e::LogLines() const {
    return LinesOf(LogText());
}

std::vector<std::wstring> BrisalE2e::LogEntries() const {
    return EntriesOf(LogText());
}

// A time stamp such as "2024-Jul-05 14:03:09 UTC  " stands before each entry.
std::vector<std::wstring> BrisalE2e::EntriesOf(const std::wstring& text) {
    std::vector<std::wstring> entries;
    for (const std::wstring& line : LinesOf(text)) {
        // In the sample above the mark starts at 20 and the entry at 26. The limit of 30 passes
        // over lines that hold the mark only further on, inside their text.
        const std::size_t stamp = line.find(L" UTC  ");
        if (stamp != std::wstring::npos && stamp < 30) {
            entries.push_back(line.substr(stamp + 6));
        }
    }
    return entries;
}

// The entry has to match in full, without its time stamp; the log is read afresh for each check.
bool BrisalE2e::WaitForLogEntry(const std::wstring& entry) {
    return WaitFor([&] {
        const std::vector<std::wstring> entries = LogEntries();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
}

std::vector<std::wstring> BrisalE2e::LogEntriesFrom(const std::wstring& first) const {
    const std::vector<std::wstring> entries = LogEntries();
    // Includes the first matching entry itself; without a match both iterators are the end and the
    // result is empty.
    return {std::find(entries.begin(), entries.end(), first), entries.end()};
}

ChildProcess BrisalE2e::StartTorvek(const std::wstring& arguments) {
    return ChildProcess(TorvekPath(), arguments, {.job = job_.get()});
}

// The restart action is stored and Torvek's window awaited before Brisal starts, so that its first
// watch cycle can already find the window.
BrisalE2e::Watched BrisalE2e::StartBrisalWatchingTorvek() {
    std::wstring script = WriteRestartScript();
    PlantSetting(L"RestartAction", script);
    ChildProcess torvek = StartTorvek();
    const HWND window = TorvekWindow(torvek.Pid());
    StartBrisal();
    return {std::move(torvek), window, std::move(script)};
}

HWND BrisalE2e::TorvekWindow(DWORD pid) {
    HWND found = nullptr;
    WaitFor([&] {
        for (HWND window : TopLevelWindows(pid)) {
            if (ClassOf(window) == L"TorvekWindow" && IsWindowVisible(window)) {
                found = window;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<DWORD> BrisalE2e::TorvekPids() const {
    std::vector<DWORD> pids;
    for (const DWORD pid : TestProcesses()) {
        // Goes by the path, so a Torvek that the restart script started outside the job counts
        // too. The backslash keeps out names that merely end in torvek.exe.
        if (Lower(ImagePath(pid)).ends_with(L"\\torvek.exe")) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Posted: the click makes it stop pumping messages, so it never answers a sent one.
void BrisalE2e::ClickHang(HWND torvekWindow) {
    for (HWND child : ChildWindows(torvekWindow)) {
        if (Lower(ClassOf(child)) == L"button") {
            PostMessageW(child, BM_CLICK, 0, 0);
            return;
        }
    }
    ADD_FAILURE() << "Torvek shows no Hang button";
}

LRESULT BrisalE2e::ProbesAnswered(HWND torvekWindow) {
    DWORD_PTR count = 0;
    SendMessageTimeoutW(torvekWindow, WM_APP + 1, 0, 0, SMTO_NORMAL, 10'000, &count);
    return static_cast<LRESULT>(count);
}

HWND BrisalE2e::FindBox(const std::wstring& caption) const {
    for (HWND window : Boxes()) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (text == caption) {
            return window;
        }
    }
    return nullptr;
}

std::vector<HWND> BrisalE2e::Boxes() const {
    std::vector<HWND> boxes;
    for (HWND window : TopLevelWindows(brisal_.Pid())) {
        // This is the system's class for dialogs, message boxes included.
        if (ClassOf(window) == L"#32770" && IsWindowVisible(window)) {
            boxes.push_back(window);
        }
    }
    return boxes;
}

HWND BrisalE2e::WaitForBox(const std::wstring& caption) const {
    HWND found = nullptr;
    WaitFor([&] {
        found = FindBox(caption);
        // The wait also ends when Brisal does, since no box can come after that.
        return found || !brisal_.Running();
    });
    EXPECT_TRUE(found) << "no box captioned " << testing::PrintToString(caption);
    return found;
}

// The box's static text, whatever control id the system gives it.
std::wstring BrisalE2e::BoxText(HWND box) {
    for (HWND child : ChildWindows(box)) {
        if (Lower(ClassOf(child)) == L"static") {
            // A box with an icon has a static control for it without text, so empty ones are
            // passed over.
            if (const std::optional<std::wstring> text = TextOf(child); text && !text->empty()) {
                return *text;
            }
        }
    }
    return {};
}

void BrisalE2e::Answer(HWND box, int button) {
    const HWND control = GetDlgItem(box, button);
    ASSERT_TRUE(control) << "the box has no button " << button;
    DWORD_PTR ignored = 0;
    // Sent, unlike the click in ClickHang, so the click has been handled when this returns.
    ASSERT_TRUE(SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_NORMAL, 30'000, &ignored));
}

bool BrisalE2e::LastCheckStaysFor(DWORD ms) const {
    const HWND label = LastCheckLabel();
    const std::wstring before = TextOfControl(label);
    // A watch cycle writes its own time into the label, so unchanged text means that none has run.
    // WaitFor returns true at the first change, hence the negation; ms has to be longer than the
    // watch interval for the answer to mean anything.
    return !WaitFor([&] { return TextOfControl(label) != before; }, ms);
}

}  // namespace brisal::test
