// The program's own Win32 pieces: the main window as the program builds it, the case mappings of
// the user's locale and of file names, and the claim of one watchdog per executable file.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/main_window_win.h"
#include "app/single_instance.h"
#include "fakes/fake_fonts.h"
#include "fakes/fake_locale.h"
#include "fakes/fake_log_files.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_shell.h"
#include "fakes/virtual_time.h"
#include "fakes/watch_fixture.h"
#include "ui/application.h"
#include "ui/timer_win.h"
#include "ui_fixture_win.h"
#include "util/strings.h"

namespace brisal {
namespace {

// The real window, controls and timers over fakes of everything else.
class MainWindowWin : public testing::Test {
  protected:
    static constexpr const wchar_t* kExePath = L"C:\\Brisal\\Brisal.exe";
    static constexpr const wchar_t* kLogPath = L"C:\\Brisal\\Brisal.log";

    void TearDown() override {
        // The main window ended the message loop when it went: the next test's loop must not end.
        MSG quit{};
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }

    test::VirtualTime time;
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ui::WindowTimerHost timers{app};
    test::FakeFontSystem fonts;
    test::FakeRegistry registry;
    RegistryContext settings{registry, kExePath};
    test::FakeProcessSystem processes{time};
    test::FakeShell shell;
    test::FakeLogFileSystem files{L"C:\\Brisal"};
    test::FakeAnsiCodePage codePage;
    test::FakeLocale locale;
    test::FakeMessageTable messages;
    test::FakeVersionInfo version;
    FormServices services{app,      timers, fonts,  boxes,    settings, processes, shell,   files,
                          codePage, time,   locale, messages, version,  kLogPath,  L"\r\n", Timing::DividedBy(100)};
};

TEST_F(MainWindowWin, AFailingFormCreateIsShownAndTheWindowStillOpensAndWatches) {
    fonts.measuringFails = true;
    MainWindow window(services, GetModuleHandleW(nullptr));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"Cannot measure text.");
    EXPECT_EQ(ui::WindowText(window.Handle()), L"Brisal - V1.2.3.4");

    window.Show(SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    ASSERT_TRUE(test::PumpUntil([&] { return !files.Bytes(L"C:\\Brisal\\Brisal.log").empty(); }));
    EXPECT_EQ(files.Bytes(L"C:\\Brisal\\Brisal.log"),
              "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 starting\r\n");
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// The first cycle runs inside FormCreate's error box, whose modal loop dispatches the timers: its
// start entry reaches the event log then, however long the box stays open.
TEST_F(MainWindowWin, TheEventLogHasTheStartEntryWhileFormCreatesErrorBoxIsOpen) {
    struct Recording : LogObserver {
        void EntryAdded(std::wstring_view message, LogContext) noexcept override { entries.emplace_back(message); }
        std::vector<std::wstring> entries;
    } eventLog;
    fonts.measuringFails = true;
    std::vector<std::wstring> whileOpen;
    boxes.whileShown = [&] {
        test::PumpUntil([&] { return !files.Bytes(kLogPath).empty(); });
        whileOpen = eventLog.entries;
    };
    MainWindow window(services, GetModuleHandleW(nullptr), &eventLog);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"Cannot measure text.");
    EXPECT_EQ(whileOpen, std::vector<std::wstring>{L"Monitor program V1.2.3.4 starting"});
}

TEST(CaseMappingWin, TheUserLocaleLowerCasesNonAsciiCapitals) {
    EXPECT_EQ(UserLowerCase(L"BRISAL \u00C9COLE \u00C4RGER \u0394\u0399\u0391"),
              L"brisal \u00E9cole \u00E4rger \u03B4\u03B9\u03B1");
    EXPECT_EQ(ui::DefaultApplicationTitle(L"C:\\Tools\\\u00C9TOILE.EXE", UserLowerCase), L"\u00C9toile");
    EXPECT_EQ(ui::DefaultApplicationTitle(L"C:\\Tools\\\u00C4\u00D6\u00DC.exe", UserLowerCase), L"\u00C4\u00F6\u00FC");
    EXPECT_EQ(UserLowerCase(L""), L"");
}

TEST(CaseMappingWin, PathsThatDifferOnlyInCaseGiveOneInstanceName) {
    EXPECT_EQ(FileNameUpperCase(L"c:\\tools\\\u00E4rger\\brisal.exe"), L"C:\\TOOLS\\\u00C4RGER\\BRISAL.EXE");
    EXPECT_EQ(InstanceName(L"c:\\tools\\\u00E4rger\\brisal.exe", FileNameUpperCase),
              InstanceName(L"C:\\Tools\\\u00C4rger\\Brisal.EXE", FileNameUpperCase));
    EXPECT_NE(InstanceName(L"C:\\Tools\\Brisal.exe", FileNameUpperCase),
              InstanceName(L"C:\\Tools\\Brisal2.exe", FileNameUpperCase));
}

// A name of this test alone, so that no other program's claim can be in the way.
std::wstring TestInstanceName() {
    return L"Brisal.Instance.Test." + std::to_wstring(GetCurrentProcessId());
}

TEST(InstanceClaimWin, TheFirstClaimHoldsTheNameUntilItEnds) {
    const std::wstring name = TestInstanceName();
    {
        const InstanceClaim first(name);
        EXPECT_FALSE(first.HeldElsewhere());
        const InstanceClaim second(name);
        EXPECT_TRUE(second.HeldElsewhere());
    }
    const InstanceClaim again(name);
    EXPECT_FALSE(again.HeldElsewhere());
}

TEST(InstanceClaimWin, ALaterStartBringsTheMarkedWindowForward) {
    const std::wstring name = TestInstanceName();
    EXPECT_FALSE(BringMarkedWindowForward(name));

    test::FakeMessageBoxes boxes;
    ui::Application app(boxes, L"Brisal");
    test::ScriptedDesktopFont fonts;
    ui::Form marked(fonts, L"Marked", ui::Font{L"Tahoma", -11});
    ui::Form other(fonts, L"Other", ui::Font{L"Tahoma", -11});
    ui::FormOptions options;
    options.className = L"BrisalTestForm";
    options.clientSize = {200, 100};
    options.mainWindow = false;
    ui::FormWindow markedWindow(app, marked, options);
    ui::FormWindow otherWindow(app, other, options);
    markedWindow.Show(SW_SHOWNORMAL);
    ShowWindow(markedWindow.Handle(), SW_MINIMIZE);
    otherWindow.Show(SW_SHOWNORMAL);
    SetForegroundWindow(otherWindow.Handle());
    test::PumpWaiting();

    {
        InstanceClaim claim(name);
        claim.MarkWindow(reinterpret_cast<std::uintptr_t>(markedWindow.Handle()));
        EXPECT_TRUE(BringMarkedWindowForward(name));
        EXPECT_TRUE(test::PumpUntil(
            [&] { return GetForegroundWindow() == markedWindow.Handle() && !IsIconic(markedWindow.Handle()); }));
    }
    // The claim took its mark with it.
    EXPECT_FALSE(BringMarkedWindowForward(name));
}

}  // namespace
}  // namespace brisal
