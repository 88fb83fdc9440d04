// Stored measurements of parameters of several devices over a period, and the computed columns
// (formula views) that the grid and summary views evaluate row by row over such rows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/DeviceDatabaseUnit.h"
#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "model/formula/BindingExpressionUnit.h"

namespace varno {

class TDevice;
class TParameter;

inline const TGUID IID_IStatisticQuery = StringToGUID("{35A780EF-D14D-4FE9-A17A-F55F1AF1E064}");

class IStatisticQuery {
public:
    virtual ~IStatisticQuery() = default;
    virtual void OrderBy(const std::string& fieldName, const std::string& options) = 0;
    virtual TStatisticQuery* LocateParameter(const TParameter* parameter) const = 0;
    virtual std::vector<TStatisticQuery*> GetQueries() const = 0;
};

// One database query per device, in order of the devices' first appearance among the
// parameters. Named apart from TStatisticQuery, which is the single-device query it holds.
class TDevicesStatisticQuery : public IStatisticQuery {
public:
    TDevicesStatisticQuery(std::vector<TParameter*> parameters, int64_t startDataDateTime,
                           int64_t endDataDateTime, bool insertDateTime, bool datasource, bool measures,
                           bool comments);

    // Every query's index field names become "<field>:<options>".
    void OrderBy(const std::string& fieldName, const std::string& options) override;
    TStatisticQuery* LocateParameter(const TParameter* parameter) const override;
    std::vector<TStatisticQuery*> GetQueries() const override;

    // The device a query was opened for (its tag); nullptr for a query not held here.
    TDevice* QueryDevice(const TStatisticQuery* query) const;
    // The index field names OrderBy set for the I-th query (empty before).
    const std::string& IndexFieldNames(size_t i) const { return FIndexFieldNames[i]; }

    const std::vector<TParameter*>& Parameters() const { return FParameters; }
    int64_t StartDataDateTime() const { return FStartDataDateTime; }
    int64_t EndDataDateTime() const { return FEndDataDateTime; }

private:
    std::vector<std::unique_ptr<TStatisticQuery>> FQueries;
    std::vector<TDevice*> FQueryDevices;
    std::vector<std::string> FIndexFieldNames;
    std::vector<TParameter*> FParameters;
    int64_t FStartDataDateTime = 0;
    int64_t FEndDataDateTime = 0;
    bool FInsertDateTime = false;
    bool FDatasource = false;
    bool FMeasures = false;
    bool FComments = false;
};

// The points of a chart's line series (X: local date and time, ascending); a null point is a
// gap. Tag is the parameter the series draws.
struct TLineSeriesPoints {
    std::vector<double> X;
    std::vector<double> Y;
    std::vector<bool> Null;
    TParameter* Tag = nullptr;
};

// --- Formula views ---------------------------------------------------------------------------

class TStatisticView;
using TStatisticViewFactory = std::unique_ptr<TStatisticView> (*)();

struct TStatisticViewClass {
    TGUID Identifier;
    TStatisticViewFactory Create = nullptr;
};

// A computed column: a formula over variables X1, X2, … bound to parameters. Reached by the
// formula as the scope "Self": T, LVT, LVV and V["name"].
class TStatisticView : public IFormulaScope {
public:
    TStatisticView();
    ~TStatisticView() override;

    virtual void SaveStatisticView(TCustomIniFile& ini, const std::string& section) const;
    virtual void LoadStatisticView(const TCustomIniFile& ini, const std::string& section);
    virtual TGUID StatisticViewIdentifier() const = 0;

    // Some variable bound to ParameterGUID has a name occurring in Formula (case-sensitive
    // substring).
    bool FormulaVariable(const TGUID& parameterGUID) const;
    // Formula holds no "X<digits>" (either letter case).
    bool VariablelessFormula() const;
    // The prepared formula reads its last valid value or that value's time, so that a row's
    // result depends on the rows evaluated before it.
    bool ReadsLastValid() const;

    virtual double GetVariableValue(const std::string& name) const = 0;

    TGUID GUID;
    std::string Caption;
    std::vector<std::pair<std::string, TGUID>> Variables;
    std::string Formula;
    int64_t T = 0;
    int64_t LVT = 0;

    const TBindingExpression& BindingExpression() const { return FBindingExpression; }

    int FindMember(std::string_view name) const override;
    TFormulaValue GetMemberValue(int member) override;
    int FindIndexedMember(std::string_view name) const override;
    TFormulaValue GetIndexedValue(int member, std::string_view index) override;

protected:
    // Steps 3–5 of preparing: LVT reset, the expression text built and compiled with CCF and Self.
    void CompileFormula();
    virtual double LastValidValueForFormula() const { return 0.0; }
    // The double kinds' evaluation of the row at Timestamp.
    bool CalculateDouble(int64_t timestamp, double& value, double& lastValidValue);

    TBindingExpression FBindingExpression;
};

// Grid and summary kinds: variables read numeric fields of the current row of a dataset.
class TStatisticViewGrid : public TStatisticView {
public:
    // Per variable whose parameter exists: its name and the parameter's measure field. Looks the
    // parameters up in the model, so on the main thread.
    using TVariableFields = std::vector<std::pair<std::string, std::string>>;
    TVariableFields VariableFields() const;
    // Compilation errors reach the caller and leave the expression uncompiled.
    void Prepare(const IStatisticRowSource& source) { PrepareFields(source, VariableFields()); }
    // Prepare with the fields VariableFields gave: nothing of the model is read, so a copy of
    // the view may be prepared and evaluated on any thread.
    virtual void PrepareFields(const IStatisticRowSource& source, const TVariableFields& fields);
    double GetVariableValue(const std::string& name) const override;
    std::string ViewFieldName() const;

protected:
    const IStatisticRowSource* FSource = nullptr;
    std::map<std::string, int> FPreparedVariables;  // name → field index, -1 when absent
};

// A kind with a double result: its decimals ("Decimal") and its last valid value, which the
// formula reads for a missing variable. TSelf names its ClassIdentifier.
template <typename TSelf, typename TBase>
class TStatisticDoubleViewOf : public TBase {
public:
    static std::unique_ptr<TStatisticView> CreateView() { return std::make_unique<TSelf>(); }
    TGUID StatisticViewIdentifier() const override { return TSelf::ClassIdentifier; }

    void SaveStatisticView(TCustomIniFile& ini, const std::string& section) const override {
        TBase::SaveStatisticView(ini, section);
        ini.WriteInteger(section, "Decimal", Decimal);
    }
    void LoadStatisticView(const TCustomIniFile& ini, const std::string& section) override {
        TBase::LoadStatisticView(ini, section);
        Decimal = ini.ReadInteger(section, "Decimal", Decimal);
    }
    // False when the expression is not compiled (Value untouched) or the result is not finite.
    bool CalculateValue(int64_t timestamp, double& value) {
        return this->CalculateDouble(timestamp, value, LastValidValue);
    }

    int32_t Decimal = 0;
    double LastValidValue = 0.0;

protected:
    double LastValidValueForFormula() const override { return LastValidValue; }
};

// Grid kind with a double result.
class TStatisticDoubleViewGrid : public TStatisticDoubleViewOf<TStatisticDoubleViewGrid, TStatisticViewGrid> {
public:
    static const TGUID ClassIdentifier;

    void PrepareFields(const IStatisticRowSource& source, const TVariableFields& fields) override;
};

// The summary kind reads its rows exactly as the grid kind does.
class TStatisticDoubleViewSummary : public TStatisticDoubleViewGrid {
public:
    static const TGUID ClassIdentifier;
    static std::unique_ptr<TStatisticView> CreateView();
    TGUID StatisticViewIdentifier() const override { return ClassIdentifier; }
};

// Registered view classes in registration order.
void RegisterStatisticViewClass(const TStatisticViewClass& viewClass);
// The first registered class with Identifier; nullptr when none.
const TStatisticViewClass* FindStatisticViewClass(const TGUID& identifier);
// Registers this unit's classes once.
void RegisterStatisticViewClasses();

// Chart kind: variables read their series interpolated at the local time of T.
class TStatisticViewChart : public TStatisticView {
public:
    // Series are not owned and must outlive the evaluations.
    virtual void Prepare(const std::vector<TLineSeriesPoints*>& series);
    double GetVariableValue(const std::string& name) const override;

protected:
    std::map<std::string, const TLineSeriesPoints*> FPreparedVariables;
};

class TStatisticDoubleViewChart
    : public TStatisticDoubleViewOf<TStatisticDoubleViewChart, TStatisticViewChart> {
public:
    static const TGUID ClassIdentifier;

    void Prepare(const std::vector<TLineSeriesPoints*>& series) override;
};

// --- Line series searches ------------------------------------------------------------------------


struct TFastLineSeriesHelper {
    static bool BinaryApproach(const TLineSeriesPoints& series, double x, int& lo, int& hi);
    static int BinarySearch(const TLineSeriesPoints& series, double x);
    static double InterpolatedValue(const TLineSeriesPoints& series, double x);
    // A drawn point, and a null point (a gap in the line).
    static void SetYValue(TLineSeriesPoints& series, int index, double y);
    static void SetNullYValue(TLineSeriesPoints& series, int index, double y);
};

}  // namespace varno
