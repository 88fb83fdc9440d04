/*
 * Acts as a modem on a serial line, in a thread of its own. Run cuts the incoming bytes into
 * commands ended by CR or, after an accepted AT+CMGS, a body ended by Ctrl-Z or ESC. It logs them
 * and passes the normal reply to Reply, which sends, bends or drops it by the behaviour set for
 * that line. A test may change behaviours and read the logs while the thread runs, as FLock guards
 * both.
 */
#include "tests/sim/GSMModemSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace varno::test {

TGSMModemSimulator::TGSMModemSimulator(std::string portPath) : FPortPath(std::move(portPath)) {}

TGSMModemSimulator::~TGSMModemSimulator() { Stop(); }

bool TGSMModemSimulator::Start() {
    FFd = ::open(FPortPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0) return false;
    // Raw mode keeps the terminal layer from echoing, turning CR into LF or acting on control
    // bytes, which would spoil the framing by CR, Ctrl-Z and ESC.
    termios t{};
    ::tcgetattr(FFd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(FFd, TCSANOW, &t);
    FThread = std::thread([this] { Run(); });
    return true;
}

void TGSMModemSimulator::Stop() {
    // The thread uses the descriptor until it ends, so it is joined before the close. A second
    // call, or one after a failed Start, finds nothing to do.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

void TGSMModemSimulator::SetBehaviour(const std::string& prefix, TModemBehaviour behaviour) {
    std::lock_guard lock(FLock);
    FBehaviours[prefix] = behaviour;
}

std::vector<std::string> TGSMModemSimulator::Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
}

std::vector<std::string> TGSMModemSimulator::Bodies() const {
    std::lock_guard lock(FLock);
    return FBodies;
}

int TGSMModemSimulator::Cancelled() const {
    std::lock_guard lock(FLock);
    return FCancelled;
}

TModemBehaviour TGSMModemSimulator::BehaviourOf(const std::string& line) const {
    std::lock_guard lock(FLock);
    TModemBehaviour found = TModemBehaviour::Answer;
    size_t best = 0;
    // With AT and AT+CMGF both set, the line AT+CMGF=0 takes the second, seven characters against
    // two. The >= lets an empty prefix serve as the default for lines that match nothing else.
    for (const auto& [prefix, behaviour] : FBehaviours)
        if (line.rfind(prefix, 0) == 0 && prefix.size() >= best) {
            best = prefix.size();
            found = behaviour;
        }
    return found;
}

void TGSMModemSimulator::WriteAll(const std::string& text) {
    size_t done = 0;
    // The port does not block, so a full buffer makes write fail and the rest is tried again after
    // 1 ms. After 10000 rounds, at least ten seconds if nothing drains, the rest is dropped.
    for (int spins = 0; done < text.size() && spins < 10000 && !FStop; ++spins) {
        const ssize_t n = ::write(FFd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else
            ::usleep(1000);
    }
}

void TGSMModemSimulator::Reply(const std::string& key, const std::string& text) {
    switch (BehaviourOf(key)) {
        case TModemBehaviour::Silent:
            return;
        case TModemBehaviour::Error:
            WriteAll("\r\nERROR\r\n");
            return;
        case TModemBehaviour::Cancel:
            WriteAll("\r\nOK\r\n");
            return;
        case TModemBehaviour::Trickle:
            // Leading blanks stretch the reply well beyond one quiet period.
            for (char c : std::string(20, ' ') + text) {
                if (FStop) return;
                WriteAll(std::string(1, c));
                // At 30 ms a byte the 20 blanks alone take 600 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(FTrickleMs.load()));
            }
            return;
        case TModemBehaviour::Flood: {
            // Bounded in time so that a test that fails cannot hang on it.
            const std::string junk(1024, 'x');
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!FStop && std::chrono::steady_clock::now() < end) {
                WriteAll(junk);
                char drain[4096];
                // Empties what the client sends meanwhile; these bytes are neither logged nor
                // answered.
                while (::read(FFd, drain, sizeof drain) > 0) {
                }
                std::lock_guard lock(FLock);
                if (FLines.size() > 1000) break;
            }
            return;
        }
        case TModemBehaviour::Answer:
            WriteAll(text);
            return;
    }
}

void TGSMModemSimulator::Run() {
    std::string pending;
    while (!FStop) {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n <= 0) {
            ::usleep(5000);
            continue;
        }
        pending.append(buf, size_t(n));
        for (;;) {
            if (FInBody) {
                const size_t z = pending.find_first_of("\x1A\x1B");
                if (z == pending.npos) break;
                if (pending[z] == '\x1B') {
                    // ESC ends the input and cancels the message (3GPP TS 27.005): no +CMGS, and
                    // what follows is read as commands.
                    {
                        // The lock ends with this block because Reply takes FLock again through
                        // BehaviourOf and would deadlock.
                        std::lock_guard lock(FLock);
                        ++FCancelled;
                    }
                    pending.erase(0, z + 1);
                    FInBody = false;
                    Reply("BODY", "\r\nOK\r\n");
                    continue;
                }
                {
                    std::lock_guard lock(FLock);
                    FBodies.push_back(pending.substr(0, z));
                }
                pending.erase(0, z + 1);
                if (!pending.empty() && pending[0] == '\r') pending.erase(0, 1);
                if (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
                FInBody = false;
                // Sleeps in steps of 10 ms so that Stop is not held up; a delay of 25 ms becomes
                // three steps, 30 ms.
                for (int waited = 0; waited < FBodyDelayMs && !FStop; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // The number goes up for each body ended by Ctrl-Z, even when the behaviour then
                // withholds this reply.
                Reply("BODY", "\r\n+CMGS: " + std::to_string(++FSent) + "\r\n\r\nOK\r\n");
                continue;
            }
            const size_t cr = pending.find('\r');
            if (cr == pending.npos) break;
            std::string line = pending.substr(0, cr);
            pending.erase(0, cr + 1);
            if (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
            // An LF that arrived in a later read than its CR stands at the head of the next line.
            if (!line.empty() && line[0] == '\n') line.erase(0, 1);
            {
                std::lock_guard lock(FLock);
                FLines.push_back(line);
            }
            if (line.rfind("AT+CMGS", 0) == 0) {
                // A body is expected just when the prompt really goes out; after an error or
                // silence the next bytes are commands again.
                FInBody = BehaviourOf(line) == TModemBehaviour::Answer || BehaviourOf(line) == TModemBehaviour::Trickle;
                Reply(line, "\r\n> ");
            } else if (line == "AT+CSQ") {
                Reply(line, "\r\n+CSQ: " + std::to_string(FRssi.load()) + ",0\r\n\r\nOK\r\n");
            } else if (line == "AT+CREG?") {
                Reply(line, "\r\n+CREG: 0," + std::to_string(FStatus.load()) + "\r\n\r\nOK\r\n");
            } else {
                Reply(line, "\r\nOK\r\n");
            }
        }
    }
}

}  // namespace varno::test
