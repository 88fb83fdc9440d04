// Parameters whose value lives in the memory of an instrument of the family: where it lives
// (area, address, size), whether the instrument archives it, and the numeric base with units.
// Decoding memory bytes into values is kept in plain functions so it can be checked on byte tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/MeasuredParameterUnit.h"

namespace varno {

// --- Decoding memory bytes -------------------------------------------------------------------

// The little-endian IEEE 754 value of 4 (single, widened) or 8 bytes; none for other lengths.
std::optional<double> DecodeVarnoDouble(std::span<const uint8_t> bytes);

// The little-endian integer of 1, 2, 4 or 8 bytes, zero-extended when isUnsigned and
// sign-extended otherwise; none for other lengths.
std::optional<int64_t> DecodeVarnoInteger(std::span<const uint8_t> bytes, bool isUnsigned);

// The raw value shifted right logically, as an unsigned 64-bit number, by rightShift modulo 64,
// then masked.
int64_t ShiftAndMaskVarnoInteger(int64_t raw, uint8_t rightShift, uint64_t mask);

// --- Parameters ------------------------------------------------------------------------------

class TVarnoParameter : public TMeasuredParameter {
public:
    using TMeasuredParameter::TMeasuredParameter;

    // Fluid even where the device fixes its structure.
    bool Fluid = false;
    // Memory area letter; 0 for a value the driver computes itself.
    char Memory = 0;
    int32_t Address = 0;
    int32_t Size = 0;
    // The instrument keeps this value in its automatic statistic.
    bool StatisticAvailable = false;
    // The memory location has been set.
    bool Initialized = false;

    using TMeasuredParameter::InitializeParameter;
    void InitializeParameter(char memory, int32_t address, int32_t size, bool statisticAvailable);
    void SetFluidity(bool value) { Fluid = value; }

    // Fixed and undeletable in a driver's device; free in the user-defined device.
    bool GetFixed() const override;
    bool GetFluid() const override;
    bool GetDeletable() const override;
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;

private:
    bool OwnedByVarnoProtocolDevice() const;
};

class TVarnoNumericParameter : public TVarnoParameter, public virtual INumericParameter {
public:
    using TVarnoParameter::TVarnoParameter;

    std::string Units;

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    // The inherited name followed by the units.
    std::string GetFullName() const override;
    std::string GetShortName() const override;
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;
};

// Among the parameter's active thresholds of class T with that direction and significance, the
// one reached first (lowest going up, highest going down); of equal limits the first in order.
template <typename T>
T* FindVarnoLimitingThreshold(const TParameter& parameter, TThresholdDirection direction,
                              TThresholdSignificance significance) {
    T* result = nullptr;
    for (const auto& threshold : parameter.Thresholds) {
        auto* t = dynamic_cast<T*>(threshold.get());
        if (!t || !t->Active || t->Direction != direction || t->Significance != significance) continue;
        if (!result || (direction == TThresholdDirection::Up ? t->Value < result->Value : t->Value > result->Value))
            result = t;
    }
    return result;
}

}  // namespace varno
