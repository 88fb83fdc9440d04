// The two archive layouts several families share, walked byte-in/result-out so that a driver
// only decodes its own record or sample:
// - battery-marker records: fixed-length records whose leading 32-bit local time is 0 for a
//   marker that carries the battery charge (255: unknown) for the records that follow;
// - TIME/NEXT streams: "TIME" headers (local clock bytes and a recording period) followed by
//   fixed-length samples, one period apart, ended by "NEXT".
// Neither walker ever reads past Data, compares a tag with fewer than 4 bytes left, or
// allocates anything sized by the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "core/LanguageManagerUnit.h"

namespace varno {

using TWalkProgress = std::function<void(int32_t)>;

// Round(Offset / Length * 100), at most 100; 100 for empty data.
int32_t WalkPercent(size_t offset, size_t length);

// --- Battery-marker records -----------------------------------------------------------------

enum class TInstrumentClock : uint8_t { Seconds1970, Seconds2000 };

inline constexpr uint8_t CBatteryUnknown = 255;

struct TBatteryRecordLayout {
    size_t RecordLength = 8;
    // Bytes that must remain for a record to be looked at (at least 4, the time); a data record
    // may then be shorter than RecordLength and its decoder stops the walk for want of bytes.
    size_t MinimumToStart = 8;
    TInstrumentClock Clock = TInstrumentClock::Seconds1970;
    size_t BatteryOffset = 4;
    // Length of a marker when it differs from a data record's (0: RecordLength).
    size_t MarkerLength = 0;
    // Bytes from a marker's start that must remain for its battery to be taken; fewer stop the
    // walk (never less than the battery byte's own end).
    size_t MarkerMinimum = 0;
};

struct TBatteryRecord {
    int64_t Timestamp;               // UTC Unix ms
    std::span<const uint8_t> Bytes;  // the record from its time field, at most RecordLength bytes
    uint8_t Battery;                 // from the last marker; CBatteryUnknown before one
};

struct TBatteryWalkResult {
    size_t DataRecords = 0;  // records the decoder accepted
    size_t Markers = 0;
    bool Stopped = false;  // a record was cut short and the walk ended there
};

// Decoder of one data record: false stops the walk (the record lacked bytes it needs).
using TBatteryRecordDecoder = std::function<bool(const TBatteryRecord&)>;

// Walks Data from offset 0 while MinimumToStart bytes remain; Progress after every record,
// markers included. A marker without its battery byte ends the walk.
TBatteryWalkResult WalkBatteryMarkerRecords(std::span<const uint8_t> data, const TBatteryRecordLayout& layout,
                                            const TBatteryRecordDecoder& decoder,
                                            const TWalkProgress& progress);

// --- TIME/NEXT streams ----------------------------------------------------------------------

inline constexpr uint32_t CTagTIME = 0x454D4954;  // "TIME" read as a little-endian 32-bit value
inline constexpr uint32_t CTagNEXT = 0x5458454E;  // "NEXT"

enum class TInvalidHeaderDate : uint8_t {
    KeepTime,  // the samples go on from the time they had
    DropTime,  // the samples are skipped until the next valid header
    Raise,     // the walk raises Exception(InvalidDateText)
};

struct TTimeNextLayout {
    // From the tag: "TIME", 6 clock bytes, 16-bit period, then any spare bytes of the family.
    size_t HeaderLength = 12;
    // Header bytes that must lie in Data (0: all of them); spare bytes past them may be cut off
    // by the end of the data, and the header still counts.
    size_t HeaderMinimum = 0;
    size_t SampleLength = 4;
    int64_t PeriodUnitMs = 1000;
    // The period is rounded to whole seconds (halves to even) before use, as the half-second
    // blocks do.
    bool WholeSecondPeriod = false;
    TInvalidHeaderDate InvalidDate = TInvalidHeaderDate::KeepTime;
    const TResourceString* InvalidDateText = nullptr;
};

struct TTimeNextSample {
    int64_t Timestamp;               // UTC Unix ms: the header's time, then one period more each
    std::span<const uint8_t> Bytes;  // SampleLength bytes
};

struct TTimeNextWalkResult {
    bool Ended = false;  // "NEXT" was reached
    bool Timed = false;  // a valid header was met (the timestamp is not 0)
    size_t Samples = 0;  // samples handed to the decoder
    size_t Offset = 0;   // where the walk stopped
};

// The decoder sees only samples with a time; samples before the first valid header are passed
// over. A header or sample cut short by the end of Data ends the walk.
TTimeNextWalkResult WalkTimeNextStream(std::span<const uint8_t> data, const TTimeNextLayout& layout,
                                       const std::function<void(const TTimeNextSample&)>& decoder,
                                       const TWalkProgress& progress);

// Little-endian readers for decoders; the caller has checked the span's length.
inline uint16_t LE16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t LE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// An IEEE single as the instrument stores it (little-endian, as the host).
inline float SingleAt(const uint8_t* p) {
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace varno
