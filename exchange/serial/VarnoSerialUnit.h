// The instrument protocol over serial ports on termios: opening and configuring a port, moving
// frames, retries and waits, block transfers, identification and the identification probe.
// Every exchange runs under the port's channel lock and opens and closes the port itself.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace varno {

inline constexpr int SerialReadPasses = 3;
inline constexpr int SerialSends = 3;
inline constexpr uint16_t SerialAnswerAttempts = 12;
inline constexpr int SerialOpenTries = 3;

// The 25 ms pause between answer attempts and between tries to open a port. Tests shorten it
// so that exchanges that fail on purpose do not take seconds.
std::chrono::milliseconds SerialPause();
void SetSerialPause(std::chrono::milliseconds pause);

// True for the rates the port accepts (50 ... 3500000 bits per second).
bool IsSerialSpeedSupported(uint32_t speed);
// The termios constant of a rate the port accepts; false for any other rate.
bool SerialSpeedConstant(uint32_t speed, speed_t& constant);
// Raw bytes both ways: no flow control, character mapping, echo, signals or line editing; a read
// returns as soon as one byte is there.
void SetRawSerialMode(termios& tio);

// --- Port level ------------------------------------------------------------------------------
bool OpenSerialPort(const std::string& portPath, uint32_t speed, int64_t& descriptor);
void CloseSerialPort(int64_t& descriptor);
bool ReadSerialByte(int64_t descriptor, uint8_t& value);
bool WriteSerialPortData(int64_t descriptor, const std::string& text);
// Everything available now (bounded per call); true when at least one byte arrived.
bool ReadSerialPortData(int64_t descriptor, std::string& text);

// --- Frame level -----------------------------------------------------------------------------
bool SendSerialRequest(int64_t descriptor, const std::string& request);
// Attempts 25 ms apart; a complete answer is taken as soon as it has arrived.
bool ReceiveSerialAnswer(int64_t descriptor, std::string& answer, uint16_t attempts);
bool SerialTransaction(int64_t descriptor, const std::string& request, std::string& answer, uint16_t attempts);
bool ReadSerialBlock(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress, uint8_t* buffer,
                     uint16_t count);
bool WriteSerialBlock(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress,
                      const uint8_t* buffer, uint16_t count, uint16_t attempts);
// A block size of 0 raises Exception.
bool ReadSerialBlocks(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress, uint8_t* buffer,
                      uint16_t count, uint16_t blockSize);
bool WriteSerialBlocks(int64_t descriptor, uint16_t address, char area, uint32_t memoryAddress,
                       const uint8_t* buffer, uint16_t count, uint16_t blockSize);

// --- Terminal level --------------------------------------------------------------------------
bool ReadCOM(const std::string& portPath, uint32_t speed, uint16_t address, char area, uint32_t memoryAddress,
             uint8_t* buffer, uint16_t count, uint16_t blockSize);
bool WriteCOM(const std::string& portPath, uint32_t speed, uint16_t address, char area, uint32_t memoryAddress,
              const uint8_t* buffer, uint16_t count, uint16_t blockSize);
// The identification text is Windows-1251.
bool IDReadCOM(const std::string& portPath, uint32_t speed, uint16_t address, std::string& id);

// One identification request per try, read after a fixed wait; for the port search.
// The wait is a sleep; tests put in one that ends when their instrument's answer has arrived, so
// that a loaded machine cannot make an answering line look silent (empty: the sleep again).
using TSerialProbeWait = std::function<void(int64_t descriptor, std::chrono::milliseconds wait)>;
void SetSerialProbeWait(TSerialProbeWait wait);
bool RequestSerialDeviceID(const std::string& portPath, uint32_t speed, uint16_t address, std::string& id,
                           uint32_t waitMs);

}  // namespace varno
