// What the blocks that build their channels from their own tables (2009, 2014, VOF-1/16-T) keep
// besides their archive tail: the highest R address bound to a parameter, which sets the length
// of the poll reads. It is saved as "MaxAddress" in the class's own section and held within the
// value image when loaded.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

class TBlockDevice : public TArchiveTailDevice {
public:
    using TVarnoDevice::LoadDevice;
    using TVarnoDevice::SaveDevice;

    int32_t MaxAddress() const { return FMaxAddress; }

    void SaveDevice(TCustomIniFile& ini) const override;
    void LoadDevice(const TCustomIniFile& ini) override;
    // MaxAddress comes along from a block of the same section only.
    void Assign(const TDevice& source) override;

    using TArchiveTailDevice::TArchiveTailDevice;
protected:
    virtual const char* MaxAddressSection() const = 0;
    // Floats in the value image.
    virtual int32_t ImageMeasures() const = 0;

    int32_t FMaxAddress = 0;
};

}  // namespace varno
