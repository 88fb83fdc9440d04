// Parameters whose value lives in the memory of an instrument of the family: where it lives
// (area, address, size), whether the instrument archives it, and the numeric base with units.
// Decoding memory bytes into values is kept in plain functions so it can be checked on byte tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "model/MeasuredParameterUnit.h"
#include "model/NumericParameterUnit.h"

namespace varno {

// --- Decoding memory bytes -------------------------------------------------------------------

// --- Parameters ------------------------------------------------------------------------------

// Where the value lives, saved after the measured parameter's keys.
struct TVarnoMemorySettings {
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
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

class TVarnoParameter : public TParameterWithSettings<TMeasuredParameter, TVarnoMemorySettings> {
public:
    using TParameterWithSettings::TParameterWithSettings;
    // The setting, not the inherited Fluid() that tells the parameter's state.
    using TVarnoMemorySettings::Fluid;

    using TMeasuredParameter::InitializeParameter;
    void InitializeParameter(char memory, int32_t address, int32_t size, bool statisticAvailable);
    void SetFluidity(bool value) { Fluid = value; }

    // Fixed and undeletable in a driver's device; free in the user-defined device.
    bool GetFixed() const override;
    bool GetFluid() const override;
    bool GetDeletable() const override;

private:
    bool OwnedByVarnoProtocolDevice() const;
};

using TVarnoNumericParameter = TNumericParameterLevel<TVarnoParameter>;

// A new parameter of class T appended to Channel, given the kind's settings by Apply.
template <typename T, typename TOwner, typename TKind>
T* AppendVarnoParameter(TOwner* channel, TKind kind, void (*apply)(TParameter*, TKind)) {
    auto parameter = std::make_unique<T>(channel);
    apply(parameter.get(), kind);
    auto* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

}  // namespace varno
