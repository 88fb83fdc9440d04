/*
 * Two single-pass walks over downloaded archive bytes that turn instrument times into Unix
 * milliseconds and hand one record or sample at a time to a callback. Both keep an offset that
 * moves forward on every turn and never passes the end of the data, so the count of bytes left
 * cannot wrap below zero. In the battery walk a false from the callback ends the walk, while the
 * stream walk takes no answer from its callback. The spans handed over point into Data and are
 * valid only as long as it is.
 */
#include "drivers/common/ArchiveWalkersUnit.h"

#include <algorithm>
#include <cmath>

#include "core/ExceptionsUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/WritePeriodUnit.h"

namespace varno {

// The length test comes first, so empty data never divides by zero. In the default rounding mode
// lrint takes halves to even: offset 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
int32_t WalkPercent(size_t offset, size_t length) {
    if (length == 0 || offset >= length) return 100;
    return int32_t(std::lrint(double(offset) / double(length) * 100.0));
}

TBatteryWalkResult WalkBatteryMarkerRecords(std::span<const uint8_t> data, const TBatteryRecordLayout& layout,
                                            const TBatteryRecordDecoder& decoder,
                                            const TWalkProgress& progress) {
    TBatteryWalkResult result;
    // The floors of 4 here and below let LE32 read every record's time and keep a zero length in
    // the layout from stalling the loop.
    const size_t recordLength = std::max<size_t>(layout.RecordLength, 4);
    const size_t markerLength = layout.MarkerLength ? std::max<size_t>(layout.MarkerLength, 4) : recordLength;
    const size_t minimum = std::max<size_t>(layout.MinimumToStart, 4);
    uint8_t battery = CBatteryUnknown;
    size_t offset = 0;
    while (data.size() - offset >= minimum) {
        const uint8_t* p = data.data() + offset;
        const uint32_t time = LE32(p);
        const size_t length = time == 0 ? markerLength : recordLength;
        const size_t available = std::min(length, data.size() - offset);
        if (time == 0) {
            // With the battery at offset 4 and MarkerMinimum 0 a marker needs 5 bytes: if only 4
            // remain and MinimumToStart admits them, the walk stops and the marker is not counted.
            if (std::max(layout.MarkerMinimum, layout.BatteryOffset + 1) > available) {
                result.Stopped = true;
                break;
            }
            battery = p[layout.BatteryOffset];
            ++result.Markers;
        } else {
            const int64_t timestamp = layout.Clock == TInstrumentClock::Seconds2000
                                          ? InstrumentTime2000ToUnixMs(time)
                                          : InstrumentTime1970ToUnixMs(time);
            if (!decoder({timestamp, std::span<const uint8_t>(p, available), battery})) {
                result.Stopped = true;
                break;
            }
            ++result.DataRecords;
        }
        offset += available;
        if (progress) progress(WalkPercent(offset, data.size()));
    }
    return result;
}

TTimeNextWalkResult WalkTimeNextStream(std::span<const uint8_t> data, const TTimeNextLayout& layout,
                                       const std::function<void(const TTimeNextSample&)>& decoder,
                                       const TWalkProgress& progress) {
    TTimeNextWalkResult result;
    // The 12 covers the tag (4 bytes), the clock (6) and the period (2), all of which are read
    // below.
    const size_t headerLength = std::max<size_t>(layout.HeaderLength, 12);
    const size_t headerMinimum =
        layout.HeaderMinimum ? std::clamp<size_t>(layout.HeaderMinimum, 12, headerLength) : headerLength;
    const size_t sampleLength = std::max<size_t>(layout.SampleLength, 1);
    int64_t timestamp = 0;
    int64_t periodMs = 0;
    bool headerTime = false;  // the next sample takes the header's time as it is
    size_t offset = 0;
    while (offset < data.size()) {
        const size_t left = data.size() - offset;
        const uint8_t* p = data.data() + offset;
        // With fewer than 4 bytes left both tag tests fail, so a sample of 1 to 3 bytes at the
        // very end is still taken.
        const uint32_t tag = left >= 4 ? LE32(p) : 0;
        if (left >= 4 && tag == CTagNEXT) {
            result.Ended = true;
            break;
        }
        if (left >= 4 && tag == CTagTIME) {
            if (left < headerMinimum) break;
            int64_t time = 0;
            if (InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6>(p + 4, 6), time)) {
                timestamp = time;
            } else if (layout.InvalidDate == TInvalidHeaderDate::Raise) {
                throw Exception(layout.InvalidDateText ? LoadResString(*layout.InvalidDateText)
                                                       : "Invalid date");
            } else if (layout.InvalidDate == TInvalidHeaderDate::DropTime) {
                timestamp = 0;
            }
            periodMs = int64_t(LE16(p + 10)) * layout.PeriodUnitMs;
            if (layout.WholeSecondPeriod) periodMs = int64_t(PeriodMsToUnits(periodMs)) * 1000;
            headerTime = true;
            // With HeaderLength 16, HeaderMinimum 12 and 13 bytes left, the header counts and the
            // offset lands exactly on the end.
            offset += std::min(headerLength, left);
        } else {
            if (left < sampleLength) break;
            // With a period of 60000 ms the samples after a header at T get T, T + 60000 and T +
            // 120000. A timestamp of 0 means no time yet and must not grow, or undated samples
            // would pass for dated ones.
            if (!headerTime && timestamp != 0) timestamp += periodMs;
            headerTime = false;
            if (timestamp != 0) {
                if (decoder) decoder({timestamp, std::span<const uint8_t>(p, sampleLength)});
                ++result.Samples;
            }
            offset += sampleLength;
        }
        if (progress) progress(WalkPercent(offset, data.size()));
    }
    result.Timed = timestamp != 0;
    result.Offset = offset;
    return result;
}

}  // namespace varno
