#include "drivers/common/ArchiveTailUnit.h"

#include <algorithm>

#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/WritePeriodUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

namespace {
constexpr uint32_t CHalfSecondsPerSecond = 2;
}  // namespace

bool ReadPeriodRegister(ICommunicationTerminalVarno& terminal, const TPeriodRegister& reg, int32_t& period) {
    uint32_t value = 0;
    switch (reg.Form) {
        case TPeriodForm::Seconds16:
            return ReadPeriodSeconds16(terminal, reg.Area, reg.Address, period);
        case TPeriodForm::Seconds32:
            if (!ReadUnsigned(terminal, reg.Area, reg.Address, 4, value)) return false;
            period = int32_t(std::min<int64_t>(PeriodUnitsToMs(value), INT32_MAX));
            return true;
        case TPeriodForm::HalfSeconds16:
            period = 0;
            if (!ReadUnsigned(terminal, reg.Area, reg.Address, 2, value)) return false;
            period = int32_t(ScaledRegisterToPeriodMs(value, CHalfSecondsPerSecond));
            return true;
        case TPeriodForm::None:
            break;
    }
    throw EAbstractError();
}

bool WritePeriodRegister(ICommunicationTerminalVarno& terminal, const TPeriodRegister& reg, int32_t period) {
    switch (reg.Form) {
        case TPeriodForm::Seconds16:
            // Clamped rather than cut to the low 16 bits, so that a long period never wraps to a short one.
            return WritePeriodSeconds16(terminal, reg.Area, reg.Address, period);
        case TPeriodForm::Seconds32:
            return WriteUnsigned(terminal, reg.Area, reg.Address, 4,
                                 uint32_t(std::min<uint64_t>(PeriodMsToUnits(period), UINT32_MAX)));
        case TPeriodForm::HalfSeconds16:
            return WriteUnsigned(terminal, reg.Area, reg.Address, 2,
                                 PeriodMsToScaledRegister16(period, CHalfSecondsPerSecond));
        case TPeriodForm::None:
            break;
    }
    throw EAbstractError();
}

bool WriteClockRegister(ICommunicationTerminalVarno& terminal, const TClockRegister& reg) {
    switch (reg.Form) {
        case TClockForm::Seconds1970:
            return WriteUnsigned(terminal, 'R', reg.Address, 4, LocalTimeNow1970());
        case TClockForm::Seconds2000:
            return WriteUnsigned(terminal, 'R', reg.Address, 4, LocalTimeNow2000());
        case TClockForm::SixBytes: {
            const auto now = TVarnoDevice::VarnoTimeNow();
            return terminal.Write('R', reg.Address, now.data(), uint16_t(now.size()));
        }
        case TClockForm::None:
            break;
    }
    throw EAbstractError();
}

bool ClearArchive(ICommunicationTerminalVarno& terminal, const TArchiveClear& clear) {
    uint32_t control = 0;
    switch (clear.Form) {
        case TClearingForm::ControlBit:
            return RewriteWordBit(terminal, 'I', clear.ControlAddress, 4, clear.Bit, true);
        case TClearingForm::ControlComplement:
            if (!ReadUnsigned(terminal, 'I', clear.ControlAddress, 4, control)) return false;
            control |= 1u << 16 | 1u << clear.Bit;
            if (!WriteUnsigned(terminal, 'I', clear.ControlAddress, 4, control)) return false;
            return WriteUnsigned(terminal, 'I', clear.CheckAddress, 4, ~control);
        case TClearingForm::Handshake:
            return ClearArchiveWithHandshake(terminal, clear.Handshake);
        case TClearingForm::None:
            break;
    }
    throw EAbstractError();
}

TArchiveTailDevice::TArchiveTailDevice(const TDriverIdentity& identity)
    : FIdentity(identity),
      FTail(identity.Counted ? &identity.Counted->Tail : identity.Tail),
      FCounted(identity.Counted) {}

TArchiveTailDevice::TArchiveTailDevice(const TDriverIdentity& identity, const TCountedArchive& archive)
    : FIdentity(identity), FTail(&archive.Tail), FCounted(&archive) {}

void TArchiveTailDevice::CreateDeviceControlPopupMenu() {
    TVarnoDevice::CreateDeviceControlPopupMenu();
    AddDeviceControlMenuItems();
}

bool TArchiveTailDevice::ParseStatistic(const std::vector<uint8_t>& data,
                                        const TProgressProcedure& progress) {
    const TArchiveParser parse = ArchiveParser();
    if (!parse) return TVarnoDevice::ParseStatistic(data, progress);
    return parse(*this, data, progress);
}

bool TArchiveTailDevice::GetWritePeriod(int32_t& period) {
    return ReadPeriodRegister(GetCommunicationTerminalVarno(), ArchiveTail().Period, period);
}

bool TArchiveTailDevice::SetWritePeriod(int32_t period) {
    return WritePeriodRegister(GetCommunicationTerminalVarno(), ArchiveTail().Period, period);
}

bool TArchiveTailDevice::SynchronizeDateTime() {
    return WriteClockRegister(GetCommunicationTerminalVarno(), ArchiveTail().Clock);
}

bool TArchiveTailDevice::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                           const TProgressProcedure& progress) {
    if (!FCounted) return TVarnoDevice::DownloadStatistic(data, restore, progress);
    return DownloadCountedArchive(GetCommunicationTerminalVarno(), *FCounted, restore, data, progress);
}

bool TArchiveTailDevice::ResetStatistic() {
    if (!FCounted) return ClearArchive(GetCommunicationTerminalVarno(), ArchiveTail().Clear);
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!WriteUnsigned(terminal, FCounted->CountArea, FCounted->FillAddress, FCounted->FillSize, 0))
        return false;
    return RewriteWordBit(terminal, FCounted->StatusArea, FCounted->StatusAddress, FCounted->StatusSize,
                          FCounted->OverflowBit, false);
}

}  // namespace varno
