/*
 * Runs socat as a child process for two jobs: holding a linked pair of pseudo-terminals for as
 * long as an object lives, and sending a single datagram. The constructor polls until both links
 * exist and then opens one end itself. Stop closes that descriptor before it ends the child, and
 * the destructor goes through Stop, so after an explicit call it finds nothing left to do.
 */
#include "tests/sim/SocatPair.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace varno::test {

TSocatPair::TSocatPair(const std::string& folder, const std::string& name)
    : FPortA(folder + "/" + name + "A"), FPortB(folder + "/" + name + "B") {
    const std::string a = "pty,raw,echo=0,link=" + FPortA;
    const std::string b = "pty,raw,echo=0,link=" + FPortB;
    std::vector<char*> argv{const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                            const_cast<char*>(b.c_str()), nullptr};
    if (::posix_spawnp(&FPid, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
        FPid = -1;
        return;
    }
    // When the time runs out FOk stays false but FPid stays set, so Stop still ends and reaps the
    // child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(FPortA.c_str(), F_OK) == 0 && ::access(FPortB.c_str(), F_OK) == 0) {
            // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC
            // keeps the descriptor out of programs started later. A failed open is simply tried
            // again 5 ms later.
            FKeeper = ::open(FPortA.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (FKeeper >= 0) {
                FOk = true;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TSocatPair::~TSocatPair() { Stop(); }

void TSocatPair::Stop() {
    FOk = false;
    if (FKeeper >= 0) {
        ::close(FKeeper);
        FKeeper = -1;
    }
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
}

bool SendDatagram(const std::string& file, uint16_t port) {
    std::vector<std::string> arguments = {"socat", "-u", "FILE:" + file,
                                          "UDP-SENDTO:127.0.0.1:" + std::to_string(port)};
    std::vector<char*> argv;
    // The pointers lead into arguments, which must stay unchanged until the spawn.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A socat ended by a signal counts as a failure, as does a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace varno::test
