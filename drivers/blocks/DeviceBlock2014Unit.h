// Base of the self-describing multichannel blocks made from 2014 on: their settings memory
// describes every measure and what each display shows, so the channels are built from those
// tables on the first poll; a poll is then two reads (values and status bytes) as long as the
// highest bound measure needs. Every address and count comes from the concrete class.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/blocks/BlockMemoryUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

class TDeviceBlock2014 : public TVarnoDevice {
public:
    using TVarnoDevice::LoadDevice;
    using TVarnoDevice::SaveDevice;

    // Archive bytes to download; Restore asks for the whole archive memory.
    virtual bool StatisticSize(uint32_t& size, bool restore) = 0;
    virtual int32_t StatisticControlAddress() const = 0;
    virtual int32_t StatisticPeriodAddress() const = 0;
    virtual int32_t ValuesAddress() const = 0;
    virtual int32_t StatusAddress() const = 0;
    virtual int32_t ClockAddress() const = 0;
    virtual int32_t StatisticAddress() const = 0;
    virtual int32_t MeasureAttributesAddress() const = 0;
    virtual int32_t MeasureAttributesCount() const = 0;
    virtual int32_t DisplayConfigsAddress() const = 0;
    virtual int32_t DisplayConfigsCount() const = 0;
    virtual int32_t MeasuresCount() const = 0;
    virtual int32_t DisplayParametersCount() const = 0;

    // The highest R address bound to a parameter; sets the length of the poll reads.
    int32_t MaxAddress() const { return FMaxAddress; }

    void CreateDeviceControlPopupMenu() override;
    // The poll of values and status bytes; the concrete classes check their status word first.
    bool ReadDevice() override;
    void SaveDevice(TCustomIniFile& ini) const override;
    void LoadDevice(const TCustomIniFile& ini) override;
    void Assign(const TDevice& source) override;
    bool InitializeDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;

protected:
    int32_t FMaxAddress = 0;
};

// One channel per planned display ("Канал N" by display number) with a new parameter per
// measure, appended to Device; MaxAddress rises to the highest address bound, never falls.
void BuildBlock2014Channels(TDevice& device, const std::vector<TBlockDisplayPlan>& plans, int32_t& maxAddress);

}  // namespace varno
