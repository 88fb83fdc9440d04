// What follows a driver's archive download: the parse of the downloaded bytes, the recording
// period register, the clock and the clearing. Most instruments differ there only in addresses
// and register forms, so a model states them as one table and TArchiveTailDevice does the rest.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/ArchiveClearingUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

class ICommunicationTerminalVarno;

// Stores the records of downloaded archive bytes; each model's parse on its own. The parses are
// declared through it (`TArchiveParse ParseXxxRecords;`), so each fits a model's table.
using TArchiveParse = bool(TDevice& device, std::span<const uint8_t> data,
                           const TVarnoDevice::TProgressProcedure& progress);
using TArchiveParser = TArchiveParse*;

enum class TPeriodForm : uint8_t {
    None,           // no period register: the base's answer
    Seconds16,      // 16-bit whole seconds, clamped at 65535
    Seconds32,      // 32-bit whole seconds (the blocks), held at the largest period
    HalfSeconds16,  // 16-bit half-seconds the instrument fills from whole seconds
};

struct TPeriodRegister {
    constexpr TPeriodRegister(TPeriodForm form = TPeriodForm::None, uint32_t address = 0, char area = 'I')
        : Form(form), Address(address), Area(area) {}
    TPeriodForm Form;
    uint32_t Address;
    char Area;
};

enum class TClockForm : uint8_t {
    None,         // no clock: the base's answer
    Seconds1970,  // 32-bit seconds of local time since 1970
    Seconds2000,  // 32-bit seconds of local time since 2000
    SixBytes,     // second, minute, hour, day, month, year - 2000
};

struct TClockRegister {
    TClockForm Form = TClockForm::None;
    uint32_t Address = 0;  // area R
};

enum class TClearingForm : uint8_t {
    None,               // the model clears on its own (or cannot)
    ControlBit,         // Bit of the 32-bit control word in area I set
    ControlComplement,  // bits 16 and 26 of that word set, then its complement to CheckAddress
    Handshake,          // the serial blocks' confirmed clearing
};

struct TArchiveClear {
    constexpr TArchiveClear(TClearingForm form = TClearingForm::None, uint32_t controlAddress = 0, uint16_t bit = 26,
                            uint32_t checkAddress = 0)
        : Form(form), ControlAddress(controlAddress), Bit(bit), CheckAddress(checkAddress) {}
    constexpr explicit TArchiveClear(const TArchiveClearing& handshake)
        : Form(TClearingForm::Handshake), Handshake(handshake) {}
    TClearingForm Form;
    uint32_t ControlAddress = 0;  // area I
    uint16_t Bit = 26;
    uint32_t CheckAddress = 0;  // area I
    TArchiveClearing Handshake;
};

struct TArchiveTail {
    TArchiveParser Parse = nullptr;
    TPeriodRegister Period;
    TClockRegister Clock;
    TArchiveClear Clear;
};

// False on a failed transfer; a form None raises as the base does.
bool ReadPeriodRegister(ICommunicationTerminalVarno& terminal, const TPeriodRegister& reg, int32_t& period);
bool WritePeriodRegister(ICommunicationTerminalVarno& terminal, const TPeriodRegister& reg, int32_t period);
// Sets the clock to the computer's local time.
bool WriteClockRegister(ICommunicationTerminalVarno& terminal, const TClockRegister& reg);
bool ClearArchive(ICommunicationTerminalVarno& terminal, const TArchiveClear& clear);

// A driver with an archive: the memory items in its control menu and the parse its model names
// (none: the base's answer).
class TArchiveDevice : public TVarnoDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;

protected:
    virtual TArchiveParser ArchiveParser() const = 0;
};

// A driver whose parse, period, clock and clearing follow from its ArchiveTail. A model with a
// step of its own overrides it.
class TArchiveTailDevice : public TArchiveDevice {
public:
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;

protected:
    virtual const TArchiveTail& ArchiveTail() const = 0;
    TArchiveParser ArchiveParser() const override { return ArchiveTail().Parse; }
};

}  // namespace varno
