// The metrics file of the real brisal: it counts a hung demo's termination and restart, says
// "stopped" when brisal ends, and the node exporter's text file collector serves it over HTTP. A
// file that cannot be written is one log entry and changes nothing else.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

class MetricsE2e : public BrisalE2e {
  protected:
    // The settings with MetricsFile added, as a person adds it by hand.
    void SetMetricsFile(const std::string& path) {
        std::ofstream(SettingsPath(), std::ios::binary | std::ios::app) << "MetricsFile=" << path << "\n";
    }
    static bool Holds(const std::string& text, const std::string& sample) {
        return text.find("\n" + sample + "\n") != std::string::npos;
    }
};

// A port on the loopback that nothing listens on now.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// The body of GET /metrics on the loopback port; empty when nothing answers.
std::string FetchMetrics(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
                reply.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    close(fd);
    const std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

TEST_F(MetricsE2e, ATerminationAndARestartAreCountedAndServedByTheNodeExporter) {
    const std::string folder = Folder() + "/textfile";
    fs::create_directories(folder);
    const std::string metrics = folder + "/brisal.prom";
    SetMetricsFile(metrics);
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    ASSERT_TRUE(WaitFor([&] { return Holds(ReadText(metrics), "brisal_watching 1"); }));

    ClickHang(torvekWindow);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    ASSERT_TRUE(WaitForCaption(Answered));
    ASSERT_TRUE(WaitFor([&] { return Holds(ReadText(metrics), "brisal_restarts_total 1"); })) << ReadText(metrics);
    const std::string text = ReadText(metrics);
    for (const char* sample :
         {"brisal_watching 1", "brisal_terminations_total 1", "brisal_termination_failures_total 0",
          "brisal_restarts_total 1", "brisal_restart_failures_total 0"}) {
        EXPECT_TRUE(Holds(text, sample)) << sample << " in\n" << text;
    }
    EXPECT_TRUE(Holds(text, "brisal_info{version=\"" BRISAL_VERSION_TEXT "\",process_name=\"torvek\"} 1")) << text;

    // The exporter as a fleet runs it, here on a loopback port of the test's and for this folder alone.
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Child exporter({"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                    "--collector.disable-defaults", "--collector.textfile", "--collector.textfile.directory=" + folder},
                   {}, Folder() + "/exporter.out");
    std::string served;
    ASSERT_TRUE(WaitFor([&] {
        served = FetchMetrics(port);
        return !served.empty() || !exporter.Running();
    }));
    ASSERT_TRUE(exporter.Running()) << ReadText(Folder() + "/exporter.out");
    EXPECT_TRUE(Holds(served, "brisal_terminations_total 1")) << served;
    EXPECT_TRUE(Holds(served, "brisal_restarts_total 1")) << served;
    EXPECT_TRUE(Holds(served, "node_textfile_scrape_error 0")) << served;

    // A clean end leaves the file telling so.
    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_TRUE(Holds(ReadText(metrics), "brisal_watching 0")) << ReadText(metrics);
    EXPECT_TRUE(Holds(FetchMetrics(port), "brisal_watching 0"));
}

TEST_F(MetricsE2e, AnUnwritableFileIsOneEntryAndNothingElse) {
    const std::string metrics = Folder() + "/no such folder/brisal.prom";
    SetMetricsFile(metrics);
    Child torvek = StartTorvek();
    ASSERT_NE(TorvekWindow(torvek.Pid()), 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    // Many cycles later: one entry, watching as before, brisal's window alone.
    ASSERT_TRUE(WindowAnswersThrough(20 * kWatchIntervalMs));
    const std::string failed = "Cannot write metrics file \"" + metrics + "\". No such file or directory";
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), failed}));
    EXPECT_TRUE(WaitForCaption(Answered));
    EXPECT_EQ(Screen().WindowsOf(Brisal().Pid()).size(), 1u);
}

}  // namespace
}  // namespace brisal::test
