// The watchdog for real on a Wayland desktop (a headless compositor, its session bus and
// accessibility bus), on the reference compositor with XWayland and on GNOME's: brisal's window is
// a native Wayland client; native Wayland programs are probed over the accessibility bus, hung ones
// terminated and restarted; a Qt program that is not on that bus is told of once and never
// terminated; an X11 program under XWayland keeps its ping; a frozen Firefox is terminated, and the
// one the restart action starts is on the bus and watched. brisal runs with accessibility on, so
// that its caption and labels can be read as a screen reader reads them; the programs its restart
// script starts inherit that.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"
#include "wayland_stack.h"

namespace brisal::test {

// Names the compositor in the tests' names.
void PrintTo(WaylandStack::Compositor compositor, std::ostream* out) {
    *out << (compositor == WaylandStack::Compositor::Weston ? "weston" : "mutter");
}

namespace {

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";
const std::map<std::string, std::string> kAccessible{{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};

using Compositor = WaylandStack::Compositor;

class BrisalWaylandE2e : public BrisalE2e, public testing::WithParamInterface<Compositor> {
  protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
        BrisalE2e::TearDownTestSuite();
    }
    // One desktop for the suite, made by its first test. The fixture's X11 view of windows looks
    // at the compositor's XWayland (with its cookie, where it asks for one): the session offers
    // X11 too, and brisal must still choose Wayland. Without an XWayland, a virtual X screen stands
    // for it.
    void SetUp() override {
        if (!stack_) {
            stack_ = new WaylandStack({.xwayland = true, .compositor = On()});
            if (!stack_->XDisplay().empty()) {
                setenv("DISPLAY", stack_->XDisplay().c_str(), 1);
                if (!stack_->XAuthority().empty()) {
                    setenv("XAUTHORITY", stack_->XAuthority().c_str(), 1);
                }
            } else if (stack_->Ready()) {
                BrisalE2e::SetUpTestSuite();
            }
        }
        if (!stack_->Ready()) {
            FAIL() << "no Wayland desktop for the test: " << stack_->Error();
        }
        BrisalE2e::SetUp();
    }
    // The compositor of a test run on both; the reference one for the tests of it alone.
    Compositor On() const {
        return testing::UnitTest::GetInstance()->current_test_info()->value_param() ? GetParam() : Compositor::Weston;
    }
    void TearDown() override {
        brisal_ = Child();
        BrisalE2e::TearDown();
    }

    // A Wayland session as a desktop starts one: no platform chosen for Qt, the session's type
    // tells. The runtime folder stays the test's own; the compositor's socket is a full path.
    std::map<std::string, std::string> Environment() const override {
        std::map<std::string, std::string> environment = BrisalE2e::Environment();
        const std::string runtime = environment["XDG_RUNTIME_DIR"];
        for (const auto& [variable, value] : stack_->Environment()) {
            environment[variable] = value;
        }
        environment["XDG_RUNTIME_DIR"] = runtime;
        environment.erase("QT_QPA_PLATFORM");
        return environment;
    }
    std::map<std::string, std::string> With(std::map<std::string, std::string> extra) const {
        std::map<std::string, std::string> environment = Environment();
        for (auto& [variable, value] : extra) {
            environment[variable] = std::move(value);
        }
        return environment;
    }

    // Starts the fast brisal and waits until its window shows on the accessibility bus.
    void StartBrisalOnWayland() {
        brisal_ = Child({BRISAL_E2E_PROGRAM}, With(kAccessible), Folder() + "/brisal.out");
        const bool shown = WaitFor([&] { return !WaylandCaption().empty() || !brisal_.Running(); });
        ASSERT_TRUE(shown && brisal_.Running()) << "brisal's window did not show";
    }
    // brisal's window title, read on the accessibility bus.
    std::string WaylandCaption() const {
        const std::vector<std::string> titles = stack_->AccessibleNames(brisal_.Pid());
        const auto caption = std::find_if(titles.begin(), titles.end(), [](const std::string& title) {
            return title.rfind("Brisal", 0) == 0 || title.find("   OK at ") != std::string::npos ||
                   title.find("   down at ") != std::string::npos;
        });
        return caption == titles.end() ? std::string() : *caption;
    }
    bool WaitForWaylandCaption(const std::function<bool(const std::string&)>& condition) {
        const bool came = WaitFor([&] { return condition(WaylandCaption()); });
        if (!came) {
            ADD_FAILURE() << "the caption stayed \"" << WaylandCaption() << "\"";
        }
        return came;
    }
    // The last-check label, which every watch cycle sets.
    std::string LastCheck() const {
        for (const std::string& name : stack_->AccessibleNames(brisal_.Pid(), 3)) {
            if (name.rfind("Last check at ", 0) == 0) {
                return name;
            }
        }
        return {};
    }
    // Waits until the watch cycles have set the last-check label to `count` different times, so
    // at least that many cycles have run.
    bool WaitForCycles(std::size_t count) {
        std::set<std::string> seen;
        return WaitFor(
            [&] {
                if (const std::string label = LastCheck(); !label.empty()) {
                    seen.insert(label);
                }
                return seen.size() >= count;
            },
            static_cast<int>(count) * 2000 + kWaitLimitMs);
    }

    // The log's entries but those telling of a program without a window to probe: a program
    // started while brisal watches may take longer than two of the fast brisal's cycles to join
    // the accessibility bus, and is rightly told of then.
    std::vector<std::string> EntriesBesideNotices() const {
        std::vector<std::string> entries = LogEntries();
        std::erase_if(entries, [](const std::string& entry) {
            return entry.find(" runs without a window that can be probed ") != std::string::npos;
        });
        return entries;
    }

    Child StartProgram(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra) {
        return Child(command, With(extra), Folder() + "/programs.out");
    }
    Child StartDemo(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra) {
        std::vector<std::string> command{DemoFolder() + "/torvek"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return StartProgram(command, extra);
    }

    static WaylandStack& Stack() { return *stack_; }
    Child& BrisalOnWayland() { return brisal_; }

  private:
    static inline WaylandStack* stack_ = nullptr;
    Child brisal_;
};

// Every running process of that executable file.
std::vector<pid_t> PidsOf(const std::string& executable) {
    std::vector<pid_t> pids;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            std::filesystem::read_symlink(entry.path() / "exe", error) == executable) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

TEST_P(BrisalWaylandE2e, BrisalsWindowIsANativeWaylandClient) {
    StartBrisalOnWayland();
    EXPECT_EQ(WaylandCaption(), "Brisal - V" BRISAL_VERSION_TEXT);
    // Shown, and not through XWayland; drawn by the CPU, without loading any OpenGL.
    EXPECT_TRUE(Screen().WindowsOf(BrisalOnWayland().Pid()).empty());
    EXPECT_EQ(OpenGlLibrariesOf(BrisalOnWayland().Pid()), std::optional(std::set<std::string>{}));
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
}

TEST_P(BrisalWaylandE2e, AHungQtProgramIsTerminatedRestartedAndProbedAgain) {
    StartBrisalOnWayland();
    Child torvek = StartDemo({"--hang-after=4000"}, kAccessible);
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    ASSERT_TRUE(WaitForWaylandCaption(Down));
    ASSERT_TRUE(torvek.WaitForExit());
    EXPECT_EQ(torvek.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(EntriesBesideNotices(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(torvek.Pid()), kRestartTimer, "Running: " + Script(),
                                        "Restart succeeded", "Monitoring continues ..."}));

    // The one the script started answers on the accessibility bus in turn.
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    const std::vector<pid_t> running = TorvekPids();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], torvek.Pid());
    EXPECT_TRUE(Stack().WaitUntilAccessible(running[0], std::chrono::seconds(1)));
}

// A copy of zenity in the test's folder, so that every one started, the restarted one included,
// is found and ended with the test.
TEST_P(BrisalWaylandE2e, AFrozenGtkProgramIsTerminatedAndRestarted) {
    const std::string zenity = DemoFolder() + "/zenity";
    std::filesystem::copy_file("/usr/bin/zenity", zenity);
    const std::string script = DemoFolder() + "/restart-zenity.sh";
    std::ofstream(script) << "#!/bin/sh\nGDK_BACKEND=wayland exec " << zenity << " --info --text=Brisal\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    PlantSettings("zenity", script);
    StartBrisalOnWayland();
    const auto zenityAnswered = [](const std::string& caption) { return caption.rfind("zenity   OK at ", 0) == 0; };
    Child frozen = StartProgram({zenity, "--info", "--text=Brisal"}, {{"GDK_BACKEND", "wayland"}});
    ASSERT_TRUE(WaitForWaylandCaption(zenityAnswered));
    kill(frozen.Pid(), SIGSTOP);
    ASSERT_TRUE(frozen.WaitForExit());
    EXPECT_EQ(frozen.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(EntriesBesideNotices(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(frozen.Pid()), kRestartTimer, "Running: " + script,
                                        "Restart succeeded", "Monitoring continues ..."}));

    // The one the script started is a Wayland client on the accessibility bus, and answers.
    std::vector<pid_t> restarted;
    ASSERT_TRUE(WaitFor([&] { return !(restarted = PidsOf(zenity)).empty(); }));
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_TRUE(Stack().WaitUntilAccessible(restarted[0], std::chrono::milliseconds(kWaitLimitMs)));
    EXPECT_TRUE(WaitForWaylandCaption(zenityAnswered));
    kill(restarted[0], SIGKILL);
}

// Three of its siblings hang in turn and are terminated at their 15th unanswered probe, so the
// program that answers has been probed at least 45 times.
TEST_P(BrisalWaylandE2e, AnAnsweringProgramIsNeverTerminated) {
    Child answering = StartDemo({"--title=Answering"}, kAccessible);
    ASSERT_TRUE(Stack().WaitUntilAccessible(answering.Pid(), std::chrono::milliseconds(kWaitLimitMs)));
    StartBrisalOnWayland();
    Child first = StartDemo({}, kAccessible);
    std::vector<pid_t> hung{first.Pid()};
    for (int round = 0; round < 3; ++round) {
        const pid_t sibling = hung.back();
        // A program that never showed brisal a window is unknown, not hung: it is frozen only
        // once brisal has had a few cycles to find its window.
        ASSERT_TRUE(Stack().WaitUntilAccessible(sibling, std::chrono::milliseconds(kWaitLimitMs)));
        ASSERT_TRUE(WaitForCycles(3));
        kill(sibling, SIGSTOP);
        ASSERT_TRUE(WaitForLogEntry(StoppedEntry(sibling)));
        pid_t restarted = 0;
        ASSERT_TRUE(WaitFor([&] {
            for (const pid_t pid : TorvekPids()) {
                if (pid != answering.Pid() && std::find(hung.begin(), hung.end(), pid) == hung.end()) {
                    restarted = pid;
                }
            }
            return restarted != 0;
        }));
        hung.push_back(restarted);
    }
    EXPECT_TRUE(answering.Running());
    const std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), StoppedEntry(answering.Pid())), 0);
}

TEST_P(BrisalWaylandE2e, AQtProgramNotOnTheAccessibilityBusIsToldOfOnceAndNeverTerminated) {
    Child torvek = StartDemo({}, {});
    StartBrisalOnWayland();
    const std::string told =
        "torvek runs without a window that can be probed on this Wayland desktop, so a hang "
        "would go unnoticed. Start it with ACCESSIBILITY_ENABLED=1, "
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and GNOME_ACCESSIBILITY=1 in its environment, or through "
        "the restart action, "
        "to have it watched.";
    ASSERT_TRUE(WaitForLogEntry(told));
    // Fifteen cycles and more: enough for a termination, were it probed and hung.
    kill(torvek.Pid(), SIGSTOP);
    ASSERT_TRUE(WaitForCycles(17));
    EXPECT_TRUE(torvek.Running());
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), told}));
    kill(torvek.Pid(), SIGCONT);
}

// On both compositors through their XWayland.
TEST_P(BrisalWaylandE2e, AnX11ProgramUnderXWaylandKeepsItsPing) {
    StartBrisalOnWayland();
    // Not on the accessibility bus: only its X11 window can answer.
    Child torvek = StartDemo({}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    kill(torvek.Pid(), SIGSTOP);
    ASSERT_TRUE(torvek.WaitForExit());
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(torvek.Pid())));
}

// One suite per compositor, so that each starts its desktop once.
INSTANTIATE_TEST_SUITE_P(Weston,
                         BrisalWaylandE2e,
                         testing::Values(Compositor::Weston),
                         testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Mutter,
                         BrisalWaylandE2e,
                         testing::Values(Compositor::Mutter),
                         testing::PrintToStringParamName());

// Prefs of a fresh Firefox profile that keep it quick and quiet: no first-run pages, no question,
// nothing fetched (and a proxy that leads nowhere, for whatever is fetched all the same).
const char* const kQuietFirefox = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.page", 0);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_override_url", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.normandy.enabled", false);
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.systemAddon.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.region.update.enabled", false);
user_pref("browser.region.network.url", "");
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("media.gmp-manager.url", "");
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.socks_remote_dns", true);
user_pref("network.proxy.no_proxies_on", "");
)";

// Firefox joins the accessibility bus only with GNOME_ACCESSIBILITY=1: it is started with it, and
// the one brisal's restart action starts has it from brisal alone, which runs without it.
TEST_F(BrisalWaylandE2e, AFrozenFirefoxIsTerminatedRestartedAndProbedAgain) {
    const auto began = std::chrono::steady_clock::now();
    const std::string profile = Folder() + "/firefox-profile";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(Folder() + "/home");
    std::ofstream(profile + "/user.js") << kQuietFirefox;
    const std::string script = DemoFolder() + "/restart-firefox.sh";
    std::ofstream(script) << "#!/bin/sh\nHOME='" << Folder() << "/home' MOZ_ENABLE_WAYLAND=1 "
                          << "/usr/lib/firefox-esr/firefox-esr --new-instance --profile '" << profile
                          << "' about:blank </dev/null >>'" << Folder() << "/firefox.out' 2>&1 &\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    PlantSettings("firefox-esr", script);
    ASSERT_EQ(With({}).count("GNOME_ACCESSIBILITY"), 0u) << "brisal runs without it";
    // Every Firefox of the profile goes with the test.
    const auto firefoxes = [&] {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string number = entry.path().filename().string();
            if (number.find_first_not_of("0123456789") == std::string::npos &&
                ReadText(entry.path().string() + "/cmdline").find(profile) != std::string::npos) {
                found.push_back(std::stoi(number));
            }
        }
        return found;
    };
    struct EndFirefox {
        std::function<std::vector<pid_t>()> firefoxes;
        ~EndFirefox() {
            for (const pid_t pid : firefoxes()) {
                kill(pid, SIGKILL);
            }
        }
    } endFirefox{firefoxes};
    // The one that shows the window: the process of the profile that is on the accessibility bus.
    const auto onTheBus = [&](pid_t other) {
        pid_t shown = 0;
        WaitFor([&] {
            const std::vector<pid_t> accessible = Stack().AccessibleProcesses();
            for (const pid_t pid : firefoxes()) {
                if (pid != other && std::find(accessible.begin(), accessible.end(), pid) != accessible.end()) {
                    shown = pid;
                }
            }
            return shown != 0;
        });
        return shown;
    };
    const auto answered = [](const std::string& caption) { return caption.rfind("firefox-esr   OK at ", 0) == 0; };

    Child starter({"/bin/sh", script}, With({{"GNOME_ACCESSIBILITY", "1"}}), Folder() + "/starter.out");
    const pid_t first = onTheBus(0);
    ASSERT_NE(first, 0) << "Firefox did not join the accessibility bus:\n" << ReadText(Folder() + "/firefox.out");
    StartBrisalOnWayland();
    ASSERT_TRUE(WaitForWaylandCaption(answered));

    ASSERT_EQ(kill(first, SIGSTOP), 0);
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(first)));
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    // A cycle may find the new Firefox before it is on the bus, and tell of it once: entries after
    // these are not the restart's.
    std::vector<std::string> entries = LogEntries();
    entries.resize(std::min<std::size_t>(entries.size(), 6));
    EXPECT_EQ(entries, (std::vector<std::string>{StartEntry(), StoppedEntry(first), kRestartTimer, "Running: " + script,
                                                 "Restart succeeded", "Monitoring continues ..."}));
    const pid_t second = onTheBus(first);
    ASSERT_NE(second, 0) << "the restarted Firefox did not join the accessibility bus";
    ASSERT_TRUE(WaitForWaylandCaption(answered)) << "the restarted Firefox is not probed";
    std::cout << "Firefox's test took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()
              << " ms\n";
}

}  // namespace
}  // namespace brisal::test
