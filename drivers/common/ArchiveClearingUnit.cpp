#include "drivers/common/ArchiveClearingUnit.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/BitsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

namespace {

constexpr uint16_t CControlClearingBit = 6;

std::mutex GPauseLock;
std::function<void(int32_t)> GPause;

}  // namespace

void DriverPause(int32_t ms) {
    std::function<void(int32_t)> pause;
    {
        std::lock_guard guard(GPauseLock);
        pause = GPause;
    }
    if (pause)
        pause(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetDriverPause(std::function<void(int32_t)> pause) {
    std::lock_guard guard(GPauseLock);
    GPause = std::move(pause);
}

bool ClearArchiveWithHandshake(ICommunicationTerminalVarno& terminal, const TArchiveClearing& clearing) {
    uint8_t control[2] = {};
    if (!terminal.Read('I', clearing.ControlAddress, control, sizeof control)) return false;
    if (!WriteUnsigned(terminal, 'R', clearing.ClearRegister, 2, 0xFFFF)) return false;
    SetBit(control, CControlClearingBit, 0);
    if (!terminal.Write('I', clearing.ControlAddress, control, sizeof control)) return false;
    if (!WriteUnsigned(terminal, 'R', clearing.CountAddress, 2, 0)) return false;
    uint8_t status = 0;
    if (!terminal.Read('R', clearing.StatusAddress, &status, 1)) return false;
    SetBit(std::span<uint8_t>(&status, 1), clearing.OverflowBit, 0);
    if (!terminal.Write('R', clearing.StatusAddress, &status, 1)) return false;

    bool confirmed = false;
    for (int attempt = 0; attempt < 3 && !confirmed; ++attempt) {
        uint32_t answer = 0;
        if (!ReadUnsigned(terminal, 'R', clearing.ClearRegister, 2, answer)) return false;
        confirmed = answer == CClearingConfirmed;
        if (!confirmed && attempt > 0) DriverPause(CClearingPauseMs);
    }
    // Unconfirmed, the block keeps bit 6 clear: it may still be clearing.
    if (!confirmed) return false;
    SetBit(control, CControlClearingBit, 1);
    return terminal.Write('I', clearing.ControlAddress, control, sizeof control);
}

}  // namespace varno
