// torvek: a small Qt window program for Brisal to watch on Linux, the demo beside brisal.
//
// Without arguments it shows a window with a "Hang" button: a click blocks its event loop for
// good, so its window answers no more pings and Brisal sees it stall. Options:
//   --hang-after=MS   block the event loop MS milliseconds after start
//   --no-window       run without a window, which Brisal lists but never probes
//   --title=TEXT      window title (default "Torvek")
// restart-torvek.sh beside it starts it again.

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <thread>

namespace {

[[noreturn]] void Hang() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool windowless = [&] {
        for (int i = 1; i < argc; ++i) {
            if (QByteArray(argv[i]) == "--no-window") {
                return true;
            }
        }
        return false;
    }();
    // Without a window it needs no display either.
    if (windowless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A program for Brisal to watch"));
    parser.addHelpOption();
    const QCommandLineOption hangAfter(QStringLiteral("hang-after"),
                                       QStringLiteral("Stop answering <ms> milliseconds after start."),
                                       QStringLiteral("ms"));
    const QCommandLineOption noWindow(QStringLiteral("no-window"), QStringLiteral("Run without a window."));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Window title."), QStringLiteral("text"),
                                   QStringLiteral("Torvek"));
    parser.addOptions({hangAfter, noWindow, title});
    parser.process(app);

    if (parser.isSet(hangAfter)) {
        QTimer::singleShot(parser.value(hangAfter).toInt(), [] { Hang(); });
    }
    QWidget window;
    if (!windowless) {
        window.setWindowTitle(parser.value(title));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Answering. Click Hang to stop answering for good.")));
        auto* hang = new QPushButton(QStringLiteral("Hang"));
        QObject::connect(hang, &QPushButton::clicked, [] { Hang(); });
        layout->addWidget(hang);
        window.show();
    }
    return QApplication::exec();
}
