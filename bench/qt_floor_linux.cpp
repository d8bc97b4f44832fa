// qt_floor: what any Qt program pays at brisal's pace, for scripts/bench.sh to set beside brisal
// and the bare calls. brisal's window must wake for every cycle and show the time of each check;
// this does that and nothing else: a timer started again after each tick, and a right-aligned
// label showing "Last check at hh:mm:ss UTC", measured, moved and repainted as brisal's own
// is. It makes no /proc walk and no X requests of its own. It runs until it is ended.
// With --plain it only sleeps GAP_MS in a loop, without Qt: the wake-up every program pays.
//
//   qt_floor [--plain] GAP_MS

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool plain = argc == 3 && std::strcmp(argv[1], "--plain") == 0;
    if (argc != 2 && !plain) {
        std::fprintf(stderr, "usage: qt_floor [--plain] GAP_MS\n");
        return 2;
    }
    const int gapMs = std::atoi(argv[argc - 1]);
    if (plain) {
        const timespec gap{gapMs / 1000, (gapMs % 1000) * 1'000'000L};
        for (;;) {
            nanosleep(&gap, nullptr);
        }
    }
    // As brisal's own window: repaints go through the X connection.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication application(argc, argv);
    QWidget window;
    window.resize(459, 410);
    window.setWindowTitle("qt_floor");
    QLabel label("Timestamp", &window);
    label.setTextFormat(Qt::PlainText);
    label.setAlignment(Qt::AlignRight | Qt::AlignTop);
    window.show();

    QTimer tick;
    tick.setSingleShot(true);
    // The least work for the time: the text is made only when the second has changed.
    time_t shown = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const time_t now = time(nullptr);
        if (now != shown) {
            shown = now;
            tm utc{};
            gmtime_r(&now, &utc);
            char text[32];
            std::snprintf(text, sizeof text, "Last check at %02d:%02d:%02d UTC", utc.tm_hour, utc.tm_min, utc.tm_sec);
            const QString caption = QString::fromLatin1(text);
            const QFontMetrics metrics(label.font());
            const int width = metrics.horizontalAdvance(caption);
            label.setGeometry(450 - width, 111, width, metrics.height());
            label.setText(caption);
        }
        tick.start(gapMs);
    });
    tick.start(gapMs);
    return application.exec();
}
