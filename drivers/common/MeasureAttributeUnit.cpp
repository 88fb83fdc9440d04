/*
 * Decodes the 16-byte measure records of an instrument and makes channel parameters from them.
 * Decoding only copies the fields; the codes for quantity and units get their meaning when a
 * parameter is created from a record.
 */
#include "drivers/common/MeasureAttributeUnit.h"

#include <memory>

#include "drivers/common/ArchiveWalkersUnit.h"
#include "model/ChannelUnit.h"
#include "model/ParameterTypeUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

std::vector<TMeasureAttribute> DecodeMeasureAttributes(std::span<const uint8_t> bytes) {
    // Integer division drops the incomplete tail: 40 bytes give 2 records and the last 8 are
    // ignored.
    std::vector<TMeasureAttribute> attributes(bytes.size() / CMeasureAttributeSize);
    for (size_t i = 0; i < attributes.size(); ++i) {
        const uint8_t* p = bytes.data() + i * CMeasureAttributeSize;
        TMeasureAttribute& a = attributes[i];
        a.LowLimit = SingleAt(p);
        a.UpLimit = SingleAt(p + 4);
        a.ErrorLow = p[8];
        a.ErrorUp = p[9];
        a.Reserved1 = p[10];
        a.DecimalPoint7WriteStatistic1 = p[11];
        a.ParameterType = p[12];
        a.UnitType = p[13];
        a.ADCMin = LE16(p + 14);
    }
    return attributes;
}

TVarnoDoubleParameter* CreateMeasureAttributeParameter(TChannel* channel, const TMeasureAttribute& attribute,
                                                       int32_t address, bool statisticAvailable) {
    auto parameter = std::make_unique<TVarnoDoubleParameter>(channel);
    parameter->Name = KivParameterClassName(attribute.ParameterType);
    parameter->Symbol = KivParameterClassSymbol(attribute.ParameterType);
    parameter->SetUnits(KivParameterClassUnits(attribute.UnitType));
    // Only the low seven bits count: 0x82 gives 2 decimals. The archive bit is not looked at here;
    // the caller decides through statisticAvailable.
    parameter->SetDecimal(attribute.Decimal());
    parameter->InitializeParameter('R', address, 4, statisticAvailable);
    // Taken before the move, which empties the unique_ptr. The channel owns the parameter, so the
    // returned pointer is valid only as long as the channel keeps it.
    auto* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

}  // namespace varno
