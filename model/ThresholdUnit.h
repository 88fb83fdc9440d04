// Limits on parameters: direction, significance, an active switch, the violated state judged
// after every poll, the six description texts and their INI sections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"

namespace varno {

class TParameter;

RESOURCESTRING(_RSLowSignificanceName, "Низкая");
RESOURCESTRING(_RSMediumSignificanceName, "Средняя");
RESOURCESTRING(_RSHighSignificanceName, "Высокая");
RESOURCESTRING(_RSSignificance, "значимость");
RESOURCESTRING(_RSDownDirection, "Пренижение");
RESOURCESTRING(_RSUpDirection, "Превышение");

void RegisterThresholdStrings();

class TThreshold : public IGUIDAble {
public:
    using TSignificance = TThresholdSignificance;

    explicit TThreshold(TParameter* owner);
    ~TThreshold() override = default;
    TThreshold(const TThreshold&) = delete;
    TThreshold& operator=(const TThreshold&) = delete;

    // A new threshold of the same class owned by Owner (the settings are not copied).
    virtual std::unique_ptr<TThreshold> NewInstance(TParameter* owner) const = 0;

    TGUID GetGUID() const override { return FGUID; }
    const TGUID& GUID() const { return FGUID; }
    TParameter* Owner() const { return FOwner; }
    bool Active = true;
    TSignificance Significance = TSignificance::Low;
    bool Violated() const { return FViolated; }
    void DropViolated() { FViolated = false; }

    int Index() const;
    std::string OPCName() const;

    virtual std::string GetDescription() const = 0;
    virtual std::string GetSummaryDescription() const = 0;
    virtual std::string GetSymbolicDescription() const = 0;
    virtual std::string GetSMSDescription() const = 0;
    virtual std::string GetCommanLineDescription() const = 0;
    virtual std::string GetChartLabel() const = 0;
    std::string Description() const { return GetDescription(); }
    std::string SummaryDescription() const { return GetSummaryDescription(); }
    std::string SymbolicDescription() const { return GetSymbolicDescription(); }
    std::string SMSDescription() const { return GetSMSDescription(); }
    std::string CommanLineDescription() const { return GetCommanLineDescription(); }
    std::string ChartLabel() const { return GetChartLabel(); }

    // Judges the owner's current value; journals the start and the end of a violation.
    virtual void Proceed() = 0;
    virtual void SaveThreshold(TCustomIniFile& ini, const std::string& section) const;
    // Raises EConvertError on a "GUID" that is no GUID.
    virtual void LoadThreshold(const TCustomIniFile& ini, const std::string& section);
    virtual void Assign(const TThreshold& source);

    static std::string SignificanceName(TSignificance significance);
    static std::string SignificanceMark(TSignificance significance);

protected:
    // Proceed's common part: Now is the judgement of the current value.
    void ApplyJudgement(bool now);
    bool FViolated = false;

private:
    TGUID FGUID;
    TParameter* FOwner;
};

using TThresholdClass = std::unique_ptr<TThreshold> (*)(TParameter* owner);

class TNumericThreshold : public TThreshold {
public:
    using TDirection = TThresholdDirection;
    using TThreshold::TThreshold;

    TDirection Direction = TDirection::Down;

    std::string GetDescription() const override;
    std::string GetSummaryDescription() const override;
    std::string GetSymbolicDescription() const override;
    std::string GetSMSDescription() const override;
    std::string GetCommanLineDescription() const override;
    std::string GetChartLabel() const override;

    void SaveThreshold(TCustomIniFile& ini, const std::string& section) const override;
    void LoadThreshold(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TThreshold& source) override;

    static std::string DirectionName(TDirection direction);
    static std::string DirectionArrow(TDirection direction);
    static std::string DirectionSign(TDirection direction);

protected:
    // The limit as text, and with the owner's units when it has any.
    virtual std::string ValuePart() const = 0;
    std::string ValueWithUnits() const;
};

// The integer and the double threshold: a limit of type T judged against the owner's value of
// the matching parameter kind, saved under "Value". TSelf is the class made by Create.
template <typename TSelf, typename T>
class TValueThreshold : public TNumericThreshold {
public:
    using TNumericThreshold::TNumericThreshold;
    static std::unique_ptr<TThreshold> Create(TParameter* owner) { return std::make_unique<TSelf>(owner); }
    std::unique_ptr<TThreshold> NewInstance(TParameter* owner) const override { return Create(owner); }

    T Value = 0;

    // A NaN never violates.
    bool IsViolates(T x) const;
    void Proceed() override;
    void SaveThreshold(TCustomIniFile& ini, const std::string& section) const override;
    void LoadThreshold(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TThreshold& source) override;
};

class TIntegerThreshold : public TValueThreshold<TIntegerThreshold, int64_t> {
public:
    using TValueThreshold::TValueThreshold;

protected:
    std::string ValuePart() const override;
};

class TDoubleThreshold : public TValueThreshold<TDoubleThreshold, double> {
public:
    using TValueThreshold::TValueThreshold;

protected:
    std::string ValuePart() const override;
};

// Both are built once, in ThresholdUnit.cpp.
extern template class TValueThreshold<TIntegerThreshold, int64_t>;
extern template class TValueThreshold<TDoubleThreshold, double>;

// "GUID"-style key of the model's files: absent or empty gives Def, any other text that is no
// braced GUID raises EConvertError.
TGUID ReadObjectGUID(const TCustomIniFile& ini, const std::string& section, const std::string& key,
                     const TGUID& def);

}  // namespace varno
