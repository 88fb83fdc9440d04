// The service program as a process: PID file, signals, journal entries, adopted devices, the
// TCP port, and failures at start.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A copy of the service beside its own portable configuration, run as a child process.
class TDaemonProcess {
public:
    explicit TDaemonProcess(const TTempFolder& folder) : FFolder(folder.Path()) {
        fs::copy_file(KIVDAEMON_PATH, FFolder + "/KivDaemon", fs::copy_options::overwrite_existing);
    }
    ~TDaemonProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }

    void Start() {
        const std::string out = FFolder + "/stdout.txt";
        FPid = ::fork();
        if (FPid == 0) {
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            ::dup2(::fileno(stdout), STDERR_FILENO);
            const std::string exe = FFolder + "/KivDaemon";
            ::execl(exe.c_str(), exe.c_str(), "portable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    bool WaitStarted() {
        // The service started when its journal holds the start entry.
        return WaitUntil([&] { return JournalMessages().find("Служба запущена") != std::string::npos; }, 15s);
    }
    void Signal(int signalNumber) { ::kill(FPid, signalNumber); }
    // The exit code, or -1 when the process did not end in time.
    int WaitExit(std::chrono::milliseconds limit = 15s) {
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, limit);
        if (!ended) return -1;
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() const { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }
    pid_t Pid() const { return FPid; }
    std::string Output() const { return ReadAll(FFolder + "/stdout.txt"); }
    std::string JournalMessages() const {
        const std::string db = FFolder + "/varnoscopia/databases/journal.sqlite3";
        if (!fs::exists(db)) return {};
        return RunCommand("sqlite3 '" + db + "' 'SELECT Text FROM Events ORDER BY rowid' 2>/dev/null");
    }

private:
    std::string FFolder;
    pid_t FPid = 0;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
}

std::string Exchange(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval timeout{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        while (answer.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

TEST(KivDaemon, PidFileSignalsAndJournal) {
    TTempFolder folder;
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    EXPECT_EQ(ReadAll(folder.File("kivd.pid")), std::to_string(daemon.Pid()));
    daemon.Signal(SIGHUP);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(daemon.Output(), "");
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    EXPECT_EQ(daemon.Output(), "Завершение работы...\n");
    const auto messages = Lines(daemon.JournalMessages());
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "Служба запущена");
    EXPECT_EQ(messages.back(), "Служба остановлена");
}

TEST(KivDaemon, DevicesWithoutAWindowAreAdoptedOnce) {
    TTempFolder folder;
    fs::create_directories(folder.File("varnoscopia/devices"));
    for (const auto& entry : fs::directory_iterator(std::string(DEMO_CONFIG_PATH) + "/devices"))
        fs::copy_file(entry.path(), folder.File("varnoscopia/devices/" + entry.path().filename().string()));
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    daemon.Signal(SIGINT);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const auto trees = FilesIn(folder.File("varnoscopia/devicestrees"));
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_NE(ReadAll(folder.File("varnoscopia/devicestrees/" + trees[0])).find("Caption=Потерянные и найденные приборы"),
              std::string::npos);

    TDaemonProcess again(folder);
    again.Start();
    // Started again once the journal holds a second start entry.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto lines = Lines(again.JournalMessages());
            return std::count(lines.begin(), lines.end(), "Служба запущена") >= 2;
        },
        15s));
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitExit(), 0);
    EXPECT_EQ(FilesIn(folder.File("varnoscopia/devicestrees")), trees);
}

TEST(KivDaemon, AnswersPingAndFailsWhenItsPortIsTaken) {
    TTempFolder folder;
    folder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    {
        TDaemonProcess daemon(folder);
        daemon.Start();
        ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
        std::string answer;
        ASSERT_TRUE(WaitUntil([&] { return !(answer = Exchange(15445, "{\"request\":\"ping\"}\n")).empty(); }, 5s));
        EXPECT_EQ(answer, "{\"success\":true,\"data\":{\"kivVersion\":\"6.4.1.\"}}\r\n");
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(), 0);
    }
    // Someone else holds the port: the start fails with "<Class>: <message>" and exit code 1.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(15445);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    TDaemonProcess daemon(folder);
    daemon.Start();
    EXPECT_EQ(daemon.WaitExit(), 1);
    ::close(blocker);
    const auto lines = Lines(daemon.Output());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(": "), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().rfind("E", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace varno::test
