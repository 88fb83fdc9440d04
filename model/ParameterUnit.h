// The parameter base: identity, names, activity and error state, thresholds, views, its place in
// the device file and its two columns in the measurement table; and the registry of parameter
// classes by identifier GUID.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

class TCalculatedParameter;
class TChannel;
class TDevice;
class TMeasuredParameter;

RESOURCESTRING(_RSNameTemperature, "Температура");
RESOURCESTRING(_RSNameHumidity, "Влажность");
RESOURCESTRING(_RSNamePressure, "Давление");
RESOURCESTRING(_RSNameHeatFlux, "Плотность теплового потока");
RESOURCESTRING(_RSNameCH4, "Метан");
RESOURCESTRING(_RSNameO2, "Кислород");
RESOURCESTRING(_RSNameCO2, "Диоксид углерода");
RESOURCESTRING(_RSNameCO, "Монооксид углерода");
RESOURCESTRING(_RSNameNH3, "Аммиак");
RESOURCESTRING(_RSNameH2S, "Сероводород");
RESOURCESTRING(_RSNameNO2, "Диоксид азота");
RESOURCESTRING(_RSNameSO2, "Диоксид серы");
RESOURCESTRING(_RSNameN2, "Азот");
RESOURCESTRING(_RSNameVelocity, "Скорость потока");
RESOURCESTRING(_RSNameFlowRate, "Расход");
RESOURCESTRING(_RSNameIlluminance, "Освещённость");
RESOURCESTRING(_RSNameParticulateMatter, "Взвешенные частицы");
RESOURCESTRING(_RSNameBattery, "Батарея");
RESOURCESTRING(_RSNameSignal, "Сигнал");

void RegisterParameterStrings();

class TParameter : public IGUIDAble {
public:
    explicit TParameter(TChannel* owner);
    TParameter(TChannel* owner, const TGUID& guid);
    // The first 32-bit group of the new GUID becomes ID (identifiers of another copy).
    TParameter(TChannel* owner, uint32_t id);
    ~TParameter() override;
    TParameter(const TParameter&) = delete;
    TParameter& operator=(const TParameter&) = delete;

    // The levels over a parameter class (units, decimals, ...) read their keys after the class's
    // own; a class whose load ends by preparing what those keys feed has them read first.
    static constexpr bool CLevelsLoadFirst = false;

    // The family without a type look-up through the class's levels: every poll asks each
    // parameter of the device.
    virtual TMeasuredParameter* AsMeasured() { return nullptr; }
    virtual TCalculatedParameter* AsCalculated() { return nullptr; }

    // Virtual constructor: a new parameter of the same class owned by Owner.
    virtual std::unique_ptr<TParameter> NewInstance(TChannel* owner) const = 0;
    // The class identifier stored as "Identifier".
    virtual TGUID GetParameterIdentifier() const = 0;

    TGUID GetGUID() const override { return FGUID; }
    const TGUID& GUID() const { return FGUID; }
    // Only to part an object from another that holds the same GUID; the caller moves its columns.
    void ChangeGUID(const TGUID& guid) { FGUID = guid; }
    TChannel* Owner() const { return FOwner; }
    TDevice* OwnerDevice() const;

    std::string Name;
    std::string Symbol;
    std::string Description;
    bool Active = true;
    bool Dormant = false;
    bool Error = false;
    std::string ErrorString;
    std::string WarningString;
    std::vector<std::unique_ptr<TThreshold>> Thresholds;
    std::vector<IVisualDelegate*> VisualDelegates;

    void InitializeParameter(const std::string& name, const std::string& symbol, const std::string& description);

    virtual std::string GetFullName() const;
    virtual std::string GetShortName() const;
    virtual std::string GetInvariantValueString() const = 0;
    virtual std::string GetValueString() const = 0;
    virtual bool GetFixed() const = 0;
    virtual bool GetFluid() const { return !GetFixed(); }
    virtual bool GetDeletable() const = 0;
    virtual void DropErrors();
    virtual void DropWarnings();
    virtual std::unique_ptr<TThreshold> CreateThreshold() = 0;
    virtual void SaveParameter(TCustomIniFile& ini, const std::string& section) const;
    // Raises EConvertError on a "GUID" that is no GUID.
    virtual void LoadParameter(const TCustomIniFile& ini, const std::string& section);
    virtual void Assign(const TParameter& source);

    std::string FullName() const { return GetFullName(); }
    std::string ShortName() const { return GetShortName(); }
    std::string InvariantValueString() const { return GetInvariantValueString(); }
    std::string ValueString() const { return GetValueString(); }
    bool Fixed() const { return GetFixed(); }
    bool Fluid() const { return GetFluid(); }
    bool Deletable() const { return GetDeletable(); }

    // State combined with the channel's and the device's.
    bool IsActive() const;
    bool IsError() const;
    bool IsExchangeUp() const;
    bool IsCorrect() const;
    std::string GetErrorAndWarningString() const;
    std::string ErrorAndWarningString() const { return GetErrorAndWarningString(); }
    int64_t GetCurrentDataTimestamp() const;
    int64_t CurrentDataTimestamp() const { return GetCurrentDataTimestamp(); }

    void SetError(const std::string& text);
    void Panic(const std::string& text);

    void DropThresholds();
    std::vector<TThreshold*> ActiveThresholds() const;
    bool HasActiveThresholds() const;
    TThreshold* MostSignificantViolatedThreshold() const;
    // The threshold class that suits the value kind; nullptr when none does.
    TThresholdClass ThresholdClass() const;
    TThreshold* FindThresholdByOPCName(const std::string& name) const;

    void SynchronizedAttachVisualDelegates();
    void SynchronizedUpdateVisualDelegates();
    void SynchronizedRemoveForeverVisualDelegates();

    std::string GetFullPath() const;
    std::string GetShortPath() const;
    std::string GetLabel() const;
    std::string GetOPCName() const;
    std::string GetValueAndShortName() const;
    std::string GetValueLabel() const;
    int GetIndexInChannel() const;
    int GetIndexInDevice() const;
    std::string FullPath() const { return GetFullPath(); }
    std::string ShortPath() const { return GetShortPath(); }
    std::string Label() const { return GetLabel(); }
    std::string OPCName() const { return GetOPCName(); }
    std::string ValueAndShortName() const { return GetValueAndShortName(); }
    std::string ValueLabel() const { return GetValueLabel(); }
    int IndexInChannel() const { return GetIndexInChannel(); }
    int IndexInDevice() const { return GetIndexInDevice(); }

    std::string GetMeasureFieldName() const;
    std::string GetCommentFieldName() const;
    std::string MeasureFieldName() const { return GetMeasureFieldName(); }
    std::string CommentFieldName() const { return GetCommentFieldName(); }
    // (column name, SQL text literal) for downloaded rows.
    std::pair<std::string, std::string> CommentFieldData(const std::string& text) const;
    // Adds its columns to the owner device's table (the store's AddParameterColumns).
    void AddColumns();
    // The columns and their values stay: the table is never narrowed.
    void DropColumns() {}

    void DeleteUsersConfigFiles() const;

private:
    TGUID FGUID;
    TChannel* FOwner;
};

// A registered parameter class: its identifier and its virtual constructor.
struct TParameterClassInfo {
    TGUID Identifier;
    std::string ClassName;
    std::function<std::unique_ptr<TParameter>(TChannel* owner)> Create;
};
using TParameterClass = const TParameterClassInfo*;

template <typename T>
TParameterClassInfo MakeParameterClass(const char* className) {
    return {T::ParameterIdentifier(), className, [](TChannel* owner) { return std::make_unique<T>(owner); }};
}

// A parameter class that can be made, over Base: the class identifier and the virtual
// constructor of Derived, which names its identifier in ParameterIdentifier().
template <typename Derived, typename Base>
class TConcreteParameter : public Base {
public:
    using Base::Base;
    TGUID GetParameterIdentifier() const override { return Derived::ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override { return std::make_unique<Derived>(owner); }
};

// Appends to the registry; no duplicate check.
void RegisterParameterClass(TParameterClassInfo info);

// Registers class T under ClassName the first time it is called for T.
template <typename T>
void RegisterParameterClassOnce(const char* className) {
    static std::once_flag once;
    std::call_once(once, [className] { RegisterParameterClass(MakeParameterClass<T>(className)); });
}
// The first registered class with that identifier; nullptr when none.
TParameterClass FindParameterClass(const TGUID& identifier);

// A name followed by its units ("Temperature, °C"); either alone when the other is empty.
std::string NameWithUnits(const std::string& name, const std::string& units);

// SQL text literal: single quotes around, inner quotes doubled.
std::string QuotedSQLString(const std::string& text);
// A view kind whose settings are kept per user and object: returns its folder (creating it). The
// views register theirs at start-up (grid, chart and summary).
using TUserViewFolder = std::string (*)();
void RegisterUserViewFolder(TUserViewFolder folder);
// Removes <view folder>/<user GUID>/<object GUID>.ini of every user for each registered view
// folder; missing files are ignored.
void DeleteObjectUsersConfigFiles(const TGUID& object);

}  // namespace varno
