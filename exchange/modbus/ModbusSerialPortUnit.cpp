/*
 * Moves bytes between a Modbus framing and a raw termios port. Opening yields a non-blocking
 * descriptor, a request goes out after both queues are flushed, and the answer is gathered by
 * polling until the caller's predicate accepts it, the size limit is reached or the time budget
 * runs out. The caller holds the descriptor from open to close, with -1 standing for a closed
 * port.
 */
#include "exchange/modbus/ModbusSerialPortUnit.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "exchange/serial/VarnoSerialUnit.h"

namespace varno {

bool IsModbusSerialSpeedSupported(uint32_t speed) {
    speed_t constant;
    return SerialSpeedConstant(speed, constant);
}

bool SetModbusLineSettings(termios& tio, uint32_t speed, TModbusDataBits dataBits, TModbusParity parity,
                           TModbusStopBits stopBits) {
    speed_t constant;
    if (!SerialSpeedConstant(speed, constant)) return false;
    ::cfsetspeed(&tio, constant);
    tio.c_cflag &= ~CSIZE;
    tio.c_cflag |= dataBits == TModbusDataBits::Seven ? CS7 : CS8;
    tio.c_cflag &= ~(PARENB | PARODD);
    if (parity == TModbusParity::Even) tio.c_cflag |= PARENB;
    if (parity == TModbusParity::Odd) tio.c_cflag |= PARENB | PARODD;
    tio.c_cflag &= ~CSTOPB;
    if (stopBits == TModbusStopBits::Two) tio.c_cflag |= CSTOPB;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_cflag |= CLOCAL | CREAD;
    SetRawSerialMode(tio);
    return true;
}

bool OpenModbusSerialPort(const std::string& portPath, uint32_t speed, TModbusDataBits dataBits,
                          TModbusParity parity, TModbusStopBits stopBits, int32_t& handle) {
    handle = -1;
    // Refused before the device is opened, so the settings call below cannot meet an unknown speed
    // with a descriptor already in hand.
    if (!IsModbusSerialSpeedSupported(speed)) return false;
    // O_CLOEXEC keeps the port out of commands that notifications start while a poll runs.
    const int fd = ::open(portPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_DSYNC | O_CLOEXEC);
    if (fd < 0) return false;
    handle = fd;
    termios tio{};
    ::tcgetattr(fd, &tio);
    SetModbusLineSettings(tio, speed, dataBits, parity, stopBits);
    ::tcsetattr(fd, TCSANOW, &tio);
    return true;
}

void CloseModbusSerialPort(int32_t& handle) {
    if (handle >= 0) ::close(handle);
    handle = -1;
}

bool SendModbusSerialRequest(int32_t handle, std::span<const uint8_t> request) {
    ::tcflush(handle, TCIOFLUSH);
    ssize_t written;
    do {
        // Only a call interrupted before it wrote anything is repeated; a short write is not
        // continued and makes the request fail.
        written = ::write(handle, request.data(), request.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(request.size());
}

bool CollectModbusSerialAnswer(int32_t handle, size_t maxSize, const TModbusAnswerComplete& isComplete,
                               std::vector<uint8_t>& answer) {
    using Clock = std::chrono::steady_clock;
    answer.clear();
    Clock::duration spent{};
    bool complete = false;
    while (!complete && spent < ModbusAnswerBudget) {
        const auto passStart = Clock::now();
        std::array<uint8_t, 256> chunk;
        while (answer.size() < maxSize) {
            const size_t room = std::min(chunk.size(), maxSize - answer.size());
            const ssize_t got = ::read(handle, chunk.data(), room);
            if (got < 0 && errno == EINTR) continue;
            // No data yet, end of file and a read error all just end this pass; the budget decides
            // when to give up.
            if (got <= 0) break;
            answer.insert(answer.end(), chunk.begin(), chunk.begin() + got);
        }
        complete = isComplete(answer);
        if (!complete) {
            // Nothing that arrives later can complete an answer that is already too long.
            if (answer.size() >= maxSize) break;
            std::this_thread::sleep_for(ModbusAnswerPassPause);
        }
        // Each incomplete pass adds at least its 100 ms pause, so a silent line is given up after
        // at most five passes of the 500 ms budget.
        spent += Clock::now() - passStart;
    }
    return complete;
}

}  // namespace varno
