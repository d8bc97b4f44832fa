// Program entry of brisal, the Linux program.

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QSessionManager>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>

#include "app/end_signals_qt.h"
#include "app/main_window_qt.h"
#include "app/probe_wait_qt.h"
#include "app/single_instance.h"
#include "launch/session_bus_linux.h"
#include "launch/shell.h"
#include "log/code_page.h"
#include "log/journal.h"
#include "log/log_files.h"
#include "probe/process_system.h"
#include "probe/x11_windows_linux.h"
#include "record/hang_record.h"
#include "settings/registry.h"
#include "settings/registry_variables.h"
#include "ui/application.h"
#include "ui/font.h"
#include "ui/message_box.h"
#include "ui/text_qt.h"
#include "ui/timer_qt.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"
#include "util/filename.h"
#include "util/timing.h"
#include "util/version.h"

#ifndef BRISAL_TIME_DIVISOR
#define BRISAL_TIME_DIVISOR 1
#endif

namespace brisal {
namespace {

// What runs while the event loop does, made in this order and destroyed the other way round.
struct Program {
    Program(ui::Application& app, const RegistryContext& settings, const std::wstring& exePath)
        : probeWait(app),
          timers(app),
          version(ReadVersionInfo()),
          journal(SystemJournal()),
          services{app,
                   timers,
                   ui::SystemFonts(),
                   ui::SystemMessageBoxes(),
                   settings,
                   SystemProcesses(),
                   SystemShell(),
                   SystemLogFiles(),
                   SystemAnsiCodePage(),
                   SystemClock(),
                   UserLocaleInfo(),
                   SystemMessages(),
                   *version,
                   SystemLogFileName(exePath),
                   std::wstring(kSystemLineBreak),
                   Timing::DividedBy(BRISAL_TIME_DIVISOR),
                   &SystemHangRecords()},
          window(services, journal.get()),
          endSignals([this](int) { window.EndRequested(); }) {}

    // The probes wait on the event loop from the first cycle to the last.
    QtProbeWait probeWait;
    ui::QtTimerHost timers;
    std::unique_ptr<VersionInfo> version;
    std::unique_ptr<LogObserver> journal;  // outlives the window, whose log it observes
    FormServices services;
    MainWindow window;
    EndSignals endSignals;
};

// In lower case by the rules of the user's locale.
std::wstring QtLowerCase(std::wstring_view text) {
    return ui::FromQString(QLocale::system().toLower(ui::ToQString(text)));
}

// How long the session bus may take to answer a Hello at the start: a healthy bus answers in
// milliseconds, a busy machine may take longer.
constexpr std::chrono::milliseconds kSessionBusLimit{3000};

// A variable that tunes Qt's start, set for that start only, so that the programs brisal starts get
// the environment it got. One the user set stays as the user set it.
class StartupVariable {
  public:
    StartupVariable(const char* name, const char* value) : name_(name), ours_(!qEnvironmentVariableIsSet(name)) {
        if (ours_) {
            qputenv(name_, value);
        }
    }
    StartupVariable(const StartupVariable&) = delete;
    StartupVariable& operator=(const StartupVariable&) = delete;
    ~StartupVariable() { Release(); }
    void Release() {
        if (ours_) {
            qunsetenv(name_);
            ours_ = false;
        }
    }

  private:
    const char* name_;
    bool ours_;
};

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace
}  // namespace brisal

int main(int argc, char** argv) {
    using namespace brisal;
    const std::wstring exePath = ExecutablePath();
    // Before anything else: a second start of this name touches neither the log nor the settings.
    const std::wstring instanceName = ProgramInstanceName(exePath);
    InstanceClaim claim(instanceName);
    if (claim.HeldElsewhere()) {
        BringMarkedWindowForward(instanceName);
        return 0;
    }

    // Where the settings live is fixed before any of them is loaded.
    RegistryContext settings(SystemRegistry(), exePath);
    ApplyVendorRule(settings);

    // Qt's accessibility bridge joins the session bus as the window is built, and waits for it
    // without a limit: a bus that accepts and never answers would keep the window from ever showing
    // and brisal from watching. Such a bus is left out of brisal's own libraries for this run (its
    // window is then not offered to screen readers); the programs it starts still get it. Asked
    // while brisal has no other thread, since that may change the environment.
    SetSilentSessionBusAside(kSessionBusLimit);

    // The window repaints a label or a few cells at a time: sent through the X connection that
    // costs less than a shared-memory image, whose every reuse first waits for the server.
    StartupVariable imagesThroughTheConnection("QT_XCB_NO_MITSHM", "1");
    // On Wayland this Qt loads its OpenGL buffer integration, and with it the system's OpenGL driver
    // (twice brisal's memory), only to ask whether it allows drawing the title bar in the window;
    // widgets drawn by the CPU never use it. Without that title bar it is never loaded: the
    // compositor's own title bar remains where it draws one. Read when the first window shows.
    StartupVariable noOpenGlForTheTitleBar("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    QApplication qt(argc, argv);
    imagesThroughTheConnection.Release();
    // Closing is the close question's to decide; log-off asks it through the session manager.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("brisal"));
    QApplication::setWindowIcon(ProgramIcon());

    ui::Application app(ui::SystemMessageBoxes(), ui::DefaultApplicationTitle(exePath, QtLowerCase));
    int exitCode = 1;
    {
        // A failure to build the window ends the program after its error box. The event loop runs
        // outside: each peer shows the failures of the events it delivers.
        std::unique_ptr<Program> program;
        app.Dispatch([&] { program = std::make_unique<Program>(app, settings, exePath); });
        if (program) {
            MainWindow& window = program->window;
            // The question before log-off or shutdown; No refuses it.
            QObject::connect(&qt, &QGuiApplication::commitDataRequest, &window.Widget(),
                             [&window](QSessionManager& manager) {
                                 const bool interaction = manager.allowsInteraction();
                                 const bool mayEnd = window.SessionEndQuery(interaction);
                                 if (interaction) {
                                     manager.release();
                                 }
                                 if (!mayEnd) {
                                     manager.cancel();
                                 }
                             });
            // Brisal starts at log-in by its autostart entry, not by the session's restart list.
            QObject::connect(&qt, &QGuiApplication::saveStateRequest, &window.Widget(),
                             [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
            // Drawn on an X server that a hung client holds, the window would block the watching.
            SetDisplayHeldObserver([](bool held) {
                if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        widget->setUpdatesEnabled(!held);
                    }
                }
            });
            window.Show();
            noOpenGlForTheTitleBar.Release();
            claim.MarkWindow(static_cast<std::uintptr_t>(window.Widget().winId()));
            exitCode = QApplication::exec();
            claim.MarkWindow(0);
        }
    }
    return exitCode;
}
