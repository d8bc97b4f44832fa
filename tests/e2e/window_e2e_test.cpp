// Brisal.exe's window from start to exit: caption, log view, the close question in every way it is
// asked, the log-off query, a maximized start and a stop entry that cannot be written.

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

const std::wstring kStartEntry = L"Monitor program V1.0.0.0 starting";
const std::wstring kStopEntry = L"Monitor program V1.0.0.0 stopping";
const std::wstring kDefaultRestartAction = L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd";

TEST_F(BrisalE2e, ShowsItsVersionUntilTheFirstProbeThenTheWatchedProgramsState) {
    const std::string history =
        "2024-Jul-05 14:03:09 UTC  Monitor program V0.9.0.0 starting\r\n"
        "2024-Jul-05 14:05:10 UTC  Monitor program V0.9.0.0 stopping\r\n";
    const std::wstring shownHistory(history.begin(), history.end());
    ASSERT_TRUE(WriteBytes(LogPath(), history));
    StartBrisal();
    const HWND logView = LogView();
    const HWND lastCheck = LastCheckLabel();

    // Watch cycles run (the last-check label moves on by the second) with nothing to probe.
    bool viewOk = true;
    bool captionOk = true;
    const auto look = [&] {
        const std::wstring view = TextOfControl(logView);
        viewOk = viewOk && view.starts_with(shownHistory) && view.find(L"MemoLog") == std::wstring::npos;
        captionOk = captionOk && Caption() == L"Brisal - V1.0.0.0";
    };
    std::vector<std::wstring> lastChecks;
    ASSERT_TRUE(WaitFor([&] {
        look();
        const std::wstring text = TextOfControl(lastCheck);
        if (text.starts_with(L"Last check at ") && (lastChecks.empty() || lastChecks.back() != text)) {
            lastChecks.push_back(text);
        }
        return lastChecks.size() >= 3;
    }));
    EXPECT_TRUE(viewOk) << "the log view did not show the log file";
    EXPECT_TRUE(captionOk) << "the caption changed before anything was probed";
    EXPECT_TRUE(std::regex_match(lastChecks.back(), std::wregex(LR"(Last check at \d\d\S*\d\d\S*\d\d UTC)")))
        << testing::PrintToString(lastChecks.back());
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{L"Monitor program V0.9.0.0 starting",
                                                       L"Monitor program V0.9.0.0 stopping", kStartEntry}));

    ChildProcess torvek = StartTorvek();
    ASSERT_TRUE(WaitForCaption([](const std::wstring& caption) { return caption.starts_with(L"Torvek   OK at "); }));
    EXPECT_TRUE(std::regex_match(Caption(), std::wregex(LR"(Torvek   OK at \d\d\S*\d\d UTC)")))
        << testing::PrintToString(Caption());
    look();
    EXPECT_TRUE(viewOk);
    EXPECT_EQ(TextOfControl(logView), LogText());
}

TEST_F(BrisalE2e, EveryWayOfClosingAsksNoKeepsItRunningYesEndsItAndStoresTheSettings) {
    PlantSetting(L"ProcessName", L"NotRunning.exe");
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));
    TypeInto(RestartActionEdit(), L"-typed");
    const HWND closeButton = CloseButton();

    struct Way {
        const char* name;
        std::function<void()> ask;
    };
    const Way ways[] = {
        {"Close button", [&] { PostMessageW(closeButton, BM_CLICK, 0, 0); }},
        {"close request", [&] { PostMessageW(Window(), WM_CLOSE, 0, 0); }},
        {"system menu", [&] { PostMessageW(Window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.ask();
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box);
        EXPECT_EQ(BoxText(box), kConfirmText);
        EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        Answer(box, IDNO);
        EXPECT_TRUE(WaitFor([&] { return !FindBox(kConfirmCaption); }));
    }
    // Still watching, and nothing was logged.
    EXPECT_FALSE(LastCheckStaysFor(5000));
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogEntries(), std::vector<std::wstring>{kStartEntry});

    const std::wstring shownProcessName = TextOfControl(ProcessNameEdit());
    const std::wstring shownRestartAction = TextOfControl(RestartActionEdit());
    EXPECT_EQ(shownProcessName, L"NotRunning.exe");
    EXPECT_EQ(shownRestartAction, kDefaultRestartAction + L"-typed");
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    const HWND box = WaitForBox(kConfirmCaption);
    ASSERT_TRUE(box);
    Answer(box, IDYES);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitCode(), 0u);
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{kStartEntry, kStopEntry}));
    EXPECT_EQ(StoredSetting(L"ProcessName"), shownProcessName);
    EXPECT_EQ(StoredSetting(L"RestartAction"), shownRestartAction);
}

TEST_F(BrisalE2e, TheLogOffQueryIsAnsweredByTheCloseQuestion) {
    const std::wstring restartAction = Folder() + L"planted.cmd";
    PlantSetting(L"RestartAction", restartAction);
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));

    {
        LogOffQuery query(Window());
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box);
        EXPECT_EQ(BoxText(box), kConfirmText);
        Answer(box, IDNO);
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(FALSE));
    }
    EXPECT_FALSE(LastCheckStaysFor(5000));
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogEntries(), std::vector<std::wstring>{kStartEntry});

    const std::wstring shownProcessName = TextOfControl(ProcessNameEdit());
    EXPECT_EQ(shownProcessName, L"Torvek.exe");
    EXPECT_EQ(TextOfControl(RestartActionEdit()), restartAction);
    {
        LogOffQuery query(Window());
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box);
        Answer(box, IDYES);
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(TRUE));
    }
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{kStartEntry, kStopEntry}));
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitLimitMs, &ignored);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitCode(), 0u);
    EXPECT_EQ(StoredSetting(L"ProcessName"), shownProcessName);
    EXPECT_EQ(StoredSetting(L"RestartAction"), restartAction);
}

// Windows ends the session only once every program has answered its query, so Brisal's window lives
// on after its Yes: no cycle runs any more, and a second query (another log-off, or Close clicked
// meanwhile) is answered yes at once, with no second question.
TEST_F(BrisalE2e, AfterAYesToALogOffQueryNoCycleRunsAndTheNextQueryIsAnsweredWithoutTheQuestion) {
    ChildProcess torvek = StartTorvek();
    ASSERT_TRUE(TorvekWindow(torvek.Pid()));
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));
    ASSERT_FALSE(LastCheckStaysFor(5000)) << "not watching";
    {
        LogOffQuery query(Window());
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box);
        Answer(box, IDYES);
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(TRUE));
    }
    EXPECT_TRUE(LastCheckStaysFor(3000)) << "a cycle ran after Yes";
    {
        LogOffQuery query(Window());
        if (WaitFor([&] { return FindBox(kConfirmCaption) != nullptr; }, 3000)) {
            ADD_FAILURE() << "asked again after Yes";
            Answer(FindBox(kConfirmCaption), IDYES);
        }
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(TRUE));
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitLimitMs, &ignored);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitCode(), 0u);
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{kStartEntry, kStopEntry}));
    EXPECT_TRUE(torvek.Running());
}

// Three windows that take their messages but answer each probe only after its limit: every probe
// waits its whole limit, and a cycle spends nearly all its time waiting. Each query is sent as a
// probe reaches one of them, so it comes while Brisal waits; it is answered only after the question,
// which comes before the cycle goes on to the next window (a question put off until the cycle's end
// would come after the other two had been probed).
TEST_F(BrisalE2e, LogOffQueriesThatComeWhileHungWindowsAreProbedAreAnsweredByTheQuestion) {
    NamedEvent probed;
    std::vector<ChildProcess> torveks;
    for (int i = 0; i < 3; ++i) {
        torveks.push_back(StartTorvek(L"--answer-after=400 --probe-event=" + probed.Name()));
        ASSERT_TRUE(TorvekWindow(torveks.back().Pid()));
    }
    StartBrisal();
    for (const int button : {IDNO, IDYES}) {
        SCOPED_TRACE(button == IDYES ? "Yes" : "No");
        ResetEvent(probed.Get());
        ASSERT_TRUE(WaitForEvent(probed, Brisal())) << "no probe came";
        ResetEvent(probed.Get());
        LogOffQuery query(Window());
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box) << "the query was answered without the question";
        EXPECT_EQ(WaitForSingleObject(probed.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "another window was probed before the question came";
        Answer(box, button);
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(button == IDYES ? TRUE : FALSE));
    }
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{kStartEntry, kStopEntry}));
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitLimitMs, &ignored);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitCode(), 0u);
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{kStartEntry, kStopEntry})) << "nothing after the stop entry";
    for (const ChildProcess& torvek : torveks) {
        EXPECT_TRUE(torvek.Running());
    }
    EXPECT_EQ(StoredSetting(L"ProcessName"), L"Torvek.exe");
}

TEST_F(BrisalE2e, StartedMaximizedItOpensMaximized) {
    StartBrisal(SW_SHOWMAXIMIZED);
    ASSERT_TRUE(WaitFor([&] { return IsZoomed(Window()) != FALSE; }));
    // Anchored on all sides, the log view grows with the window, once the screen has resized it.
    const HWND logView = LogView();
    EXPECT_TRUE(WaitFor([&] {
        RECT client{};
        GetClientRect(Window(), &client);
        RECT view{};
        GetWindowRect(logView, &view);
        return client.right > 458 && client.bottom > 408 && view.right - view.left >= client.right &&
               view.bottom - view.top > 145;
    }));
}

// The stop entry that cannot be written is shown in the error box, and the program still ends.
TEST_F(BrisalE2e, AStopEntryThatCannotBeWrittenIsShownAndTheProgramStillEnds) {
    PlantSetting(L"ProcessName", L"NotRunning.exe");
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));
    const std::string logBefore = ReadBytes(LogPath());
    FileHolder holder(LogPath());
    ASSERT_TRUE(holder.Held());

    PostMessageW(Window(), WM_CLOSE, 0, 0);
    const HWND question = WaitForBox(kConfirmCaption);
    ASSERT_TRUE(question);
    Answer(question, IDYES);
    // Captioned with the application title, which nothing probed has changed.
    const HWND error = WaitForBox(L"Brisal");
    ASSERT_TRUE(error);
    const std::wstring text = BoxText(error);
    EXPECT_TRUE(text.starts_with(L"Cannot create file \"" + LogPath() + L"\". ") && text.ends_with(L"."))
        << testing::PrintToString(text);
    EXPECT_TRUE(TextOfControl(LogView()).ends_with(kStopEntry + L"\r\n"));
    Answer(error, IDOK);

    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitCode(), 0u);
    holder.Release();
    EXPECT_EQ(ReadBytes(LogPath()), logBefore);
    EXPECT_EQ(StoredSetting(L"ProcessName"), L"NotRunning.exe");
    EXPECT_EQ(StoredSetting(L"RestartAction"), kDefaultRestartAction);
}

}  // namespace
}  // namespace brisal::test
