// The TIME/NEXT stream archives decoded from a per-model field table: each field a value of the
// sample at a fixed place, little-endian, scaled into the row entry of its parameter; fields whose
// parameter the device lacks are passed over.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/ArchiveWalkersUnit.h"

namespace varno {

class TDevice;

struct TStreamField {
    int32_t Address;  // the parameter's address
    uint8_t Offset;   // from the sample's start
    uint8_t Width;    // 1 or 2 bytes
    bool Signed;
    double Divisor = 1;
    double Add = 0;
    // An integer parameter takes the raw value as it is.
    bool Integer = false;
};

// One row a sample of the fields whose parameters exist, in table order, written as downloaded data.
TTimeNextWalkResult DecodeTimeNextFields(TDevice& device, std::span<const uint8_t> data,
                                         const TTimeNextLayout& layout, std::span<const TStreamField> fields,
                                         const TWalkProgress& progress);

}  // namespace varno
