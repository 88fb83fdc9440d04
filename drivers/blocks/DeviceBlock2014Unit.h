// Base of the self-describing multichannel blocks made from 2014 on: their settings memory
// describes every measure and what each display shows, so the channels are built from those
// tables on the first poll; a poll is then two reads (values and status bytes) as long as the
// highest bound measure needs. Every address and count comes from the concrete class.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/blocks/BlockDeviceUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"

namespace varno {

// Where a 2014 block keeps what the base reads.
struct TBlock2014Layout {
    TBlockTablesLayout Tables;
    size_t DisplayPositions = 6;  // positions of a display that make parameters
    TBlockImages Images;
    uint32_t ControlAddress = 0;    // area I, 32-bit control word
    uint32_t StatisticAddress = 0;  // area F, start of the archive
    TArchiveTail Tail;
};

struct TBlock357OLEDModel;

class TDeviceBlock2014 : public TBlockDevice {
public:
    // A desk or DIN-rail panel block, whose layout, status word and archive size follow from its
    // model; another block overrides them.
    TDeviceBlock2014(const TDriverIdentity& identity, const TBlock357OLEDModel& model);

    // Archive bytes to download; Restore asks for the whole archive memory.
    virtual bool StatisticSize(uint32_t& size, bool restore);
    virtual const TBlock2014Layout& Layout() const;

    // The model's control and status words when it has a model (the others check their status
    // word first), then the poll of values and status bytes.
    bool ReadDevice() override;
    bool InitializeDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;

    using TBlockDevice::TBlockDevice;
protected:
    const TArchiveTail& ArchiveTail() const override { return Layout().Tail; }
    const char* MaxAddressSection() const override { return "DeviceBlock2014"; }
    int32_t ImageMeasures() const override { return Layout().Images.MeasuresCount; }

private:
    const TBlock357OLEDModel* FModel = nullptr;
};

// One channel per planned display ("Канал N" by display number) with a new parameter per
// measure, appended to Device; MaxAddress rises to the highest address bound, never falls.
void BuildBlock2014Channels(TDevice& device, const std::vector<TBlockDisplayPlan>& plans, int32_t& maxAddress);

}  // namespace varno
