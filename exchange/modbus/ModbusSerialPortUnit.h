// The serial line under Modbus RTU and ASCII: opening and configuring a termios port with its
// speed and line settings, sending one request and collecting the answer in timed passes.
// Framing and checking live in the RTU and ASCII units; this unit only moves bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct termios;

namespace varno {

// Line settings as the Modbus serial terminals store them (ordinals are the INI values).
enum class TModbusDataBits : uint8_t { Seven, Eight };
enum class TModbusParity : uint8_t { None, Even, Odd };
enum class TModbusStopBits : uint8_t { One, Two };

// Requests per read; a slave that stays silent is asked only once.
inline constexpr int ModbusSerialAttempts = 4;
// Time the answer passes may take in all; the pauses between passes count, the work does too.
inline constexpr std::chrono::milliseconds ModbusAnswerBudget{500};
inline constexpr std::chrono::milliseconds ModbusAnswerPassPause{100};
// RTU turn-around pauses after the request and after a complete answer.
inline constexpr std::chrono::milliseconds ModbusRTUTurnPause{5};

// The 29 rates from 50 to 3500000 bits per second; anything else is refused.
bool IsModbusSerialSpeedSupported(uint32_t speed);

// Sets the attributes of a raw line: speed, data bits, parity, stop bits, no flow control, no
// echo or character translation, reads that never wait. False for an unsupported speed.
bool SetModbusLineSettings(termios& tio, uint32_t speed, TModbusDataBits dataBits, TModbusParity parity,
                           TModbusStopBits stopBits);

// Opens the device file non-blocking and sets it raw with the given speed and line settings.
// handle is -1 unless the file was opened; an unsupported speed opens nothing.
bool OpenModbusSerialPort(const std::string& portPath, uint32_t speed, TModbusDataBits dataBits,
                          TModbusParity parity, TModbusStopBits stopBits, int32_t& handle);
void CloseModbusSerialPort(int32_t& handle);

// Discards both queues of the port and writes the request with one write; false when fewer
// bytes than the request's length were written.
bool SendModbusSerialRequest(int32_t handle, std::span<const uint8_t> request);

// Says whether the bytes collected so far make a complete answer.
using TModbusAnswerComplete = std::function<bool(std::span<const uint8_t>)>;

// Collects the answer in passes: each pass takes everything that has arrived and, while the
// answer is incomplete, pauses ModbusAnswerPassPause, until ModbusAnswerBudget is used up.
// At most maxSize bytes are kept: a line that keeps talking ends the collection. True when
// the answer is complete; answer holds what was collected in either case.
bool CollectModbusSerialAnswer(int32_t handle, size_t maxSize, const TModbusAnswerComplete& isComplete,
                               std::vector<uint8_t>& answer);

}  // namespace varno
