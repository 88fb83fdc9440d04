/*
 * Carries out exchanges with an instrument on a serial port, from opening the port to checking the
 * answer. The entry points that take a port path go through WithOpenPort, which holds the channel
 * lock while the port is open. The functions below them take a descriptor and rely on the
 * non-blocking mode that OpenSerialPort sets. A long transfer is split into blocks, each one a
 * SerialTransaction, which flushes, sends and collects characters until a whole frame is there or
 * the attempts run out. The pause length and the probe's wait are shared by the whole process.
 */
#include "exchange/serial/VarnoSerialUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialProtocolUnit.h"

namespace varno {

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds; atomic because SetSerialPause may run while another thread is in an exchange.
std::atomic<int64_t> GPauseMs{25};

// Upper bound of one ReadSerialPortData pass, so that a line that never stops talking cannot
// keep a reader in its loop.
constexpr size_t kMaxReadPerPass = 4096;

struct TSpeed {
    uint32_t Rate;
    speed_t Constant;
};

// Searched in both directions: SerialSpeedConstant goes from rate to constant, PortRate from
// constant to rate. A rate without a row here is refused before the port is opened.
const TSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
};

void Pause() { std::this_thread::sleep_for(SerialPause()); }

// Bits per second the port is set to; 9600 when that cannot be told.
uint32_t PortRate(int64_t descriptor) {
    termios tio{};
    if (::tcgetattr(static_cast<int>(descriptor), &tio) == 0) {
        const speed_t constant = ::cfgetospeed(&tio);
        for (const TSpeed& s : kSpeeds)
            if (s.Constant == constant) return s.Rate;
    }
    return 9600;
}

int Fd(int64_t descriptor) { return static_cast<int>(descriptor); }

// Pauses only between tries, so three failures cost two pauses, 50 ms at the default.
bool OpenWithTries(const std::string& portPath, uint32_t speed, int64_t& descriptor) {
    for (int i = 0; i < SerialOpenTries; ++i) {
        if (i > 0) Pause();
        if (OpenSerialPort(portPath, speed, descriptor)) return true;
    }
    return false;
}

void FlushPort(int64_t descriptor) { ::tcflush(Fd(descriptor), TCIOFLUSH); }

// Lock, open, run, close, release; the lock is released also when Body throws.
template <typename TBody>
bool WithOpenPort(const std::string& portPath, uint32_t speed, TBody body) {
    // Checked before the lock is taken, so an unsupported speed neither waits for the channel nor
    // spends the open tries.
    if (!IsSerialSpeedSupported(speed)) return false;
    TExchangeLockGuard lock(portPath);
    int64_t descriptor = -1;
    if (!OpenWithTries(portPath, speed, descriptor)) return false;
    // Declared after the lock and so destroyed before it: the port is closed, also when body
    // throws, before another user of the channel can get in.
    struct TCloser {
        int64_t& D;
        ~TCloser() { CloseSerialPort(D); }
    } closer{descriptor};
    return body(descriptor);
}

}  // namespace

std::chrono::milliseconds SerialPause() { return std::chrono::milliseconds(GPauseMs.load()); }
void SetSerialPause(std::chrono::milliseconds pause) { GPauseMs.store(pause.count()); }

bool SerialSpeedConstant(uint32_t speed, speed_t& constant) {
    for (const TSpeed& s : kSpeeds)
        if (s.Rate == speed) {
            constant = s.Constant;
            return true;
        }
    return false;
}

void SetRawSerialMode(termios& tio) {
    // ICRNL has to be off because it would turn the carriage return that ends a frame into a line
    // feed, and ScanSerialAnswer would not find the end.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL);
    tio.c_iflag |= IGNBRK | IGNPAR;
    tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | EXTPROC);
    tio.c_oflag &= ~(OPOST | ONLCR);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

bool IsSerialSpeedSupported(uint32_t speed) {
    speed_t constant;
    return SerialSpeedConstant(speed, constant);
}

bool OpenSerialPort(const std::string& portPath, uint32_t speed, int64_t& descriptor) {
    descriptor = -1;
    speed_t constant;
    if (!SerialSpeedConstant(speed, constant)) return false;
    // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK keeps
    // open from waiting for a carrier and lets reads return at once when nothing has come.
    // O_CLOEXEC closes the descriptor in programs started by exec.
    const int fd = ::open(portPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_DSYNC | O_CLOEXEC);
    if (fd < 0) return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfsetispeed(&tio, constant);
        ::cfsetospeed(&tio, constant);
        // Eight data bits, no parity and one stop bit: with the start bit that makes the 10 bits a
        // character that WriteSerialPortData reckons with. CLOCAL ignores the modem lines.
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        SetRawSerialMode(tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    descriptor = fd;
    return true;
}

void CloseSerialPort(int64_t& descriptor) {
    if (descriptor == -1) return;
    ::close(Fd(descriptor));
    // The -1 makes a second call do nothing; closing the old number again could hit a descriptor
    // opened since.
    descriptor = -1;
}

bool ReadSerialByte(int64_t descriptor, uint8_t& value) {
    return descriptor >= 0 && ::read(Fd(descriptor), &value, 1) == 1;
}

// A frame of 960 characters at 9600 bits per second takes 1 s on the wire, so its deadline is 2 s
// from the start. After false, part of the text may already have been sent.
bool WriteSerialPortData(int64_t descriptor, const std::string& text) {
    if (descriptor < 0) return false;
    // The port is non-blocking: wait for room, but not longer than the frame takes on the wire
    // at the port's rate (10 bits a character) plus a second.
    const auto deadline = TClock::now() + std::chrono::milliseconds(1000) +
                          std::chrono::microseconds(uint64_t(text.size()) * 10 * 1000000 / PortRate(descriptor));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(Fd(descriptor), text.data() + done, text.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) return false;
        pollfd p{Fd(descriptor), POLLOUT, 0};
        ::poll(&p, 1, int(left.count()));
    }
    return true;
}

// Each pass reads until the port has nothing more or the limit is reached; another pass runs only
// if the one before brought nothing. The result may be just part of a frame, which is why
// ReceiveSerialAnswer collects.
bool ReadSerialPortData(int64_t descriptor, std::string& text) {
    text.clear();
    if (descriptor < 0) return false;
    char chunk[256];
    for (int pass = 0; pass < SerialReadPasses && text.empty(); ++pass) {
        while (text.size() < kMaxReadPerPass) {
            const ssize_t n = ::read(Fd(descriptor), chunk, std::min(sizeof chunk, kMaxReadPerPass - text.size()));
            if (n <= 0) break;
            text.append(chunk, size_t(n));
        }
    }
    return !text.empty();
}

bool SendSerialRequest(int64_t descriptor, const std::string& request) {
    const std::string frame = SerialFrame(request);
    LogExchangeCOM(">>", frame);
    return WriteSerialPortData(descriptor, frame);
}

// The collected text is kept over all attempts, so a frame may arrive in pieces. With 12 attempts
// and a 25 ms pause a silent line is given up after about 300 ms; with 0 attempts there is one
// look at the port and no wait.
bool ReceiveSerialAnswer(int64_t descriptor, std::string& answer, uint16_t attempts) {
    answer.clear();
    std::string collected, received;
    auto take = [&]() {
        if (!ReadSerialPortData(descriptor, received)) return false;
        LogExchangeCOM("<<", received);
        collected += received;
        return ScanSerialAnswer(collected, answer);
    };
    const auto pause = SerialPause();
    // Slots are counted from one fixed start, not from the end of each read, so time spent reading
    // does not stretch the total wait.
    auto slotEnd = TClock::now();
    uint16_t made = 0;
    do {
        if (take()) return true;
        ++made;
        if (attempts == 0) break;
        // The pause between attempts; an answer that completes during it is taken at once
        // instead of at the pause's end.
        slotEnd += pause;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slotEnd - TClock::now());
            if (left.count() <= 0) break;
            pollfd p{Fd(descriptor), POLLIN, 0};
            const int rc = ::poll(&p, 1, int(left.count()));
            if (rc <= 0) continue;
            // poll reports a hang-up again at once on each call, so going round the loop here
            // would spin until the slot ends.
            if (!(p.revents & POLLIN)) {
                // Hang-up or error: nothing will come before the pause is over.
                std::this_thread::sleep_for(slotEnd - TClock::now());
                break;
            }
            if (take()) return true;
        }
    } while (made < attempts);
    return false;
}

// The flush discards what is left of an earlier exchange, so that a late answer is not taken for
// the reply to this request. A refusal with a matching checksum also ends the transaction with
// true and causes no resend; callers have to look at the first character.
bool SerialTransaction(int64_t descriptor, const std::string& request, std::string& answer, uint16_t attempts) {
    for (int i = 0; i < SerialSends; ++i) {
        FlushPort(descriptor);
        if (!SendSerialRequest(descriptor, request)) continue;
        if (ReceiveSerialAnswer(descriptor, answer, attempts)) return true;
    }
    return false;
}

bool ReadSerialBlock(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress, uint8_t* buffer,
                     uint16_t count) {
    std::string answer;
    if (!SerialTransaction(descriptor, SerialReadRequest(address, area, memoryAddress, count), answer,
                           SerialAnswerAttempts))
        return false;
    return DecodeSerialReadAnswer(answer, buffer, count);
}

bool WriteSerialBlock(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress,
                      const uint8_t* buffer, uint16_t count, uint16_t attempts) {
    std::string answer;
    if (!SerialTransaction(descriptor, SerialWriteRequest(address, area, memoryAddress, buffer, count), answer,
                           attempts))
        return false;
    return IsSerialAnswerAccepted(answer);
}

bool ReadSerialBlocks(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress, uint8_t* buffer,
                      uint16_t count, uint16_t blockSize) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, blockSize);
    // A count of 0 gives no blocks and counts as a failure, with nothing sent.
    if (blocks.empty()) return false;
    // Stops at the first block that fails; the blocks before it are already in the buffer.
    for (const TSerialBlock& b : blocks)
        if (!ReadSerialBlock(descriptor, address, area, b.MemoryAddress, buffer + b.Offset, b.Count)) return false;
    return true;
}

bool WriteSerialBlocks(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress,
                       const uint8_t* buffer, uint16_t count, uint16_t blockSize) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, blockSize);
    if (blocks.empty()) return false;
    // The instrument has already accepted the blocks before a failing one, so false does not mean
    // that nothing was written.
    for (const TSerialBlock& b : blocks)
        if (!WriteSerialBlock(descriptor, address, area, b.MemoryAddress, buffer + b.Offset, b.Count,
                              SerialAnswerAttempts))
            return false;
    return true;
}

bool ReadCOM(const std::string& portPath, uint32_t speed, uint16_t address, char area, uint32_t memoryAddress,
             uint8_t* buffer, uint16_t count, uint16_t blockSize) {
    return WithOpenPort(portPath, speed, [&](int64_t d) {
        return ReadSerialBlocks(d, address, area, memoryAddress, buffer, count, blockSize);
    });
}

bool WriteCOM(const std::string& portPath, uint32_t speed, uint16_t address, char area, uint32_t memoryAddress,
              const uint8_t* buffer, uint16_t count, uint16_t blockSize) {
    return WithOpenPort(portPath, speed, [&](int64_t d) {
        return WriteSerialBlocks(d, address, area, memoryAddress, buffer, count, blockSize);
    });
}

bool IDReadCOM(const std::string& portPath, uint32_t speed, uint16_t address, std::string& id) {
    id.clear();
    return WithOpenPort(portPath, speed, [&](int64_t d) {
        std::string answer;
        if (!SerialTransaction(d, SerialIDRequest(address), answer, SerialAnswerAttempts)) return false;
        if (!IsSerialAnswerAccepted(answer)) return false;
        id = SerialIDFromAnswer(answer);
        return true;
    });
}

namespace {
std::mutex GProbeWaitLock;
TSerialProbeWait GProbeWait;

void ProbeWait(int64_t descriptor, std::chrono::milliseconds wait) {
    TSerialProbeWait hook;
    {
        std::lock_guard lock(GProbeWaitLock);
        // Copied so that the hook runs without the lock and a long wait does not hold up
        // SetSerialProbeWait or other probes.
        hook = GProbeWait;
    }
    if (hook) hook(descriptor, wait);
    else std::this_thread::sleep_for(wait);
}
}  // namespace

void SetSerialProbeWait(TSerialProbeWait wait) {
    std::lock_guard lock(GProbeWaitLock);
    GProbeWait = std::move(wait);
}

bool RequestSerialDeviceID(const std::string& portPath, uint32_t speed, uint16_t address, std::string& id,
                           uint32_t waitMs) {
    id.clear();
    return WithOpenPort(portPath, speed, [&](int64_t d) {
        std::string received;
        // Unlike SerialTransaction, this stops sending once any bytes have come, even noise, and
        // the parse below decides on that one reading. Three silent tries cost three times waitMs.
        for (int i = 0; i < SerialSends; ++i) {
            FlushPort(d);
            SendSerialRequest(d, SerialIDRequest(address));
            ProbeWait(d, std::chrono::milliseconds(waitMs));
            if (ReadSerialPortData(d, received)) break;
        }
        LogExchangeCOM("<<", received);
        return ParseSerialProbeAnswer(received, id);
    });
}

}  // namespace varno
