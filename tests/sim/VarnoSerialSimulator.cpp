/*
 * Plays an instrument on a serial port: a thread reads bytes, cuts them into frames from "$" to
 * the carriage return, and answers or stays silent. A frame goes from Run to Handle, which logs
 * it, waits and checks the line speed, then to Answer, which builds the reply and applies the
 * current fault, and last to Send, which logs and writes it. Tests may change settings, memory and
 * faults from another thread meanwhile, so these are guarded by FLock. That mutex is not
 * recursive: code holding it must not call a method that locks it again.
 */
#include "tests/sim/VarnoSerialSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

using namespace std::string_literals;

namespace varno::test {

namespace {

const char kHex[] = "0123456789ABCDEF";

// Sum of the bytes modulo 256 as two upper-case hex digits: "$0001IR" adds up to 0x180, which
// gives "80".
std::string Checksum(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<uint8_t>(c);
    sum &= 0xFF;
    return {kHex[sum >> 4], kHex[sum & 15]};
}

// Takes one to eight digits, the most that 32 bits hold. After a bad digit value is left
// half-built, so use it only when the result is true.
bool ParseHex(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        value = value * 16 + uint32_t(d);
    }
    return true;
}

// digits is a minimum width, not a limit: Hex(0x1C, 4) gives "001C", but a longer value keeps all
// its digits.
std::string Hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

}  // namespace

TVarnoSerialSimulator::TVarnoSerialSimulator(std::string portPath) : FPortPath(std::move(portPath)) {
    // The identification above is written as UTF-8 in this source; the line carries Windows-1251.
    FIdentification = "\xC8\xC2\xD2\xCC-7 \xCC 5-\xC4 12345678 r1.05";
}

// The thread has to be joined before the members it uses are destroyed.
TVarnoSerialSimulator::~TVarnoSerialSimulator() { Stop(); }

bool TVarnoSerialSimulator::Start() {
    // Non-blocking, so that waiting happens in poll with a time limit and the thread can notice
    // FStop.
    FFd = ::open(FPortPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) return false;
    termios tio{};
    // Raw mode stops the terminal layer from translating carriage returns, echoing requests back
    // or holding input until a line is complete.
    if (::tcgetattr(FFd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(FFd, TCSANOW, &tio);
    }
    // Cleared before the thread exists; left true by an earlier Stop, it would end Run at once.
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TVarnoSerialSimulator::Stop() {
    FStop = true;
    // Joined before the descriptor is closed, so Run cannot poll or write a closed one. A second
    // Stop finds nothing to do.
    if (FThread.joinable()) FThread.join();
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

void TVarnoSerialSimulator::SetInstrumentAddress(uint16_t address) {
    std::lock_guard<std::mutex> g(FLock);
    FAddress = address;
}

void TVarnoSerialSimulator::SetIdentification(const std::string& text) {
    std::lock_guard<std::mutex> g(FLock);
    FIdentification = text;
}

void TVarnoSerialSimulator::AttachMemory(TVarnoInstrumentMemoryPtr memory) {
    std::lock_guard<std::mutex> g(FLock);
    FAttached = std::move(memory);
}

void TVarnoSerialSimulator::SetMemory(char area, uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(FLock);
    for (size_t i = 0; i < bytes.size(); ++i) FMemory[area][address + uint32_t(i)] = bytes[i];
}

std::vector<uint8_t> TVarnoSerialSimulator::Memory(char area, uint32_t address, size_t count) const {
    std::lock_guard<std::mutex> g(FLock);
    // Bytes that were never set read as zero, and so does a whole area that is not in the map.
    std::vector<uint8_t> out(count, 0);
    auto it = FMemory.find(area);
    if (it == FMemory.end()) return out;
    for (size_t i = 0; i < count; ++i) {
        auto b = it->second.find(address + uint32_t(i));
        if (b != it->second.end()) out[i] = b->second;
    }
    return out;
}

// A positive count is used up by Answer one frame at a time, a negative one lasts until the next
// call, and 0 turns the fault off.
void TVarnoSerialSimulator::SetFault(TSerialFault fault, int count) {
    std::lock_guard<std::mutex> g(FLock);
    FFault = fault;
    FFaultCount = count;
}

void TVarnoSerialSimulator::SetAnswerDelay(std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> g(FLock);
    FDelay = delay;
}

void TVarnoSerialSimulator::SetEmulatedSpeed(uint32_t bitsPerSecond) {
    std::lock_guard<std::mutex> g(FLock);
    FSpeed = bitsPerSecond;
}

void TVarnoSerialSimulator::SetLineSpeed(const std::string& programEnd, uint32_t speed) {
    std::lock_guard<std::mutex> g(FLock);
    FProgramEnd = programEnd;
    FLineSpeed = speed;
}

bool TVarnoSerialSimulator::LineSpeedMatches() const {
    std::string programEnd;
    uint32_t wanted;
    {
        // Copied out so that the lock is not held during the system calls below.
        std::lock_guard<std::mutex> g(FLock);
        programEnd = FProgramEnd;
        wanted = FLineSpeed;
    }
    if (wanted == 0) return true;
    const int fd = ::open(programEnd.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios tio{};
    const bool read = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    if (!read) return false;
    static const std::pair<speed_t, uint32_t> kRates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},
                                                          {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                                          {B57600, 57600}, {B115200, 115200}};
    const speed_t set = ::cfgetospeed(&tio);
    for (const auto& [code, rate] : kRates)
        if (code == set) return rate == wanted;
    // A rate outside the table matches no wanted speed, so the simulator stays silent.
    return false;
}

std::vector<TSerialLogEntry> TVarnoSerialSimulator::Log() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLog;
}

std::vector<std::string> TVarnoSerialSimulator::Requests() const {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::string> out;
    for (const auto& e : FLog)
        if (e.Request) out.push_back(e.Text);
    return out;
}

void TVarnoSerialSimulator::ClearLog() {
    std::lock_guard<std::mutex> g(FLock);
    FLog.clear();
}

// Locks FLock itself, so call it with the lock released.
void TVarnoSerialSimulator::AddLog(bool request, std::string text) {
    std::lock_guard<std::mutex> g(FLock);
    FLog.push_back({request, std::move(text)});
}

void TVarnoSerialSimulator::Run() {
    std::string pending;
    char chunk[512];
    while (!FStop) {
        pollfd p{FFd, POLLIN, 0};
        // The 10 ms limit bounds how long Stop waits for an idle thread.
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(FFd, chunk, sizeof chunk);
        if (n <= 0) {
            // With the other end closed, poll can return at once without input; the pause keeps
            // this loop from spinning.
            if (!(p.revents & POLLIN)) ::usleep(1000);
            continue;
        }
        pending.append(chunk, size_t(n));
        for (;;) {
            const size_t start = pending.find('$');
            if (start == std::string::npos) {
                // Without a "$" nothing here can begin a frame, so it is all noise.
                pending.clear();
                break;
            }
            const size_t end = pending.find('\r', start);
            if (end == std::string::npos) {
                // The frame is still incomplete: drop the noise before it and keep the rest for
                // the next read, so "ab$00" leaves "$00".
                pending.erase(0, start);
                break;
            }
            const std::string frame = pending.substr(start, end - start);
            pending.erase(0, end + 1);
            Handle(frame, !pending.empty());
        }
        // Bounds the buffer at 1 MiB when a "$" is never followed by a carriage return.
        if (pending.size() > 1 << 20) pending.clear();
    }
}

void TVarnoSerialSimulator::Handle(const std::string& frame, bool moreWaiting) {
    AddLog(true, frame);
    std::chrono::microseconds delay;
    {
        std::lock_guard<std::mutex> g(FLock);
        delay = FDelay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // Looked at after the pause, so that bytes which came in during it count as well as those Run
    // already holds.
    pollfd p{FFd, POLLIN, 0};
    if (moreWaiting || (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN))) ++FInterleaved;

    // Checked before Answer, so a request at the wrong speed is logged but neither uses up a fault
    // nor touches the memory.
    if (!LineSpeedMatches()) return;
    std::string answer = Answer(frame);
    if (answer.empty()) return;
    // The one added is the carriage return that Run cut off.
    Send(answer, frame.size() + 1);
}

// The answer bytes to send (with checksum and carriage return), or empty text for silence.
std::string TVarnoSerialSimulator::Answer(const std::string& frame) {
    TSerialFault fault;
    uint16_t own;
    std::string identification;
    TVarnoInstrumentMemoryPtr attached;
    {
        // Everything needed is copied here and the lock released, because Memory and SetMemory
        // below take it again.
        std::lock_guard<std::mutex> g(FLock);
        // The fault is used up before the frame is checked, so a frame with a bad checksum or
        // another address counts too.
        fault = FFaultCount != 0 ? FFault : TSerialFault::None;
        if (FFaultCount > 0) --FFaultCount;
        own = FAddress;
        attached = FAttached;
        identification = attached ? attached->Identification : FIdentification;
    }
    // "$" + 4 address digits + command ... + 2 checksum digits.
    if (frame.size() < 9) return {};
    const std::string body = frame.substr(0, frame.size() - 2);
    if (Checksum(body) != frame.substr(frame.size() - 2)) return {};
    uint32_t address;
    if (!ParseHex(body.substr(1, 4), address)) return {};
    // 0xFFFF reaches any instrument; the answer still carries this one's own address.
    if (address != own && address != 0xFFFF) return {};
    const std::string head4 = Hex(own, 4);
    const std::string rest = body.substr(5);

    std::string text;  // the answer without checksum
    if (rest == "IR") {
        text = "!" + head4 + "IR" + identification;
    } else if (rest.size() >= 8 && rest[0] == 'R') {
        const char area = rest[1];
        // The last two digits are the count and those before them the address: "001C04" asks for 4
        // bytes at 0x1C.
        const std::string numbers = rest.substr(2);
        uint32_t memoryAddress, count;
        if (!ParseHex(numbers.substr(0, numbers.size() - 2), memoryAddress) ||
            !ParseHex(numbers.substr(numbers.size() - 2), count))
            return {};
        // The count is changed before reading, so the checksum fits the wrong number of bytes.
        if (fault == TSerialFault::ShortAnswer && count > 0) --count;
        if (fault == TSerialFault::OverlongAnswer) ++count;
        text = "!" + head4 + "R" + area;
        std::vector<uint8_t> bytes;
        if (!attached)
            bytes = Memory(area, memoryAddress, count);
        else if (!attached->Read("serial", area, memoryAddress, count, bytes))
            text = "?" + head4 + "R" + area;
        // A refused read carries no data after its head.
        if (text[0] == '!')
            for (uint8_t b : bytes) text += Hex(b, 2);
    } else if (rest.size() >= 8 && rest[0] == 'W') {
        const char area = rest[1];
        uint32_t memoryAddress, count;
        // The address is exactly four digits here, and the length must agree with the count:
        // "WR001804" needs eight data digits after it, 16 characters in all. Otherwise the write
        // is refused whatever the fault.
        if (!ParseHex(rest.substr(2, 4), memoryAddress) || !ParseHex(rest.substr(6, 2), count) ||
            rest.size() != 8 + 2 * size_t(count))
            return "?" + head4 + "W" + area + Checksum("?" + head4 + "W" + area) + "\r";
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v;
            if (!ParseHex(rest.substr(8 + 2 * i, 2), v)) return {};
            bytes.push_back(uint8_t(v));
        }
        bool accepted = true;
        // Under any fault the bytes are not stored, though accepted stays true and the text is
        // still built as "!".
        if (fault == TSerialFault::None) {
            if (attached)
                accepted = attached->Write("serial", area, memoryAddress, bytes);
            else
                SetMemory(area, memoryAddress, bytes);
        }
        text = (accepted ? "!" : "?") + head4 + "W" + area;
    } else {
        text = "?" + head4 + rest.substr(0, 2);
    }

    std::string checksum = Checksum(text);
    switch (fault) {
        case TSerialFault::None:
        case TSerialFault::ShortAnswer:
        case TSerialFault::OverlongAnswer: break;
        case TSerialFault::Silence: return {};
        case TSerialFault::WrongChecksum: {
            // The mask keeps two digits: "FF" becomes "00".
            const unsigned v = (std::stoul(checksum, nullptr, 16) + 1) & 0xFF;
            checksum = Hex(v, 2);
            break;
        }
        case TSerialFault::LowerCaseChecksum:
            for (char& c : checksum) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            break;
        case TSerialFault::Refuse:
            // Keeps the four address digits and two command letters, so "!0001RR0A" turns into
            // "?0001RR", and the checksum is made anew.
            text = "?" + text.substr(1, 6);
            checksum = Checksum(text);
            break;
        // The s suffix keeps the leading NUL; as a plain C string the noise would end right there.
        case TSerialFault::GarbageBeforeStart: return "\x00\x13\xC8\xFE junk\r\x80"s + text + checksum + "\r";
        case TSerialFault::Noise: return "\x01\xC8\xFE\x80 noise \x7F\xE9\xAA\r\x91\xFF"s;
        case TSerialFault::IdlePattern: return std::string(24, '\xFF');
    }
    return text + checksum + "\r";
}

void TVarnoSerialSimulator::Send(const std::string& bytes, size_t requestLength) {
    uint32_t speed;
    {
        std::lock_guard<std::mutex> g(FLock);
        speed = FSpeed;
    }
    // A 16-character request and an 18-character answer at 9600 take 34 * 10 * 1000000 / 9600 =
    // 35416 microseconds.
    if (speed > 0)
        std::this_thread::sleep_for(
            std::chrono::microseconds(uint64_t(requestLength + bytes.size()) * 10 * 1000000 / speed));
    // Logged before it goes out: whoever has read the answer must find it in the log.
    std::string logged = bytes;
    if (!logged.empty() && logged.back() == '\r') logged.pop_back();
    AddLog(false, logged);
    size_t done = 0;
    // The descriptor may take only part of the bytes. The guard ends the loop after 1000 tries,
    // about ten seconds if nobody reads the other end.
    for (int guard = 0; done < bytes.size() && guard < 1000; ++guard) {
        const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else {
            pollfd p{FFd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

}  // namespace varno::test
