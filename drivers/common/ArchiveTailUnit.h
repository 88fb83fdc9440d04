// What follows a driver's archive download: the parse of the downloaded bytes, the recording
// period register, the clock and the clearing. Most instruments differ there only in addresses
// and register forms, so a model states them as one table and TArchiveTailDevice does the rest.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveClearingUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

class ICommunicationTerminalVarno;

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

// A driver with an archive: the memory items in its control menu, and its parse, period, clock
// and clearing from its archive tail. A model states its tail (or its counted layout, whose tail
// it holds and whose download and clearing then apply) in its identity; a family base whose
// models share one counted layout names it itself. A model whose tables depend on the
// instrument, or with a step of its own, overrides that step.
class TArchiveTailDevice : public TVarnoDevice {
public:
    explicit TArchiveTailDevice(const TDriverIdentity& identity);
    TArchiveTailDevice(const TDriverIdentity& identity, const TCountedArchive& archive);

    TDeviceType DeviceType() const override { return FIdentity.Type(); }
    std::vector<TDeviceAlias> DeviceAliases() const override { return FIdentity.Aliases(); }
    void BuildDevice(const TDeviceFeatures& features = {}) override {
        BuildIdentityRows(*this, FIdentity, features);
    }

    void CreateDeviceControlPopupMenu() override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    // A counted layout's flat read; otherwise the base's.
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool SynchronizeDateTime() override;
    // A counted layout zeroes the fill count and then clears the overflow bit; otherwise the
    // tail's clearing.
    bool ResetStatistic() override;

protected:
    virtual const TArchiveTail& ArchiveTail() const { return *FTail; }
    virtual TArchiveParser ArchiveParser() const {
        return FIdentity.Parse ? FIdentity.Parse : ArchiveTail().Parse;
    }

private:
    const TDriverIdentity& FIdentity;
    const TArchiveTail* FTail = nullptr;
    const TCountedArchive* FCounted = nullptr;
};

}  // namespace varno
