// The program's own Win32 pieces: the main window as the program builds it and the case mapping of
// the user's locale.

#include <gtest/gtest.h>

#include <windows.h>

#include "app/main_window_win.h"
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
    FormServices services{app,       timers,   fonts,   boxes,    settings,
                          processes, shell,    files,   codePage, time,
                          locale,    messages, version, kExePath, Timing::DividedBy(100)};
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

TEST(CaseMappingWin, TheUserLocaleLowerCasesNonAsciiCapitals) {
    EXPECT_EQ(UserLowerCase(L"BRISAL \u00C9COLE \u00C4RGER \u0394\u0399\u0391"),
              L"brisal \u00E9cole \u00E4rger \u03B4\u03B9\u03B1");
    EXPECT_EQ(ui::DefaultApplicationTitle(L"C:\\Tools\\\u00C9TOILE.EXE", UserLowerCase), L"\u00C9toile");
    EXPECT_EQ(ui::DefaultApplicationTitle(L"C:\\Tools\\\u00C4\u00D6\u00DC.exe", UserLowerCase), L"\u00C4\u00F6\u00FC");
    EXPECT_EQ(UserLowerCase(L""), L"");
}

}  // namespace
}  // namespace brisal
