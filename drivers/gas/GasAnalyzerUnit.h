// What the gas-analyser drivers share beyond the RUV-9 gas table: the pressure warnings, the
// conditional clearing of a status bit and of a counted archive, and the walk over archives of fixed-length records that
// start with a 32-bit local time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/LanguageManagerUnit.h"

namespace varno {

class ICommunicationTerminalVarno;
struct TCountedArchive;

RESOURCESTRING(_RSPressureManual, "Сенсор давления неисправен или отсутствует, используется ручное значение");
RESOURCESTRING(_RSPressureDefault,
               "Сенсор давления неисправен или отсутствует, используется значение по умолчанию");

// Zeroes the filled extent of Archive, then reads its status word and writes it back without the
// overflow bit only when that bit is set (the instrument's other bits are never rewritten).
bool ClearCountedArchive(ICommunicationTerminalVarno& terminal, const TCountedArchive& archive);

// Records of Length bytes (at least 4) from offset 0, each starting with seconds since 1970 of
// local time: every whole record whose time is not SkipTime goes to Decoder with its UTC ms and
// its bytes; a shorter tail is ignored. Progress after every record. The number decoded.
size_t WalkTimedRecords(std::span<const uint8_t> data, size_t length, uint32_t skipTime,
                        const std::function<void(int64_t timestamp, const uint8_t* record)>& decoder,
                        const std::function<void(int32_t)>& progress);

// English texts of the unit and of the shared messages the gas analysers use; safe to call more
// than once.
void RegisterGasAnalyzerStrings();

}  // namespace varno
