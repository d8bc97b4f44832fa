// QtWindow: a Qt Widgets window for the Linux tests, on the display that DISPLAY names.
//
//   QtWindow [--minimized]
//
// Shows one top-level window (minimized when asked) and runs until it is closed or killed. Qt
// answers the window manager's pings itself.

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // A plain top-level widget, as an application's main window is, not a label of its own.
    QWidget window;
    QLabel label(QStringLiteral("Brisal's test window"), &window);
    window.setWindowTitle(QStringLiteral("QtWindow"));
    window.resize(320, 200);
    if (argc > 1 && std::strcmp(argv[1], "--minimized") == 0) {
        window.showMinimized();
    } else {
        window.show();
    }
    return QApplication::exec();
}
