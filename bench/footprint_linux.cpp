// footprint: brisal's memory after start on each kind of desktop, side by side: on a virtual X
// screen (Xvfb), and as a native Wayland client of the headless reference compositor and of
// GNOME's. For each it prints the resident size, the proportional size (shared pages divided among
// the processes that map them, so it moves with what else runs), its private pages alone, and how
// many OpenGL libraries brisal has mapped (see OpenGlLibrariesOf); the dispatch libraries that Qt
// Gui links itself are counted apart. Exits non-zero when a desktop or brisal does not come up, or
// when an OpenGL library is mapped.
//
//   footprint

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wayland_stack.h"

namespace {

namespace fs = std::filesystem;
using brisal::test::WaylandStack;

// How long brisal may take to come up on a loaded machine, and how long it is left after its start
// entry for its window to show and settle.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kSettle{3};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value in kB of a "Name:   123 kB" line.
long Kilobytes(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return -1;
}

struct Figures {
    long residentKb = -1;
    long proportionalKb = -1;
    long privateKb = -1;             // its own pages alone, whatever else runs
    std::set<std::string> openGl;    // drivers and integrations
    std::set<std::string> dispatch;  // the stubs Qt Gui links
};

Figures Measure(pid_t pid) {
    Figures figures;
    const std::string proc = "/proc/" + std::to_string(pid);
    figures.residentKb = Kilobytes(ReadText(proc + "/status"), "VmRSS");
    const std::string rollup = ReadText(proc + "/smaps_rollup");
    figures.proportionalKb = Kilobytes(rollup, "Pss");
    figures.privateKb = Kilobytes(rollup, "Private_Clean") + Kilobytes(rollup, "Private_Dirty");
    figures.openGl = brisal::test::OpenGlLibrariesOf(pid, &figures.dispatch)
                         .value_or(std::set<std::string>{"(its map was not read)"});
    return figures;
}

// Runs brisal with fresh folders in `environment` until its window has settled, and measures it.
std::optional<Figures> RunBrisal(const std::map<std::string, std::string>& environment,
                                 const fs::path& folder,
                                 std::string& why) {
    for (const char* sub : {"config", "state", "runtime"}) {
        fs::create_directories(folder / sub);
    }
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    // The desktop's variables, no platform chosen for Qt, and folders of its own (the compositor's
    // socket is a full path).
    std::map<std::string, std::optional<std::string>> variables{
        {"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& [variable, value] : environment) {
        variables[variable] = value;
    }
    variables["XDG_CONFIG_HOME"] = (folder / "config").string();
    variables["XDG_STATE_HOME"] = (folder / "state").string();
    variables["XDG_RUNTIME_DIR"] = (folder / "runtime").string();
    WaylandStack::Program brisal({BRISAL_PROGRAM}, variables, folder / "brisal.out");
    const fs::path log = folder / "state/Ostrand/brisal.log";
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (ReadText(log).find(" starting") == std::string::npos) {
        if (!brisal.Running() || std::chrono::steady_clock::now() > deadline) {
            why = brisal.Running() ? "brisal did not start in time" : brisal.Gone();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(kSettle);
    if (!brisal.Running()) {
        why = brisal.Gone();
        return std::nullopt;
    }
    return Measure(brisal.Pid());
}

// A virtual X screen of its own, ended when it goes.
class VirtualScreen {
  public:
    explicit VirtualScreen(const fs::path& folder) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        xvfb_ = std::make_unique<WaylandStack::Program>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"},
            std::map<std::string, std::optional<std::string>>{}, folder / "xvfb.out", ends[1]);
        close(ends[1]);
        char c = 0;
        while (read(ends[0], &c, 1) == 1 && c != '\n') {
            number_ += c;
        }
        close(ends[0]);
    }
    std::string Display() const { return number_.empty() ? std::string() : ":" + number_; }

  private:
    std::unique_ptr<WaylandStack::Program> xvfb_;
    std::string number_;
};

double Megabytes(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

// The median of each size over the rounds; the libraries of them all.
Figures Median(std::vector<Figures> rounds) {
    Figures median;
    const auto middle = [&rounds](long Figures::*size) {
        std::vector<long> values;
        for (const Figures& round : rounds) {
            values.push_back(round.*size);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    median.residentKb = middle(&Figures::residentKb);
    median.proportionalKb = middle(&Figures::proportionalKb);
    median.privateKb = middle(&Figures::privateKb);
    for (const Figures& round : rounds) {
        median.openGl.insert(round.openGl.begin(), round.openGl.end());
        median.dispatch.insert(round.dispatch.begin(), round.dispatch.end());
    }
    return median;
}

}  // namespace

// The three desktops run side by side, and brisal starts on each in turn, three rounds: the
// proportional size depends on what else maps the same libraries at that moment, which the rounds
// spread evenly, and the median of each is printed.
int main() {
    constexpr int kRounds = 3;
    const fs::path folder = fs::temp_directory_path() / ("brisal-footprint-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    int status = 0;
    {
        VirtualScreen screen(folder);
        WaylandStack weston({.compositor = WaylandStack::Compositor::Weston});
        WaylandStack mutter({.compositor = WaylandStack::Compositor::Mutter});
        struct Desktop {
            std::string name;
            std::string error;  // empty when it runs
            std::map<std::string, std::string> environment;
            std::vector<Figures> rounds;
        };
        std::vector<Desktop> desktops{{"X11 (Xvfb)",
                                       screen.Display().empty() ? "Xvfb did not start" : "",
                                       {{"DISPLAY", screen.Display()}, {"XDG_SESSION_TYPE", "x11"}},
                                       {}},
                                      {"Wayland (weston)", weston.Error(), weston.Environment(), {}},
                                      {"Wayland (mutter)", mutter.Error(), mutter.Environment(), {}}};
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < desktops.size(); ++i) {
                Desktop& desktop = desktops[i];
                if (!desktop.error.empty()) {
                    continue;
                }
                const fs::path runFolder = folder / (std::to_string(i) + "-" + std::to_string(round));
                if (const std::optional<Figures> figures = RunBrisal(desktop.environment, runFolder, desktop.error)) {
                    desktop.rounds.push_back(*figures);
                }
            }
        }

        std::printf("%-18s %10s %14s %10s %8s %16s   (median of %d rounds)\n", "brisal after start", "resident",
                    "proportional", "private", "OpenGL", "dispatch stubs", kRounds);
        std::optional<Figures> x11;
        for (const Desktop& desktop : desktops) {
            if (!desktop.error.empty()) {
                std::printf("%-18s did not run: %s\n", desktop.name.c_str(), desktop.error.c_str());
                status = 1;
                continue;
            }
            const Figures f = Median(desktop.rounds);
            std::printf("%-18s %7.1f MB %11.1f MB %7.1f MB %8zu %16zu", desktop.name.c_str(), Megabytes(f.residentKb),
                        Megabytes(f.proportionalKb), Megabytes(f.privateKb), f.openGl.size(), f.dispatch.size());
            if (&desktop == &desktops.front()) {
                x11 = f;
            } else if (x11) {
                std::printf("   %.2fx / %.2fx / %.2fx of X11 (aim: at most 1.2)",
                            static_cast<double>(f.residentKb) / static_cast<double>(x11->residentKb),
                            static_cast<double>(f.proportionalKb) / static_cast<double>(x11->proportionalKb),
                            static_cast<double>(f.privateKb) / static_cast<double>(x11->privateKb));
            }
            std::printf("\n");
            for (const std::string& library : f.openGl) {
                std::printf("    OpenGL library mapped: %s\n", library.c_str());
            }
            if (!f.openGl.empty()) {
                status = 1;
            }
        }
    }
    fs::remove_all(folder);
    return status;
}
