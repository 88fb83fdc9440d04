// The measure descriptor that self-describing instruments keep in their settings memory: one
// 16-byte record per measure saying what it is, in which units and with how many decimals. The
// blocks of 2014, the TFT handhelds and the VOF-1/16-T build their parameters from a table of
// them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace varno {

class TChannel;
class TVarnoDoubleParameter;

inline constexpr size_t CMeasureAttributeSize = 16;

struct TMeasureAttribute {
    float LowLimit = 0;
    float UpLimit = 0;
    uint8_t ErrorLow = 0;
    uint8_t ErrorUp = 0;
    uint8_t Reserved1 = 0;
    // Bits 0-6: decimals; bit 7: the instrument archives the measure.
    uint8_t DecimalPoint7WriteStatistic1 = 0;
    uint8_t ParameterType = 0;  // measured-quantity code
    uint8_t UnitType = 0;       // units code
    uint16_t ADCMin = 0;

    int32_t Decimal() const { return DecimalPoint7WriteStatistic1 & 0x7F; }
};

// The whole records of Bytes, in order (a trailing part shorter than a record is dropped).
std::vector<TMeasureAttribute> DecodeMeasureAttributes(std::span<const uint8_t> bytes);

// A new double parameter appended to Channel, named, symbolled, with units and decimals from
// Attribute, bound to R:Address (4 bytes). The description stays empty, the polynomial the
// identity.
TVarnoDoubleParameter* CreateMeasureAttributeParameter(TChannel* channel, const TMeasureAttribute& attribute,
                                                       int32_t address, bool statisticAvailable);

}  // namespace varno
