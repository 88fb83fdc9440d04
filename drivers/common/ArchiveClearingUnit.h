// The archive clearing of the serial blocks with a stream archive (NAF-7 24 V, VOF-1/2): the
// block is told to clear through a 16-bit register and confirms by showing 2 there, while bit 6
// of its control word is held clear. The waits between the checks go through one replaceable
// pause so that tests count them instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

namespace varno {

class ICommunicationTerminalVarno;

struct TArchiveClearing {
    // 16-bit control word in area I whose bit 6 is cleared while the block clears.
    uint32_t ControlAddress = 0x1000;
    // 16-bit register in area R: 0xFFFF starts the clearing, 2 confirms it.
    uint32_t ClearRegister = 0;
    // 16-bit archive count in area R, written 0.
    uint32_t CountAddress = 0;
    // Status byte in area R whose overflow bit is dropped.
    uint32_t StatusAddress = 0;
    uint16_t OverflowBit = 2;
};

inline constexpr int32_t CClearingPauseMs = 500;
inline constexpr uint16_t CClearingConfirmed = 2;

// Control word, 0xFFFF to the clear register, control word without bit 6, count 0, status byte
// without the overflow bit, then up to three reads of the clear register with a pause after the
// second and the third that do not show 2; bit 6 is set again once the block confirmed.
// True when the block confirmed and took the control word back; false at the first failed
// transfer or when it never confirmed, and then bit 6 stays clear.
bool ClearArchiveWithHandshake(ICommunicationTerminalVarno& terminal, const TArchiveClearing& clearing);

// Waits Ms milliseconds through the installed pause (the real clock unless a test installed one).
void DriverPause(int32_t ms);
// Installs Pause for every driver wait; nullptr restores sleeping.
void SetDriverPause(std::function<void(int32_t)> pause);

}  // namespace varno
