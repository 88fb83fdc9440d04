// Parameters whose value a device reads from its instrument or source: the abstract base, the
// numeric one with units, and the double and integer classes that need no read settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

class TMeasuredParameter : public TParameter {
public:
    using TParameter::TParameter;
    bool GetFixed() const override { return true; }
    bool GetDeletable() const override { return false; }
};

class TMeasuredNumericParameter : public TMeasuredParameter, public virtual INumericParameter {
public:
    using TMeasuredParameter::TMeasuredParameter;

    std::string Units;

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    std::string GetFullName() const override;
    std::string GetShortName() const override;
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;
};

class TMeasuredDoubleParameter : public TMeasuredNumericParameter, public IDoubleParameter {
public:
    using TMeasuredNumericParameter::TMeasuredNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TMeasuredDoubleParameter>(owner);
    }

    double Value = 0;
    int32_t Decimal = 0;

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TDoubleThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                           TThresholdSignificance significance) const override;
    int32_t GetDecimal() const override { return Decimal; }
    void SetDecimal(int32_t decimal) override { Decimal = decimal; }
    double GetValue() const override { return Value; }
    void SetValue(double value) override;

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TDoubleThreshold::Create(this); }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;
};

class TMeasuredIntegerParameter : public TMeasuredNumericParameter, public IIntegerParameter {
public:
    using TMeasuredNumericParameter::TMeasuredNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{F4A54320-9AF9-46A4-9F67-F0A73C777F0D}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TMeasuredIntegerParameter>(owner);
    }

    int64_t Value = 0;

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TIntegerThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                            TThresholdSignificance significance) const override;
    int64_t GetValue() const override { return Value; }
    void SetValue(int64_t value) override { Value = value; }

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TIntegerThreshold::Create(this); }
};

void RegisterMeasuredParameterClasses();

}  // namespace varno
