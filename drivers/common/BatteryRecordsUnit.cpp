/*
 * Turns battery-marker archives into database rows by running the shared record walk with a
 * decoder built from a field table. The parameters are looked up once before the walk, and the
 * decoder then fills one reused row per data record, adds the battery charge and writes the row
 * under the record's time. A record too short for a field it needs is dropped whole and ends the
 * walk, while the rows written before it stay.
 */
#include "drivers/common/BatteryRecordsUnit.h"

#include <string>
#include <vector>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "model/DeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// At most one pointer is set, chosen by the field's kind; both null means the device has no such
// parameter and the field is left out of the rows.
struct TFieldTarget {
    TVarnoDoubleParameter* Double = nullptr;
    TVarnoIntegerParameter* Integer = nullptr;
    explicit operator bool() const { return Double || Integer; }
};

TFieldTarget FindTarget(const TDevice& device, int32_t address, TRecordParameter kind) {
    if (kind == TRecordParameter::Integer) return {nullptr, FindIntegerParameterByAddress(device, address)};
    return {FindDoubleParameterByAddress(device, address), nullptr};
}

}  // namespace

TBatteryRecordsDecoded DecodeBatteryMarkerRecords(TDevice& device, std::span<const uint8_t> data,
                                                  const TBatteryRecordTable& table,
                                                  const TWalkProgress& progress) {
    // Kept parallel to table.Fields: the decoder pairs targets[i] with Fields[i], so a missing
    // parameter still takes its place here.
    std::vector<TFieldTarget> targets;
    for (const TBatteryRecordField& field : table.Fields)
        targets.push_back(FindTarget(device, field.Address, field.Kind));
    TFieldTarget battery;
    if (table.BatteryAddress >= 0) battery = FindTarget(device, table.BatteryAddress, table.BatteryKind);
    if (table.BatteryPercentOnly && battery.Double && battery.Double->Units != _RSUnitsPercent())
        battery = {};
    const std::string failure = table.Failure ? (*table.Failure)() : std::string();
    TFieldDataArray row;
    TBatteryRecordsDecoded decoded;
    const auto decode = [&](const TBatteryRecord& record) {
        // Set before any length check, so a caller can tell an archive whose first record was cut
        // short from one with no data records.
        decoded.Met = true;
        if (table.WholeRecords && record.Bytes.size() < table.Layout.RecordLength) return false;
        row.clear();
        for (size_t i = 0; i < table.Fields.size(); ++i) {
            const TBatteryRecordField& field = table.Fields[i];
            const TFieldTarget& target = targets[i];
            // This precedes the length check, so a field without a parameter cannot end the walk
            // on a short record.
            if (!target) continue;
            if (size_t(field.Offset) + field.Width > record.Bytes.size()) return false;
            const uint8_t* p = record.Bytes.data() + field.Offset;
            const uint32_t raw = field.Width == 2 ? LE16(p) : p[0];
            // The sentinel is compared before the sign is applied: a signed field's 0xFFFF matches
            // here as 65535, whereas it would be -1 afterwards. CNoSentinel is wider than any
            // 2-byte value and so never matches.
            if (raw == field.Sentinel) {
                row.push_back(target.Double ? target.Double->CommentFieldData(failure)
                                            : target.Integer->CommentFieldData(failure));
                continue;
            }
            // Narrowing to the field's own width extends the sign: a climate temperature of 0xFF38
            // becomes -200 and, divided by 10, -20.0; a pressure byte of 0xF6 becomes -10 and,
            // with 700 added, 690.
            const int32_t value = !field.Signed      ? int32_t(raw)
                                  : field.Width == 2 ? int32_t(int16_t(raw))
                                                     : int32_t(int8_t(raw));
            if (target.Double)
                row.push_back(target.Double->MeasureFieldData(value / field.Divisor + field.Add));
            else
                row.push_back(
                    target.Integer->MeasureFieldData(target.Integer->ApplyPolynomialCoefficients(value)));
        }
        if (battery && record.Battery != CBatteryUnknown)
            row.push_back(battery.Double ? battery.Double->MeasureFieldData(record.Battery)
                                         : battery.Integer->MeasureFieldData(record.Battery));
        device.Store().WriteToDatabaseDownload(record.Timestamp, row, 1);
        return true;
    };
    decoded.Rows = WalkBatteryMarkerRecords(data, table.Layout, decode, progress).DataRecords;
    return decoded;
}

bool DecodeClimateRecords(TDevice& device, std::span<const uint8_t> data, int32_t batteryAddress,
                          const TWalkProgress& progress) {
    const TBatteryRecordTable table{
        .Fields = CClimateRecordFields, .Failure = &_RSSensorFailure, .BatteryAddress = batteryAddress};
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

}  // namespace varno
