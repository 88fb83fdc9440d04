/*
 * Runs a parameter list as one statistic query per device, and evaluates formulas as computed
 * columns over dataset rows or chart series. A view is first prepared: its variable names are
 * bound to field indexes or series, then CompileFormula rewrites the formula text and compiles it
 * with the view as scope Self. After that CalculateDouble is called per timestamp, and the running
 * expression calls back into the view for T, LVT, LVV and V["name"]. LVT and the last valid value
 * carry over from row to row, so the order of evaluation matters until the next preparation resets
 * them. The registry maps a kind's GUID to its factory, and the series helpers rely on ascending
 * X.
 */
#include "acquisition/StatisticQueryUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <regex>

#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace varno {

namespace {
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();
}

// --- TDevicesStatisticQuery ----------------------------------------------------------------------

TDevicesStatisticQuery::TDevicesStatisticQuery(std::vector<TParameter*> parameters, int64_t startDataDateTime,
                                               int64_t endDataDateTime, bool insertDateTime, bool datasource,
                                               bool measures, bool comments)
    : FParameters(std::move(parameters)),
      FStartDataDateTime(startDataDateTime),
      FEndDataDateTime(endDataDateTime),
      FInsertDateTime(insertDateTime),
      FDatasource(datasource),
      FMeasures(measures),
      FComments(comments) {
    // A linear search rather than a set keeps the order of first appearance: parameters of devices
    // A, B, A give the queries A, B. Null parameters and those without a device add no query.
    std::vector<TDevice*> devices;
    for (TParameter* parameter : FParameters) {
        TDevice* device = parameter != nullptr ? parameter->OwnerDevice() : nullptr;
        if (device != nullptr && std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
    }
    for (TDevice* device : devices) {
        // Each device receives the whole parameter list, including parameters that belong to other
        // devices. It is read from FParameters because the constructor argument has already been
        // moved from.
        FQueries.push_back(device->Store().QueryStatistic(FParameters, FStartDataDateTime, FEndDataDateTime,
                                                          FInsertDateTime, FDatasource, FMeasures,
                                                          FComments));
        // The three vectors grow together; index i must mean the same query in each of them, as
        // the lookups below pair them by position.
        FQueryDevices.push_back(device);
        FIndexFieldNames.emplace_back();
    }
}

void TDevicesStatisticQuery::OrderBy(const std::string& fieldName, const std::string& options) {
    for (size_t i = 0; i < FQueries.size(); ++i) {
        FIndexFieldNames[i] = Format("%s:%s", fieldName, options);
        FQueries[i]->SetIndexFieldNames(FIndexFieldNames[i]);
    }
}

// Matches by owner device alone: the parameter need not be among those the queries were opened
// with. One without a device finds nothing, since no null device is ever stored.
TStatisticQuery* TDevicesStatisticQuery::LocateParameter(const TParameter* parameter) const {
    if (parameter == nullptr) return nullptr;
    const TDevice* device = parameter->OwnerDevice();
    for (size_t i = 0; i < FQueries.size(); ++i)
        if (FQueryDevices[i] == device) return FQueries[i].get();
    return nullptr;
}

// The pointers are borrowed and stay valid only while this object lives.
std::vector<TStatisticQuery*> TDevicesStatisticQuery::GetQueries() const {
    std::vector<TStatisticQuery*> queries;
    for (const auto& query : FQueries) queries.push_back(query.get());
    return queries;
}

TDevice* TDevicesStatisticQuery::QueryDevice(const TStatisticQuery* query) const {
    for (size_t i = 0; i < FQueries.size(); ++i)
        if (FQueries[i].get() == query) return FQueryDevices[i];
    return nullptr;
}

// --- TStatisticView ------------------------------------------------------------------------------

namespace {
// FindMember hands these numbers out and GetMemberValue takes them back, so both must change
// together; -1 stands for an unknown name.
enum : int { mT, mLVT, mLVV };
// The digits are matched greedily, so X12 is taken whole and not as X1 followed by a 2. The
// pattern is built once, at the first call.
const std::regex& VariablePattern() {
    static const std::regex pattern("X\\d+", std::regex::icase);
    return pattern;
}
}  // namespace

TStatisticView::TStatisticView() : GUID(TGUID::Create()) {}

TStatisticView::~TStatisticView() = default;

void TStatisticView::SaveStatisticView(TCustomIniFile& ini, const std::string& section) const {
    // The kind's GUID, the same value under which the registry holds its factory. It differs from
    // GUID below, which names this one view.
    ini.WriteString(section, "Identifier", StatisticViewIdentifier().ToString());
    ini.WriteGUID(section, "GUID", GUID);
    ini.WriteString(section, "Caption", Caption);
    // Numbering starts at 0 and has no holes; loading depends on that, as it stops at the first
    // missing number.
    for (size_t i = 0; i < Variables.size(); ++i) {
        ini.WriteString(section, Format("VariableName%d", i), Variables[i].first);
        ini.WriteGUID(section, Format("VariableGUID%d", i), Variables[i].second);
    }
    ini.WriteString(section, "Formula", Formula);
}

void TStatisticView::LoadStatisticView(const TCustomIniFile& ini, const std::string& section) {
    // The current value serves as the default, so a section without the key leaves the GUID made
    // by the constructor in place.
    GUID = ini.ReadGUID(section, "GUID", GUID);
    Caption = ini.ReadString(section, "Caption", Caption);
    for (size_t i = 0; ini.ValueExists(section, Format("VariableName%d", i)); ++i)
        Variables.emplace_back(ini.ReadString(section, Format("VariableName%d", i), ""),
                               ini.ReadGUID(section, Format("VariableGUID%d", i), TGUID{}));
    Formula = ini.ReadString(section, "Formula", Formula);
}

bool TStatisticView::FormulaVariable(const TGUID& parameterGUID) const {
    // The search goes on past a bound name that the formula does not use, because the same
    // parameter may be bound to a second variable.
    for (const auto& [name, guid] : Variables)
        if (guid == parameterGUID && Formula.find(name) != std::string::npos) return true;
    return false;
}

bool TStatisticView::VariablelessFormula() const { return !std::regex_search(Formula, VariablePattern()); }

// Looks at the compiled text and not at Formula, so it gives an answer about the formula only
// after CompileFormula has run.
bool TStatisticView::ReadsLastValid() const {
    // The prepared text names them Self.LVV and Self.LVT, and members are found ignoring case.
    const std::string text = UpperCase(FBindingExpression.Source());
    return text.find("LVV") != std::string::npos || text.find("LVT") != std::string::npos;
}

int TStatisticView::FindMember(std::string_view name) const {
    if (SameText(std::string(name), "T")) return mT;
    if (SameText(std::string(name), "LVT")) return mLVT;
    if (SameText(std::string(name), "LVV")) return mLVV;
    return -1;
}

TFormulaValue TStatisticView::GetMemberValue(int member) {
    switch (member) {
        case mT: return TFormulaValue::Number(double(T));
        case mLVT: return TFormulaValue::Number(double(LVT));
        case mLVV: return TFormulaValue::Number(LastValidValueForFormula());
        default: return TFormulaValue::Number(CNaN);
    }
}

// V is the sole indexed member, which is why GetIndexedValue can ignore the member number.
int TStatisticView::FindIndexedMember(std::string_view name) const {
    return SameText(std::string(name), "V") ? 0 : -1;
}

TFormulaValue TStatisticView::GetIndexedValue(int /*member*/, std::string_view index) {
    // NaN, not "no value": a missing variable makes the row invalid instead of raising.
    return TFormulaValue::Number(GetVariableValue(std::string(index)));
}

void TStatisticView::CompileFormula() {
    // Zero means that no row has been evaluated yet; CalculateDouble then seeds it with the first
    // timestamp.
    LVT = 0;
    std::string text = TCommonCalculationFunctions::PrepareExpression(Formula);
    // The two LastValid names must be replaced before Timestamp. Otherwise LastValidTimestamp
    // would become LastValidSelf.T and no longer be recognised.
    text = ReplaceTextIgnoreCase(text, "LastValidValue", "Self.LVV");
    text = ReplaceTextIgnoreCase(text, "LastValidTimestamp", "Self.LVT");
    text = ReplaceTextIgnoreCase(text, "Timestamp", "Self.T");
    // The name stays as written, so a variable named "x1" is found by V["x1"].
    text = std::regex_replace(text, VariablePattern(), "Self.V[\"$&\"]");
    FBindingExpression.SetSource(text);
    // Self is the address of this very object, so a copied view needs its own preparation before
    // it is evaluated.
    FBindingExpression.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", this}});
}

// Without a compiled expression value stays untouched; otherwise it is overwritten even when the
// result is false. Suppose rows at 1000, 2000 and 3000 give 5, NaN and 7: while the third is
// evaluated the formula still sees LVT 1000 and last valid value 5, and afterwards they are 3000
// and 7.
bool TStatisticView::CalculateDouble(int64_t timestamp, double& value, double& lastValidValue) {
    if (!FBindingExpression.Compiled()) return false;
    // T must be set before Evaluate, because the formula and the chart's variable lookup read it
    // during the call.
    T = timestamp;
    if (LVT == 0) LVT = timestamp;
    try {
        value = FBindingExpression.Evaluate();
    } catch (const Exception&) {
        // A formula that raises an Exception counts as an invalid row, so one bad row does not end
        // the evaluation of the rest.
        value = CNaN;
    }
    const bool valid = std::isfinite(value);
    if (valid) {
        LVT = timestamp;
        lastValidValue = value;
    }
    return valid;
}

// --- Grid and summary kinds ----------------------------------------------------------------------

TStatisticViewGrid::TVariableFields TStatisticViewGrid::VariableFields() const {
    TVariableFields fields;
    // A variable whose parameter is not found is left out here and later reads as NaN.
    for (const auto& [name, guid] : Variables)
        if (const TParameter* parameter = FindParameterByGUID(guid))
            fields.emplace_back(name, parameter->GetMeasureFieldName());
    return fields;
}

void TStatisticViewGrid::PrepareFields(const IStatisticRowSource& source, const TVariableFields& fields) {
    FPreparedVariables.clear();
    // Only the address is kept, so the source must outlive the evaluations.
    FSource = &source;
    // Indexes are resolved once here, so that a row is read without looking up field names. If a
    // name occurs twice, the first entry stays.
    for (const auto& [name, field] : fields) FPreparedVariables.emplace(name, source.FieldIndex(field));
    CompileFormula();
}

double TStatisticViewGrid::GetVariableValue(const std::string& name) const {
    auto it = FPreparedVariables.find(name);
    double value = CNaN;
    // The tests run left to right: CurrentDouble is reached only with a source and a field index
    // that is not negative.
    if (FSource == nullptr || it == FPreparedVariables.end() || it->second < 0 ||
        !FSource->CurrentDouble(it->second, value))
        return CNaN;
    return value;
}

std::string TStatisticViewGrid::ViewFieldName() const { return Format("%s__view", GUID.ToString()); }

// These identifiers are written into saved sections, so changing one would leave stored views
// naming a kind that the registry does not hold.
const TGUID TStatisticDoubleViewGrid::ClassIdentifier = StringToGUID("{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
const TGUID TStatisticDoubleViewSummary::ClassIdentifier =
    StringToGUID("{127518AF-F460-457A-910C-CC5BF0A4843C}");

// Needed because the inherited CreateView would build a TStatisticDoubleViewGrid, the type its
// template was given.
std::unique_ptr<TStatisticView> TStatisticDoubleViewSummary::CreateView() {
    return std::make_unique<TStatisticDoubleViewSummary>();
}

void TStatisticDoubleViewGrid::PrepareFields(const IStatisticRowSource& source, const TVariableFields& fields) {
    TStatisticViewGrid::PrepareFields(source, fields);
    // Goes with the LVT reset in CompileFormula; without it the first rows of a new source could
    // read the last value of the previous one.
    LastValidValue = 0.0;
}

// --- Chart kind ----------------------------------------------------------------------------------

void TStatisticViewChart::Prepare(const std::vector<TLineSeriesPoints*>& series) {
    FPreparedVariables.clear();
    for (const auto& [name, guid] : Variables) {
        const TParameter* parameter = FindParameterByGUID(guid);
        if (parameter == nullptr) continue;
        const TLineSeriesPoints* found = nullptr;
        // The first series tagged with the parameter wins. With none, a null is stored, which
        // GetVariableValue turns into NaN.
        for (const TLineSeriesPoints* s : series)
            if (s != nullptr && s->Tag == parameter) {
                found = s;
                break;
            }
        FPreparedVariables.emplace(name, found);  // an earlier entry of the name stays
    }
    CompileFormula();
}

double TStatisticViewChart::GetVariableValue(const std::string& name) const {
    auto it = FPreparedVariables.find(name);
    if (it == FPreparedVariables.end() || it->second == nullptr) return CNaN;
    // Whole seconds, halves to even (the default rounding mode).
    const double seconds = std::nearbyint(double(T) / 1000.0);
    // T = 1500 gives 1.5, rounded to 2, and so reads the series at 2000 ms; T = 2500 gives 2.5,
    // which also rounds to 2.
    return TFastLineSeriesHelper::InterpolatedValue(*it->second, UnixMsToDateTime(int64_t(seconds) * 1000));
}

const TGUID TStatisticDoubleViewChart::ClassIdentifier = StringToGUID("{A73EF8BB-09A4-4FF5-B362-B4424D7435AC}");

void TStatisticDoubleViewChart::Prepare(const std::vector<TLineSeriesPoints*>& series) {
    TStatisticViewChart::Prepare(series);
    // Each preparation starts without a value remembered from the earlier series.
    LastValidValue = 0.0;
}

// --- Registry ------------------------------------------------------------------------------------

namespace {
// Being local to the function, the list is constructed on first use and so exists even for a
// registration made during static initialisation.
std::vector<TStatisticViewClass>& ViewClasses() {
    static std::vector<TStatisticViewClass> classes;
    return classes;
}
}  // namespace

void RegisterStatisticViewClass(const TStatisticViewClass& viewClass) { ViewClasses().push_back(viewClass); }

// The result points into the list, and a later registration may move the elements; do not keep it
// across one.
const TStatisticViewClass* FindStatisticViewClass(const TGUID& identifier) {
    for (const TStatisticViewClass& viewClass : ViewClasses())
        if (viewClass.Identifier == identifier) return &viewClass;
    return nullptr;
}

void RegisterStatisticViewClasses() {
    static std::once_flag once;
    // Repeated calls must not add the kinds again, and a concurrent caller waits until the first
    // has finished.
    std::call_once(once, [] {
        RegisterStatisticViewClass({TStatisticDoubleViewGrid::ClassIdentifier, &TStatisticDoubleViewGrid::CreateView});
        RegisterStatisticViewClass(
            {TStatisticDoubleViewChart::ClassIdentifier, &TStatisticDoubleViewChart::CreateView});
        RegisterStatisticViewClass(
            {TStatisticDoubleViewSummary::ClassIdentifier, &TStatisticDoubleViewSummary::CreateView});
    });
}

// --- Line series searches ------------------------------------------------------------------------

bool TFastLineSeriesHelper::BinaryApproach(const TLineSeriesPoints& series, double x, int& lo, int& hi) {
    const int count = int(series.X.size());
    // The negated comparisons also reject a NaN x. On false, lo and hi are left as they were.
    if (count == 0 || !(x >= series.X.front()) || !(x <= series.X.back())) return false;
    lo = 0;
    hi = count - 1;
    // Keeps X[lo] <= x <= X[hi] until the two are neighbours. For X = 10, 20, 30, 40 and x = 30
    // the pair goes from (0, 3) to (1, 3) to (1, 2), so an exact hit inside the series ends on hi.
    // A single point gives lo = hi = 0.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (series.X[size_t(mid)] >= x)
            hi = mid;
        else
            lo = mid;
    }
    return true;
}

// Returns the index of the nearest point, or -1 outside the series. Between 10 and 20, x = 15 is a
// tie and goes to the lower point, while 16 goes to the upper.
int TFastLineSeriesHelper::BinarySearch(const TLineSeriesPoints& series, double x) {
    int lo = 0, hi = 0;
    if (!BinaryApproach(series, x, lo, hi)) return -1;
    if (x == series.X[size_t(lo)]) return lo;
    if (x == series.X[size_t(hi)]) return hi;
    return (x - series.X[size_t(lo)] <= series.X[size_t(hi)] - x) ? lo : hi;
}

double TFastLineSeriesHelper::InterpolatedValue(const TLineSeriesPoints& series, double x) {
    int lo = 0, hi = 0;
    if (!BinaryApproach(series, x, lo, hi)) return CNaN;
    // Null may be shorter than X; points beyond its end count as drawn.
    auto isNull = [&](int i) { return size_t(i) < series.Null.size() && series.Null[size_t(i)]; };
    if (isNull(lo) || isNull(hi)) return CNaN;
    const double ylo = series.Y[size_t(lo)];
    // A single-point series has no second point, and the slope below would divide by zero.
    if (lo == hi) return ylo;
    const double xlo = series.X[size_t(lo)], xhi = series.X[size_t(hi)];
    // With points (10, 100) and (20, 200), x = 13 gives 100 + 100 / 10 * 3 = 130.
    return ylo + (series.Y[size_t(hi)] - ylo) / (xhi - xlo) * (x - xlo);
}

void TFastLineSeriesHelper::SetYValue(TLineSeriesPoints& series, int index, double y) {
    series.Y[size_t(index)] = y;
    // Null is brought up to the length of Y before it is indexed; the added entries are not null.
    // Y itself is not grown, so index must already exist in it.
    if (series.Null.size() < series.Y.size()) series.Null.resize(series.Y.size(), false);
    series.Null[size_t(index)] = false;
}

void TFastLineSeriesHelper::SetNullYValue(TLineSeriesPoints& series, int index, double y) {
    // y is stored even though the point is a gap; InterpolatedValue checks the flag before it
    // reads Y.
    series.Y[size_t(index)] = y;
    if (series.Null.size() < series.Y.size()) series.Null.resize(series.Y.size(), false);
    series.Null[size_t(index)] = true;
}

}  // namespace varno
