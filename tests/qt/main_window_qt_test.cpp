/*
 * Runs the whole main window as real Qt widgets over the fakes of FormFixture, and checks its
 * layout, its focus order, its log view and the ways it can end. A test prepares files and answers
 * in the fixture, builds the window, acts on it, then reads the widgets, the log bytes and the
 * stored settings. The endings differ in when they store the settings: closing leaves that to the
 * window's destruction, while a session end or a signal does it at once. Endings are started from
 * zero timers, since RunUntilQuit has to be running the loop when the quit comes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "app/main_window_qt.h"
#include "fakes/form_fixture.h"
#include "qt_test_support.h"
#include "ui/text_qt.h"
#include "ui/timer_qt.h"

namespace brisal {
namespace {

// The main window over the fakes of FormFixture (virtual time unless a test asks for real timers).
struct MainWindowQt : testing::Test {
    test::FormFixture f;
    ui::QtTimerHost qtTimers{f.application};
    // Declared before the window, so the services made for it are destroyed after it.
    std::unique_ptr<FormServices> realTimeServices;
    std::unique_ptr<MainWindow> window;

    MainWindow& Build() {
        window = std::make_unique<MainWindow>(f.services);
        return *window;
    }
    MainWindow& BuildWithRealTimers() {
        // Takes over each of the fixture's services except the timer host. The clock is still the
        // fake one, so real timers fire but the log's time stamps do not follow real time.
        const FormServices& s = f.services;
        realTimeServices.reset(new FormServices{s.application, qtTimers, s.fonts, s.boxes, s.settings, s.processes,
                                                s.shell, s.logFiles, s.codePage, s.clock, s.locale, s.messages,
                                                s.version, s.logFileName, s.logLineBreak, s.timing});
        window = std::make_unique<MainWindow>(*realTimeServices);
        return *window;
    }
    // The window's controls of one kind, in the order they were made.
    template <typename T>
    std::vector<T*> Controls() const {
        // Looks at direct children only, and the tests index the result, so the order in which the
        // window makes its controls matters to them.
        std::vector<T*> found;
        for (QObject* child : window->Widget().children()) {
            if (auto* control = dynamic_cast<T*>(child)) {
                found.push_back(control);
            }
        }
        return found;
    }
    std::wstring LogView() const { return ui::FromQString(Controls<ui::MemoView>().at(0)->toPlainText()); }
    static constexpr const char* kStopEntry = "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 stopping\r\n";
};

TEST_F(MainWindowQt, PlacesEveryControlAsDesigned) {
    Build();
    const std::vector<ui::LabelView*> labels = Controls<ui::LabelView>();
    const std::vector<ui::LabeledEditView*> edits = Controls<ui::LabeledEditView>();
    // The captions of the two edits do not count among these three labels; they are reached
    // through EditLabel().
    ASSERT_EQ(labels.size(), 3u);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Note: "));
    EXPECT_EQ(labels[0]->pos(), QPoint(8, 377));
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Log"));
    EXPECT_EQ(labels[1]->pos(), QPoint(8, 111));
    EXPECT_EQ(labels[2]->text(), QStringLiteral("Timestamp"));
    // QRect::right() is left + width - 1, so adding 1 gives the edge itself. The label is checked
    // by this edge because its left one depends on how wide the font draws the text.
    EXPECT_EQ(labels[2]->geometry().right() + 1, 450);
    EXPECT_EQ(labels[2]->y(), 111);
    EXPECT_EQ(Controls<ui::ButtonView>().at(0)->geometry(), QRect(367, 375, 83, 25));
    EXPECT_EQ(Controls<ui::StringGridView>().at(0)->geometry(), QRect(0, 0, 459, 105));
    EXPECT_EQ(Controls<ui::MemoView>().at(0)->geometry(), QRect(0, 130, 459, 145));
    EXPECT_EQ(edits[0]->geometry().topLeft(), QPoint(8, 296));
    EXPECT_EQ(edits[0]->width(), 153);
    EXPECT_EQ(ui::FromQString(edits[0]->text()), kDefaultProcessName);
    EXPECT_EQ(edits[0]->EditLabel()->text(), QStringLiteral("Process name to monitor"));
    EXPECT_EQ(edits[1]->geometry().topLeft(), QPoint(8, 344));
    EXPECT_EQ(edits[1]->width(), 442);
    EXPECT_EQ(edits[1]->EditLabel()->text(), QStringLiteral("File name of program or script to run for restart"));
}

TEST_F(MainWindowQt, TheButtonHasTheFocusFirstAndTabSkipsTheGrid) {
    Build().Show();
    // Until the window is active, QApplication::focusWidget() can be null, and there would be
    // nothing to send the Tab key to.
    ASSERT_TRUE(test::WaitUntil([&] { return window->Widget().isActiveWindow(); }));
    std::vector<QWidget*> order{QApplication::focusWidget()};
    // Four Tabs pass the three other stops and come back to the button, which shows that the order
    // is a closed ring. They also show that the log view passes Tab on.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected{Controls<ui::ButtonView>().at(0), Controls<ui::LabeledEditView>().at(0),
                                         Controls<ui::MemoView>().at(0), Controls<ui::LabeledEditView>().at(1),
                                         Controls<ui::ButtonView>().at(0)};
    EXPECT_EQ(order, expected);
}

TEST_F(MainWindowQt, TheLogViewShowsTheLogFileNeverItsDesignText) {
    f.files.Put(test::FormFixture::kLogPath, "2024-Jul-04 10:00:00 UTC  one\r\n2024-Jul-04 10:00:01 UTC  two\r\n");
    Build();
    // Nothing ran the event loop since Build, so the log was loaded during construction. The
    // file's CR LF line ends read back as single line feeds.
    EXPECT_EQ(LogView(), L"2024-Jul-04 10:00:00 UTC  one\n2024-Jul-04 10:00:01 UTC  two\n");
}

TEST_F(MainWindowQt, TheFirstWatchCycleRunsOnItsOwnOnceTheWindowIsUp) {
    BuildWithRealTimers().Show();
    ASSERT_TRUE(
        test::WaitUntil([&] { return LogView().find(L"Monitor program V1.2.3.4 starting") != std::wstring::npos; }));
    // Read after the start entry has appeared, so this is the interval in force once the first
    // cycle has run.
    EXPECT_EQ(window->Form().TimerTick.Interval(), f.services.timing.watchIntervalMs);
}

TEST_F(MainWindowQt, ClosingTheWindowAsksAndYesEndsTheProgram) {
    Build().Show();
    f.boxes.answers = {ui::kIdNo};
    window->Widget().close();
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0].text, L"You are still running, are you sure you wish to exit?");
    EXPECT_TRUE(window->Widget().isVisible());
    // After No the log must still be empty: a stop entry written before the answer would record an
    // end that did not happen.
    EXPECT_EQ(f.LogBytes(), "");

    f.boxes.answers = {ui::kIdYes};
    QTimer::singleShot(0, &window->Widget(), [&] { window->Widget().close(); });
    ASSERT_TRUE(test::RunUntilQuit());
    EXPECT_TRUE(f.application.Terminated());
    EXPECT_EQ(f.LogBytes(), kStopEntry);
    EXPECT_EQ(f.StoredSetting(L"ProcessName"), L"<none>") << "stored when the window goes";
    // Destroying the window is the step that stores the settings, hence the same key read before
    // and after it.
    window.reset();
    EXPECT_EQ(f.StoredSetting(L"ProcessName"), kDefaultProcessName);
}

// Log-off and shutdown: the session manager's question, with and without room for the user.
TEST_F(MainWindowQt, TheSessionEndsAsAfterYesOrNotAtAll) {
    struct Case {
        const char* what;
        bool interactionAllowed;
        std::vector<int> answers;
        bool mayEnd;
        std::size_t boxes;
        // Has a default so that only the case that needs a signal has to name it.
        bool signalWhileAsked = false;
    };
    const Case cases[] = {
        {"question answered No", true, {ui::kIdNo}, false, 1},
        {"question answered Yes", true, {ui::kIdYes}, true, 1},
        {"no room for a question", false, {}, true, 0},
        // The question closes as No when the program ends under it.
        {"a signal while the question is open", true, {ui::kIdNo}, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own fixture, so boxes, log and settings start empty; the shared f and
        // window are not used here.
        test::FormFixture g;
        g.boxes.answers = c.answers;
        MainWindow session(g.services);
        if (c.signalWhileAsked) {
            // Set only now because it needs the session. It runs while the box is open, so the
            // request to end arrives before the No is returned, and the end must win over that
            // answer.
            g.boxes.whileShown = [&] { session.EndRequested(); };
        }
        session.Show();
        bool mayEnd = false;
        bool stillRunning = false;
        // An end quits the loop before it comes to the event posted after the question and the
        // timer that event starts: both queues hold whatever the question set going before them.
        QTimer::singleShot(0, &session.Widget(), [&] {
            mayEnd = session.SessionEndQuery(c.interactionAllowed);
            QMetaObject::invokeMethod(
                &session.Widget(),
                [&] {
                    QTimer::singleShot(0, &session.Widget(), [&] {
                        stillRunning = true;
                        QCoreApplication::exit(0);
                    });
                },
                Qt::QueuedConnection);
        });
        ASSERT_TRUE(test::RunUntilQuit());
        // Either way the loop quits and RunUntilQuit succeeds, so only this flag tells who stopped
        // it. After No the timer gets its turn, sets the flag and exits the loop itself; after an
        // end the loop is gone before that.
        EXPECT_EQ(!stillRunning, c.mayEnd);
        EXPECT_EQ(mayEnd, c.mayEnd);
        EXPECT_EQ(g.boxes.shown.size(), c.boxes)
            << (g.boxes.shown.empty() ? std::string() : ToUtf8(g.boxes.shown.back().text));
        // Ended: the stop entry and the settings stored at once, before anything is torn down.
        EXPECT_EQ(g.LogBytes(), c.mayEnd ? kStopEntry : "");
        EXPECT_EQ(g.StoredSetting(L"RestartAction"), c.mayEnd ? std::wstring(kDefaultRestartAction) : L"<none>");
        EXPECT_EQ(g.application.Terminated(), c.mayEnd);
    }
}

TEST_F(MainWindowQt, ASignalToEndEndsAsAfterYesWithoutAQuestionEvenWhenTheLogIsHeld) {
    f.files.Put(test::FormFixture::kLogPath, "");
    // With the file held the stop entry cannot be written to it, and this must neither open a box
    // nor keep the program running.
    f.files.heldByOthers.insert(test::FormFixture::kLogPath);
    Build().Show();
    window->Form().LabeledEditProcessName.SetText(L"chromium");
    QTimer::singleShot(0, &window->Widget(), [&] { window->EndRequested(); });
    ASSERT_TRUE(test::RunUntilQuit());
    EXPECT_TRUE(f.boxes.shown.empty());
    // The window still exists here, so the edited name was stored by the request itself and not by
    // the destructor.
    EXPECT_EQ(f.StoredSetting(L"ProcessName"), L"chromium");
    // The entry is looked for in the view, since the held file cannot show it.
    EXPECT_NE(LogView().find(L"Monitor program V1.2.3.4 stopping"), std::wstring::npos);
}

}  // namespace
}  // namespace brisal
