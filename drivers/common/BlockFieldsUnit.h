// A record's members as a table of the places an instrument's byte block keeps them: integers
// little-endian in their own width, byte arrays as they stand. A model states its layout once as
// rows and reads or writes the whole record with one call instead of one line a member.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace varno {

template <typename TRecord, typename TValue>
struct TBlockField {
    TValue TRecord::*Member;
    size_t Offset;
};

// One value at the start of Bytes.
template <typename TValue>
void GetBlockValue(std::span<const uint8_t> bytes, TValue& value) {
    if constexpr (std::is_integral_v<TValue>) {
        std::make_unsigned_t<TValue> raw = 0;
        for (size_t i = sizeof(TValue); i-- > 0;) raw = decltype(raw)(raw << 8 | bytes[i]);
        value = TValue(raw);
    } else {
        std::copy_n(bytes.begin(), value.size(), value.begin());
    }
}

template <typename TValue>
void PutBlockValue(std::span<uint8_t> bytes, const TValue& value) {
    if constexpr (std::is_integral_v<TValue>) {
        auto raw = std::make_unsigned_t<TValue>(value);
        for (size_t i = 0; i < sizeof(TValue); ++i, raw = decltype(raw)(raw >> 8)) bytes[i] = uint8_t(raw);
    } else {
        std::copy(value.begin(), value.end(), bytes.begin());
    }
}

// The members of the rows from Block; the caller has checked that every field fits.
template <typename TRecord, typename TValue>
void ReadBlockFields(std::span<const uint8_t> block, TRecord& record,
                     std::span<const TBlockField<TRecord, TValue>> fields) {
    for (const auto& field : fields) GetBlockValue(block.subspan(field.Offset), record.*field.Member);
}

// The members of the rows into Block; every other byte stays as it is.
template <typename TRecord, typename TValue>
void WriteBlockFields(std::span<uint8_t> block, const TRecord& record,
                      std::span<const TBlockField<TRecord, TValue>> fields) {
    for (const auto& field : fields) PutBlockValue(block.subspan(field.Offset), record.*field.Member);
}

}  // namespace varno
