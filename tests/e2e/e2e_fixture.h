#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support_win.h"
#include "util/handles_win.h"

namespace brisal::test {

// The log-off query, sent from a thread of its own: it waits until the question is answered.
class LogOffQuery {
  public:
    explicit LogOffQuery(HWND window)
        : thread_([this, window] {
              sent_ = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitLimitMs,
                                          &answer_) != 0;
          }) {}
    LogOffQuery(const LogOffQuery&) = delete;
    LogOffQuery& operator=(const LogOffQuery&) = delete;
    ~LogOffQuery() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The window's answer, once it has given one.
    std::optional<DWORD_PTR> Answer() {
        thread_.join();
        return sent_ ? std::optional<DWORD_PTR>(answer_) : std::nullopt;
    }

  private:
    DWORD_PTR answer_ = 0;
    bool sent_ = false;
    std::thread thread_;
};

// The real Brisal.exe (the fast build) in a fresh folder of its own with Torvek.exe beside it, the
// settings key emptied before and after. Every program the test starts, and every program those
// start in turn, is ended with the test, also when it fails.
class BrisalE2e : public testing::Test {
  protected:
    static constexpr const wchar_t* kConfirmCaption = L"Brisal - Confirm program exit";
    static constexpr const wchar_t* kConfirmText = L"You are still running, are you sure you wish to exit?";

    void SetUp() override;
    void TearDown() override;

    const std::wstring& Folder() const { return folder_; }
    std::wstring LogPath() const { return folder_ + L"Brisal.log"; }
    std::wstring TorvekPath() const { return folder_ + L"Torvek.exe"; }

    // The two settings under HKCU\Software\Ostrand\Brisal.
    static void PlantSetting(const wchar_t* name, const std::wstring& value);
    // The value when it is there as REG_SZ.
    static std::optional<std::wstring> StoredSetting(const wchar_t* name);

    // A script of CRLF lines that starts Torvek.exe from the folder again; its path.
    std::wstring WriteRestartScript() const;

    // Ends Brisal and every program of the test, without storing anything.
    void EndEverything();
    // Starts Brisal.exe and waits for its main window to show, without its log view's design text.
    void StartBrisal(int showCommand = -1);
    const ChildProcess& Brisal() const { return brisal_; }
    // A program started from `path` in the job, such as another copy of Brisal.
    ChildProcess StartProgram(const std::wstring& path);
    // The process's main window of Brisal once it shows; null when the process ended first.
    static HWND WaitForMainWindow(const ChildProcess& process);
    HWND Window() const { return window_; }
    std::wstring Caption() const;
    // Waits until the caption satisfies the condition; whether it came to.
    bool WaitForCaption(const std::function<bool(const std::wstring&)>& condition);

    // Brisal's controls, found by what they are.
    HWND LogView() const;
    HWND LastCheckLabel() const;
    HWND CloseButton() const;
    // The process-name edit stands above the restart-action edit.
    HWND ProcessNameEdit() const { return SettingEdits().at(0); }
    HWND RestartActionEdit() const { return SettingEdits().at(1); }
    std::vector<HWND> SettingEdits() const;
    std::wstring TextOfControl(HWND control) const;
    // Types the text at the end of an edit, one WM_CHAR each.
    void TypeInto(HWND edit, const std::wstring& text) const;

    // The log file as text, its lines, and the texts of its time-stamped entries.
    std::wstring LogText() const;
    std::vector<std::wstring> LogLines() const;
    std::vector<std::wstring> LogEntries() const;
    // The texts of the time-stamped entries of a text such as the log view's.
    static std::vector<std::wstring> EntriesOf(const std::wstring& text);
    bool WaitForLogEntry(const std::wstring& entry);
    // The entries that follow the first one equal to `first`, `first` included.
    std::vector<std::wstring> LogEntriesFrom(const std::wstring& first) const;

    // Torvek.exe started from the folder, in the job.
    ChildProcess StartTorvek(const std::wstring& arguments = L"");
    // Torvek.exe running with its window shown, and Brisal started to watch it with the restart
    // script as its restart action. `window` is null when Torvek's window did not show.
    struct Watched {
        ChildProcess torvek;
        HWND window;
        std::wstring script;
    };
    Watched StartBrisalWatchingTorvek();
    // Its main window once it shows.
    static HWND TorvekWindow(DWORD pid);
    // Every process of the test that runs Torvek.exe.
    std::vector<DWORD> TorvekPids() const;
    // Stops it from answering for good, by its Hang button.
    static void ClickHang(HWND torvekWindow);
    // How many of Brisal's probes it has answered.
    static LRESULT ProbesAnswered(HWND torvekWindow);

    // A message box of Brisal with this caption: FindBox when it shows now, WaitForBox once it does.
    // Boxes tells every one that shows now, whatever its caption.
    HWND FindBox(const std::wstring& caption) const;
    std::vector<HWND> Boxes() const;
    HWND WaitForBox(const std::wstring& caption) const;
    static std::wstring BoxText(HWND box);
    static void Answer(HWND box, int button);

    // Watching has stopped when the last-check label keeps its text over many watch intervals.
    bool LastCheckStaysFor(DWORD ms) const;

  private:
    // Every process the test started, directly or not.
    std::vector<DWORD> TestProcesses() const;

    std::wstring folder_;
    UniqueHandle job_;
    ChildProcess brisal_;
    HWND window_ = nullptr;
};

}  // namespace brisal::test
