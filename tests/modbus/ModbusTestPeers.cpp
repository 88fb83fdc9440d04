/*
 * Provides the far ends that the Modbus tests talk to: a pseudo-terminal pair made by socat,
 * builders for RTU, ASCII and TCP frames, and peers that answer from a script. Each peer runs a
 * thread that collects bytes, cuts them into requests, records them and plays back the pieces the
 * script returns. Requests, answer counts and the stop flag live in the common base and are
 * guarded by one lock, with a condition variable that wakes waiting tests and pauses. A peer must
 * be stopped and joined before its descriptors are closed.
 */
#include "tests/modbus/ModbusTestPeers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "exchange/modbus/CommunicationModbusASCIIUnit.h"
#include "exchange/modbus/CommunicationModbusRTUUnit.h"

extern char** environ;

namespace varno::test {

using namespace std::chrono_literals;

// --- socat -----------------------------------------------------------------------------------

TSocatPtyPair::TSocatPtyPair() {
    // Raw mode without echo keeps the pair from altering frames or sending them back to their
    // writer. The strings are named variables because argv below points into them.
    const std::string a = "pty,raw,echo=0,link=" + A();
    const std::string b = "pty,raw,echo=0,link=" + B();
    std::vector<char*> argv{const_cast<char*>("socat"), const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null so that it does not mix with the test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&FPid, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Marks that there is no child, which the destructor relies on.
        FPid = -1;
        return;
    }
    struct stat st {};
    // socat creates the links some time after it starts, so they are polled for up to 250 times 20
    // ms, about 5 seconds. stat follows links, so a link without its device does not count. If
    // time runs out, FReady stays false and the test has to check it.
    for (int i = 0; i < 250 && !FReady; ++i) {
        if (::stat(A().c_str(), &st) == 0 && ::stat(B().c_str(), &st) == 0)
            FReady = true;
        else
            std::this_thread::sleep_for(20ms);
    }
}

TSocatPtyPair::~TSocatPtyPair() {
    // Without this guard, kill with -1 would signal every process the user may signal.
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    // Waiting collects the ended child, which would otherwise remain as a zombie until the test
    // program exits.
    int status = 0;
    ::waitpid(FPid, &status, 0);
}

// --- frames ----------------------------------------------------------------------------------

std::vector<uint8_t> RTUFrame(std::vector<uint8_t> body) {
    // The checksum goes out low byte first, unlike the big-endian register words: 0x1234 is
    // appended as 34 12.
    const uint16_t crc = ModbusCRC16(body);
    body.push_back(static_cast<uint8_t>(crc));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

std::vector<uint8_t> ASCIIFrame(const std::vector<uint8_t>& body, bool lowerCase) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::vector<uint8_t> text{':'};
    auto put = [&](uint8_t b) {
        // High digit first, so 0x4F becomes the characters 4 and F.
        text.push_back(static_cast<uint8_t>(digits[b >> 4]));
        text.push_back(static_cast<uint8_t>(digits[b & 15]));
    };
    for (uint8_t b : body) put(b);
    // The checksum is computed over the binary body, not over the hex characters, and is then
    // written as two digits like any other byte.
    put(ModbusLRC(body));
    text.push_back('\r');
    text.push_back('\n');
    return text;
}

std::vector<uint8_t> ReadAnswerBody(uint8_t address, uint8_t function, const std::vector<uint8_t>& data) {
    // The count is in bytes, not registers, and takes one byte: two registers give 4.
    std::vector<uint8_t> body{address, function, static_cast<uint8_t>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

std::vector<uint8_t> MBAPFrame(uint16_t transactionId, uint16_t protocolId, const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> frame{static_cast<uint8_t>(transactionId >> 8), static_cast<uint8_t>(transactionId),
                               static_cast<uint8_t>(protocolId >> 8),    static_cast<uint8_t>(protocolId),
                               static_cast<uint8_t>(pdu.size() >> 8),    static_cast<uint8_t>(pdu.size())};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

// --- scripted peers --------------------------------------------------------------------------

std::vector<std::vector<uint8_t>> TScriptedPeer::ReceivedRequests() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FReceived;
}

bool TScriptedPeer::WaitAnswered(int requests, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(FLock);
    // Returns the state of the condition, so a timeout gives false unless enough answers have been
    // counted by then.
    return FChanged.wait_for(guard, timeout, [&] { return FAnswered >= requests; });
}

void TScriptedPeer::Record(const std::vector<uint8_t>& request) {
    std::lock_guard<std::mutex> guard(FLock);
    FReceived.push_back(request);
    ++FRequests;
}

void TScriptedPeer::MarkAnswered() {
    std::lock_guard<std::mutex> guard(FLock);
    ++FAnswered;
    FChanged.notify_all();
}

bool TScriptedPeer::Pause(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> guard(FLock);
    // Returns true when the full delay has passed and false as soon as a stop is requested, so a
    // long scripted delay does not hold up a destructor. Wake-ups from MarkAnswered only recheck
    // the flag.
    return !FChanged.wait_for(guard, delay, [&] { return FStop.load(); });
}

void TScriptedPeer::RequestStop() {
    // The flag is set under the lock so that Pause cannot check it, miss the notification and then
    // sleep through its whole delay.
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
    FChanged.notify_all();
}

namespace {

// Writes every byte to a descriptor (a socket gets no SIGPIPE when its peer has gone).
bool WriteAll(int fd, const std::vector<uint8_t>& bytes, bool socket) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of zero also ends the loop, which would otherwise repeat without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WaitReadable(int fd) {
    // The 20 ms limit lets the thread loops look at FStop regularly while the line is quiet.
    // Hang-up and error count as readable, so the next read gets to report them.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

TScriptedSerialPeer::TScriptedSerialPeer(const std::string& device, bool ascii, TPeerScript script)
    : FAscii(ascii) {
    FScript = std::move(script);
    FFile = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FFile < 0) throw std::runtime_error("cannot open " + device);
    // Raw mode matters here because binary frames may contain control characters and ASCII frames
    // end in CR LF, which terminal processing could change.
    termios tio{};
    ::tcgetattr(FFile, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(FFile, TCSANOW, &tio);
    // Started last, because Run uses the script and the descriptor straight away.
    FThread = std::thread([this] { Run(); });
}

TScriptedSerialPeer::~TScriptedSerialPeer() {
    // The thread must have ended before the close, or it could go on using a descriptor number
    // that now belongs to something else.
    RequestStop();
    if (FThread.joinable()) FThread.join();
    if (FFile >= 0) ::close(FFile);
}

void TScriptedSerialPeer::Run() {
    std::vector<uint8_t> pending;
    while (!FStop) {
        if (!WaitReadable(FFile)) continue;
        uint8_t chunk[256];
        const ssize_t n = ::read(FFile, chunk, sizeof chunk);
        if (n <= 0) continue;
        // A read may deliver part of a request or several at once, so bytes are gathered here and
        // cut into requests below.
        pending.insert(pending.end(), chunk, chunk + n);
        for (;;) {
            size_t length = 0;
            if (FAscii) {
                for (size_t i = 0; i < pending.size() && !length; ++i)
                    if (pending[i] == '\n') length = i + 1;
            } else if (pending.size() >= 8) {
                length = 8;
            }
            if (!length) break;
            std::vector<uint8_t> request(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
            // Taken before Record raises the counter, so the script sees 0 for the first request.
            const int index = FRequests;
            Record(request);
            for (const auto& piece : FScript(request, index)) {
                // The delay applies before its piece, and delays of successive pieces add up. A
                // stop ends the thread without counting the request as answered.
                if (!Pause(piece.Delay)) return;
                WriteAll(FFile, piece.Bytes, false);
            }
            MarkAnswered();
        }
    }
}

TScriptedTCPPeer::TScriptedTCPPeer(TPeerScript script) {
    FScript = std::move(script);
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays zero, so the system picks a free one, and getsockname below finds out which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(FListener, 4) != 0)
        throw std::runtime_error("scripted TCP peer cannot listen");
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
}

TScriptedTCPPeer::~TScriptedTCPPeer() {
    RequestStop();
    if (FThread.joinable()) FThread.join();
    if (FListener >= 0) ::close(FListener);
}

void TScriptedTCPPeer::Run() {
    int client = -1;
    std::vector<uint8_t> pending;
    while (!FStop) {
        // The listener is polled only while no client is held. A second client waits in the listen
        // queue until the first has gone.
        if (client < 0) {
            if (!WaitReadable(FListener)) continue;
            client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) ++FConnections;
            // Drops an incomplete request of the previous client so that it cannot be joined to
            // the new client's bytes.
            pending.clear();
            continue;
        }
        if (!WaitReadable(client)) continue;
        uint8_t chunk[512];
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ::close(client);
            client = -1;
            continue;
        }
        pending.insert(pending.end(), chunk, chunk + n);
        while (pending.size() >= 6) {
            // Bytes 4 and 5 hold the length of the rest. A read request has 6 there, which makes
            // 12 bytes in total.
            const size_t length = 6 + ((pending[4] << 8) | pending[5]);
            if (pending.size() < length) break;
            std::vector<uint8_t> request(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
            const int index = FRequests;
            Record(request);
            for (const auto& piece : FScript(request, index)) {
                if (!Pause(piece.Delay)) break;
                // A closing piece sends none of its own bytes, and the pieces after it are
                // dropped. The request still counts as answered.
                if (piece.Close) {
                    ::close(client);
                    client = -1;
                    break;
                }
                WriteAll(client, piece.Bytes, true);
            }
            MarkAnswered();
            if (client < 0) break;
        }
    }
    if (client >= 0) ::close(client);
}

}  // namespace varno::test
