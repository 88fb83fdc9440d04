/*
 * Plays an instrument on the network, over UDP datagrams or one TCP connection. In both simulators
 * a serving thread takes a request with an 8-byte header (address, length, command), logs it,
 * takes the pending fault, builds the answer and sends it after the set delay. The answer comes
 * from a scripted command, an attached TVarnoInstrumentMemory or the instrument's own byte maps,
 * in that order. Tests change the shared state under FLock while the thread runs. Stop ends the
 * thread before closing the descriptors it uses.
 */
#include "tests/sim/VarnoNetSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace varno::test {

namespace {

// An area without a code of its own goes by its character value, so AreaOfCode can turn it back
// into the same letter.
int AreaCodeOf(char area) {
    switch (area) {
        case 'R': return 0;
        case 'F': return 1;
        case 'I': return 2;
        default: return area;
    }
}

char AreaOfCode(int code) {
    switch (code) {
        case 0: return 'R';
        case 1: return 'F';
        case 2: return 'I';
        default: return char(code);
    }
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Bit 7 marks a read and the low seven bits name the area: 0x82 reads I, 0x02 writes it. 0x8F also
// has bit 7 set but asks for the identification, so it must be kept out.
bool IsRead(uint16_t command) { return (command & 0x80) && command != 0x8F; }

sockaddr_in Address(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port goes in network byte order, as the socket calls expect.
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

// Gives the port the system chose when the socket was bound to port 0.
uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

}  // namespace

// --- Instrument ------------------------------------------------------------------------------

void TVarnoNetInstrument::AttachMemory(TVarnoInstrumentMemoryPtr memory) {
    std::lock_guard guard(FLock);
    // From now on reads, writes and the identification come from the attached memory, and bytes
    // set by SetMemory are no longer served. Scripted command answers still come first.
    FAttached = std::move(memory);
}

void TVarnoNetInstrument::SetMemory(char area, uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(FLock);
    // Keyed by the protocol's area code and not the letter, so Answer can index the map straight
    // from the command.
    auto& memory = FMemory[AreaCodeOf(area)];
    for (size_t i = 0; i < bytes.size(); ++i) memory[uint32_t(address + i)] = bytes[i];
}

std::vector<uint8_t> TVarnoNetInstrument::Memory(char area, uint32_t address, size_t count) const {
    std::lock_guard guard(FLock);
    std::vector<uint8_t> bytes(count, 0);
    const auto it = FMemory.find(AreaCodeOf(area));
    if (it == FMemory.end()) return bytes;
    for (size_t i = 0; i < count; ++i) {
        const auto b = it->second.find(uint32_t(address + i));
        if (b != it->second.end()) bytes[i] = b->second;
    }
    return bytes;
}

void TVarnoNetInstrument::SetIdentification(const std::vector<uint8_t>& data) {
    std::lock_guard guard(FLock);
    FIdentification = data;
}

void TVarnoNetInstrument::SetFault(TNetFault fault, int count) {
    std::lock_guard guard(FLock);
    FFault = fault;
    // A positive count is the number of requests the fault hits, 0 hits none, and a negative one
    // lasts until the next SetFault.
    FFaultCount = count;
}

void TVarnoNetInstrument::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard guard(FLock);
    FDelay = delay;
}

std::chrono::milliseconds TVarnoNetInstrument::AnswerDelay() const {
    std::lock_guard guard(FLock);
    return FDelay;
}

std::vector<TNetRequest> TVarnoNetInstrument::Requests() const {
    std::lock_guard guard(FLock);
    return FLog;
}

void TVarnoNetInstrument::ClearLog() {
    std::lock_guard guard(FLock);
    FLog.clear();
}

void TVarnoNetInstrument::Log(const TNetRequest& request) {
    std::lock_guard guard(FLock);
    FLog.push_back(request);
}

// Uses up one occurrence of the fault. With a count of 2, two calls return it, the second resets
// FFault, and the third returns None.
TNetFault TVarnoNetInstrument::Take() {
    std::lock_guard guard(FLock);
    if (FFault == TNetFault::None || FFaultCount == 0) return TNetFault::None;
    const TNetFault fault = FFault;
    if (FFaultCount > 0 && --FFaultCount == 0) FFault = TNetFault::None;
    return fault;
}

void TVarnoNetInstrument::SetCommandAnswer(uint16_t command, const std::vector<uint8_t>& data, uint8_t status,
                                           std::optional<uint16_t> length) {
    // The announced length can be made to differ from the data: three bytes with a length of 10
    // give 0A 00 in the header, followed by just three bytes.
    const uint16_t m = length.value_or(uint16_t(data.size()));
    // Status, three zeros, then the length as four bytes with the low byte first; the upper two
    // stay zero because the length has 16 bits.
    std::vector<uint8_t> answer{status, 0, 0, 0, uint8_t(m), uint8_t(m >> 8), 0, 0};
    answer.insert(answer.end(), data.begin(), data.end());
    std::lock_guard guard(FLock);
    FCommandAnswers[command] = std::move(answer);
}

std::vector<uint8_t> TVarnoNetInstrument::Answer(const TNetRequest& request, TNetFault fault) {
    // The answer starts with four zero bytes; the first is the status, where 0 means accepted.
    std::vector<uint8_t> answer(4, 0);
    TVarnoInstrumentMemoryPtr attached;
    std::optional<std::vector<uint8_t>> scripted;
    {
        std::lock_guard guard(FLock);
        // Both are copied out under the lock, which is then released, so the attached memory and
        // its hooks run without FLock held here.
        attached = FAttached;
        if (const auto a = FCommandAnswers.find(request.Command); a != FCommandAnswers.end()) scripted = a->second;
    }
    if (scripted) {
        // A scripted answer replaces the whole exchange: memory is neither read nor written,
        // though the faults below still apply.
        answer = *scripted;
    } else if (attached && request.Command != 0x8F) {
        const char area = AreaOfCode(request.Command & 0x7F);
        bool accepted;
        if (IsRead(request.Command)) {
            std::vector<uint8_t> bytes;
            accepted = attached->Read("udp", area, request.MemoryAddress, request.Length, bytes);
            if (accepted) answer.insert(answer.end(), bytes.begin(), bytes.end());
        } else {
            // Bytes includes the 8-byte header, and a datagram may carry less than its Length
            // says. With Length 10 and 12 bytes received, n is 4.
            const size_t n = std::min<size_t>(request.Length, request.Bytes.size() > 8 ? request.Bytes.size() - 8 : 0);
            accepted = attached->Write("udp", area, request.MemoryAddress,
                                       std::span<const uint8_t>(request.Bytes.data() + 8, n));
        }
        // A refusal is status 1 with no data behind it.
        if (!accepted) answer[0] = 1;
    } else if (attached) {
        const std::string& id = attached->Identification;
        // The text follows a four-byte length, low byte first: 300 characters give 2C 01 00 00.
        answer.push_back(uint8_t(id.size()));
        answer.push_back(uint8_t(id.size() >> 8));
        answer.push_back(0);
        answer.push_back(0);
        answer.insert(answer.end(), id.begin(), id.end());
    } else if (IsRead(request.Command)) {
        std::lock_guard guard(FLock);
        // Masking off bit 7 leaves the area code, the same key SetMemory uses. Bytes not set are
        // answered as 0.
        const auto& memory = FMemory[request.Command & 0x7F];
        for (uint32_t i = 0; i < request.Length; ++i) {
            const auto b = memory.find(request.MemoryAddress + i);
            answer.push_back(b == memory.end() ? 0 : b->second);
        }
    } else if (request.Command == 0x8F) {
        std::lock_guard guard(FLock);
        answer.push_back(uint8_t(FIdentification.size()));
        answer.push_back(uint8_t(FIdentification.size() >> 8));
        answer.push_back(0);
        answer.push_back(0);
        answer.insert(answer.end(), FIdentification.begin(), FIdentification.end());
    } else {
        std::lock_guard guard(FLock);
        // A write command is the bare area code. The loop stops at the end of the received bytes
        // if Length promises more.
        auto& memory = FMemory[request.Command];
        for (uint32_t i = 0; i < request.Length && 8 + i < request.Bytes.size(); ++i)
            memory[request.MemoryAddress + i] = request.Bytes[8 + i];
    }
    // Faults alter the finished answer only: a write has already been stored, and Refuse changes
    // the status but keeps any data.
    if (fault == TNetFault::Refuse) answer[0] = 1;
    if (fault == TNetFault::Overlong) answer.resize(answer.size() + 10000, 0xEE);
    if (fault == TNetFault::ShortAnswer) {
        // Just below what the transport takes: count + 3 for a read, 3 bytes otherwise.
        answer.resize(IsRead(request.Command) ? size_t(request.Length) + 3 : 3);
    }
    return answer;
}

// --- UDP -------------------------------------------------------------------------------------

TVarnoUDPSimulator::TVarnoUDPSimulator(std::string address, uint16_t port) : FAddress(std::move(address)), FPort(port) {}

// The thread uses this object's members, so it must have ended before they are destroyed.
TVarnoUDPSimulator::~TVarnoUDPSimulator() { Stop(); }

bool TVarnoUDPSimulator::Start() {
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in local = Address(FAddress, FPort);
    if (::bind(FFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(FFd);
        FFd = -1;
        return false;
    }
    // Replaces a requested port 0 with the real one, so clients can be told where to send.
    FPort = BoundPort(FFd);
    // Left unbound, so the system gives it a port of its own and forged answers arrive from a
    // different port than real ones.
    FForger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Started last, when both sockets and the port are ready for it.
    FThread = std::thread([this] { Run(); });
    return true;
}

void TVarnoUDPSimulator::Stop() {
    FStop = true;
    // The thread polls FFd, so it has to finish before the descriptor is closed; otherwise it
    // could poll a number the system has given to another file. Setting the descriptors to -1 lets
    // the destructor call Stop again.
    if (FThread.joinable()) FThread.join();
    if (FFd >= 0) ::close(FFd);
    if (FForger >= 0) ::close(FForger);
    FFd = FForger = -1;
}

void TVarnoUDPSimulator::Run() {
    // Larger than any UDP payload over IPv4, so a datagram is not cut.
    std::vector<uint8_t> buffer(65536);
    while (!FStop) {
        pollfd p{FFd, POLLIN, 0};
        // The 20 ms limit lets the loop notice FStop while no requests come.
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n =
            ::recvfrom(FFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        // A datagram too short for the header is dropped without a log entry or an answer.
        if (n < 8) continue;
        TNetRequest request;
        request.Bytes.assign(buffer.begin(), buffer.begin() + n);
        request.MemoryAddress = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
                                uint32_t(buffer[3]) << 24;
        request.Length = Get16(&buffer[4]);
        request.Command = Get16(&buffer[6]);
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        request.PeerIP = ip;
        request.PeerPort = ntohs(peer.sin_port);
        // Logged before the fault is taken, so requests that get no answer still show up in
        // Requests.
        Log(request);
        const TNetFault fault = Take();
        // Answer is not called, so a silenced write is not stored either.
        if (fault == TNetFault::Silence) continue;
        const auto answer = Answer(request, fault);
        const auto delay = AnswerDelay();
        // Sleeps on the serving thread, so later requests wait in the socket and are answered in
        // order.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        auto send = [&](int fd, const std::vector<uint8_t>& bytes) {
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        };
        if (fault == TNetFault::ForgedFirst) {
            std::vector<uint8_t> forged = answer;
            // Keeps the real status bytes and spoils the rest, so the forgery looks like an
            // accepted answer and differs by its sender's port and data.
            for (size_t i = 4; i < forged.size(); ++i) forged[i] = 0xEE;
            send(FForger, forged);
        }
        send(FFd, answer);
        if (fault == TNetFault::Duplicate) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send(FFd, answer);
        }
    }
}

// --- Wi-Fi -----------------------------------------------------------------------------------

TVarnoWiFiSimulator::TVarnoWiFiSimulator() = default;

TVarnoWiFiSimulator::~TVarnoWiFiSimulator() { Stop(); }

bool TVarnoWiFiSimulator::Start() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Loopback with a port picked by the system, so simulators running side by side do not
    // collide.
    const sockaddr_in local = Address("127.0.0.1", 0);
    if (::bind(FListener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(FListener, 4) != 0) {
        ::close(FListener);
        FListener = -1;
        return false;
    }
    FPort = BoundPort(FListener);
    FThread = std::thread([this] { Run(); });
    return true;
}

void TVarnoWiFiSimulator::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListener >= 0) ::close(FListener);
    // Taking the descriptor out with exchange leaves -1 behind, so it is closed once even if Stop
    // is called again.
    const int client = FClient.exchange(-1);
    if (client >= 0) ::close(client);
    FListener = -1;
}

void TVarnoWiFiSimulator::DropConnection() {
    // Leaves the closing to the serving thread, so the socket is not closed under its poll or
    // recv. The wait gives up after 100 rounds of 5 ms.
    FDropRequested = true;
    // The serving thread closes it within one poll round.
    for (int i = 0; i < 100 && FDropRequested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TVarnoWiFiSimulator::SendUnasked(const std::vector<uint8_t>& bytes) {
    const int client = FClient.load();
    // Sends from the caller's thread, outside any request, and does nothing without a client.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
    if (client >= 0) ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void TVarnoWiFiSimulator::Run() {
    // TCP keeps no message borders, so bytes gather here until a whole request is present.
    std::vector<uint8_t> pending;
    uint8_t chunk[4096];
    auto closeClient = [&] {
        const int client = FClient.exchange(-1);
        if (client >= 0) ::close(client);
        // Half a request from the old connection must not become the start of the first one on the
        // next.
        pending.clear();
    };
    while (!FStop) {
        if (FDropRequested) {
            closeClient();
            // Lowered after the close, because DropConnection waits for this flag and its caller
            // expects the connection to be gone.
            FDropRequested = false;
        }
        pollfd p[2] = {{FListener, POLLIN, 0}, {FClient.load(), POLLIN, 0}};
        // Without a client only the listener is polled.
        if (::poll(p, FClient.load() >= 0 ? 2 : 1, 20) <= 0) continue;
        if (p[0].revents & POLLIN) {
            const int accepted = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                // One instrument serves one connection: a new one replaces the old.
                closeClient();
                FClient = accepted;
                ++FConnections;
            }
            // The old client's descriptor in p[1] may just have been closed, so its events are
            // stale; poll again.
            continue;
        }
        const int client = FClient.load();
        // Hang-up and error also go on to recv, whose result of 0 or less closes the client.
        if (client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closeClient();
            continue;
        }
        pending.insert(pending.end(), chunk, chunk + n);
        // One chunk may hold several requests, so whole ones are served until less than a header
        // is left.
        while (pending.size() >= 8) {
            TNetRequest request;
            request.MemoryAddress = uint32_t(pending[0]) | uint32_t(pending[1]) << 8 | uint32_t(pending[2]) << 16 |
                                    uint32_t(pending[3]) << 24;
            request.Length = Get16(&pending[4]);
            request.Command = Get16(&pending[6]);
            // A read is the header alone, as its Length counts the bytes wanted back; a write
            // carries Length bytes after it. Writing 4 bytes takes 12, reading 4 takes 8.
            const size_t total = 8 + (IsRead(request.Command) ? 0 : request.Length);
            if (pending.size() < total) break;
            request.Bytes.assign(pending.begin(), pending.begin() + total);
            // Removed before the fault is looked at, so a silenced request is not parsed again on
            // the next pass.
            pending.erase(pending.begin(), pending.begin() + total);
            request.PeerIP = "127.0.0.1";
            Log(request);
            const TNetFault fault = Take();
            if (fault == TNetFault::Silence) continue;
            if (fault == TNetFault::DropConnection) {
                closeClient();
                // The client is closed and pending is empty, so the loop must not go on to send.
                break;
            }
            // ForgedFirst has no separate sender on a TCP connection and gets the ordinary answer.
            const auto answer = Answer(request, fault);
            const auto delay = AnswerDelay();
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (fault == TNetFault::Duplicate) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }
}

}  // namespace varno::test
