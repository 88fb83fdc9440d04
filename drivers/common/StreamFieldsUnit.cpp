/*
 * Decodes a TIME/NEXT archive in two stages. The field table is first matched once against the
 * device's parameters by address, then WalkTimeNextStream hands over each sample, whose matched
 * fields become one row written to the device's store under the sample's timestamp.
 */
#include "drivers/common/StreamFieldsUnit.h"

#include <vector>

#include "drivers/common/DriverLookupsUnit.h"
#include "model/DeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

TTimeNextWalkResult DecodeTimeNextFields(TDevice& device, std::span<const uint8_t> data,
                                         const TTimeNextLayout& layout, std::span<const TStreamField> fields,
                                         const TWalkProgress& progress) {
    struct TColumn {
        const TStreamField* Field;
        TVarnoDoubleParameter* Double;
        TVarnoIntegerParameter* Integer;
    };
    // Resolved before the walk so that the address lookups are not repeated for each sample. Field
    // points into the caller's table, which must outlive the call.
    std::vector<TColumn> columns;
    for (const TStreamField& field : fields) {
        TColumn column{&field, nullptr, nullptr};
        if (field.Integer)
            column.Integer = FindIntegerParameterByAddress(device, field.Address);
        else
            column.Double = FindDoubleParameterByAddress(device, field.Address);
        if (column.Double || column.Integer) columns.push_back(column);
    }
    TFieldDataArray row;
    return WalkTimeNextStream(
        data, layout,
        [&](const TTimeNextSample& sample) {
            // The same row buffer serves the whole walk, so it must be emptied before each sample.
            row.clear();
            for (const TColumn& column : columns) {
                const TStreamField& field = *column.Field;
                const uint8_t* p = sample.Bytes.data() + field.Offset;
                const uint32_t raw = field.Width == 2 ? LE16(p) : p[0];
                // The narrowing cast restores the sign: a two-byte raw 0xFF38 is 65336 unsigned
                // but -200 signed, and with Divisor 10 and Add 0 it is stored as -20.0.
                const int32_t value = !field.Signed      ? int32_t(raw)
                                      : field.Width == 2 ? int32_t(int16_t(raw))
                                                         : int32_t(int8_t(raw));
                row.push_back(column.Integer
                                  ? column.Integer->MeasureFieldData(value)
                                  : column.Double->MeasureFieldData(value / field.Divisor + field.Add));
            }
            device.Store().WriteToDatabaseDownload(sample.Timestamp, row, 1);
        },
        progress);
}

}  // namespace varno
