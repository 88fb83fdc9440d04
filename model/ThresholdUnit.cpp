/*
 * Judges parameter values against limits, remembers whether each limit is violated, renders a
 * limit as text for several outputs and stores it in an INI section. Proceed compares the owner's
 * current value with the limit and hands the result to ApplyJudgement, which journals only changes
 * of state, through the owner's device. Saving, loading and assigning run in layers, each override
 * calling its base first: common settings, then Direction, then Value, all in one section. The
 * template bodies stand here and are instantiated for int64_t and double near the end.
 */
#include "model/ThresholdUnit.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <type_traits>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

void RegisterThresholdStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSLowSignificanceName, "Low"},
            {&_RSMediumSignificanceName, "Medium"},
            {&_RSHighSignificanceName, "High"},
            {&_RSSignificance, "significance"},
            {&_RSDownDirection, "Below"},
            {&_RSUpDirection, "Above"},
        });
    });
}

TGUID ReadObjectGUID(const TCustomIniFile& ini, const std::string& section, const std::string& key,
                     const TGUID& def) {
    const std::string text = ini.ReadString(section, key, "");
    return text.empty() ? def : StringToGUID(text);
}

namespace {
// A stored ordinal is used only when it names a defined value.
template <typename TEnum>
void ReadOrdinal(const TCustomIniFile& ini, const std::string& section, const std::string& key, TEnum& value,
                 int32_t count) {
    // A missing key leaves the field as it was, so the caller's default survives.
    if (!ini.ValueExists(section, key)) return;
    int32_t ordinal = 0;
    // With count 3, " 2 " is trimmed and accepted as ordinal 2, while "3", "-1" and "abc" leave
    // value unchanged.
    if (TryStrToInt(Trim(ini.ReadString(section, key, "")), ordinal) && ordinal >= 0 && ordinal < count)
        value = static_cast<TEnum>(ordinal);
}
}  // namespace

// --- TThreshold ------------------------------------------------------------------------------

TThreshold::TThreshold(TParameter* owner) : FGUID(TGUID::Create()), FOwner(owner) {}

// Finds the position by comparing addresses in the owner's list; -1 means no owner or not in its
// list. The result shifts when an earlier threshold is removed.
int TThreshold::Index() const {
    if (!FOwner) return -1;
    const auto& list = FOwner->Thresholds;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

// An integer limit of 10 kPa at position 0 gives "(0) Above 10 kPa (High significance) " in
// English, trailing space included. The name follows the index, the settings and the language, so
// it is no stable identifier; the GUID is.
std::string TThreshold::OPCName() const {
    return Format("(%d) %s ", Index(), Description());
}

// An ordinal outside the three cases drops out of the switch and gives an empty text.
std::string TThreshold::SignificanceName(TSignificance significance) {
    switch (significance) {
        case TSignificance::Low: return _RSLowSignificanceName();
        case TSignificance::Medium: return _RSMediumSignificanceName();
        case TSignificance::High: return _RSHighSignificanceName();
    }
    return {};
}

std::string TThreshold::SignificanceMark(TSignificance significance) {
    switch (significance) {
        case TSignificance::Low: return "!";
        case TSignificance::Medium: return "!!";
        case TSignificance::High: return "!!!";
    }
    return {};
}

// Journals edges only: the judgements false, true, true, false produce one violated and one
// normalized entry. FOwner is dereferenced unchecked, so callers must make sure there is an owner,
// as Proceed does.
void TThreshold::ApplyJudgement(bool now) {
    const bool wasViolated = FViolated;
    // Stored before the device is looked up, so the state is tracked even without a device, and
    // Violated() already gives the new state while the journal methods run.
    FViolated = now;
    TDevice* device = FOwner->OwnerDevice();
    if (!device) return;
    if (!wasViolated && now) device->JournalParameterThresholdViolated(FOwner, this);
    if (wasViolated && !now) device->JournalParameterThresholdNormalized(FOwner, this);
}

void TThreshold::SaveThreshold(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteBool(section, "Active", Active);
    // The ordinal is the file format, so reordering the enumerators would change the meaning of
    // saved files.
    ini.WriteInteger(section, "Significance", static_cast<int32_t>(Significance));
}

void TThreshold::LoadThreshold(const TCustomIniFile& ini, const std::string& section) {
    // The current GUID is the default, so a section without one keeps the GUID made in the
    // constructor. A malformed GUID raises here, before any other field has changed.
    FGUID = ReadObjectGUID(ini, section, "GUID", FGUID);
    Active = ini.ReadBool(section, "Active", Active);
    ReadOrdinal(ini, section, "Significance", Significance, 3);
}

// The GUID, the owner and the violated state are not copied: the target stays its own object and
// takes over only settings.
void TThreshold::Assign(const TThreshold& source) {
    Active = source.Active;
    Significance = source.Significance;
}

// --- TNumericThreshold -----------------------------------------------------------------------

std::string TNumericThreshold::DirectionName(TDirection direction) {
    return direction == TDirection::Up ? _RSUpDirection() : _RSDownDirection();
}

std::string TNumericThreshold::DirectionArrow(TDirection direction) {
    return direction == TDirection::Up ? "\u2191" : "\u2193";
}

std::string TNumericThreshold::DirectionSign(TDirection direction) {
    return direction == TDirection::Up ? ">" : "<";
}

// With a null owner, or one that is not an INumericParameter, the cast gives null and the value
// stands without units.
std::string TNumericThreshold::ValueWithUnits() const {
    const std::string value = ValuePart();
    std::string units;
    if (auto* numeric = dynamic_cast<const INumericParameter*>(Owner())) units = numeric->GetUnits();
    return units.empty() ? value : Format("%s %s", value, units);
}

std::string TNumericThreshold::GetDescription() const {
    return Format("%s %s (%s %s)", DirectionName(Direction), ValueWithUnits(), SignificanceName(Significance),
                  _RSSignificance());
}

std::string TNumericThreshold::GetSummaryDescription() const {
    return Format("%s %s (%s)", DirectionName(Direction), ValueWithUnits(), SignificanceMark(Significance));
}

std::string TNumericThreshold::GetSymbolicDescription() const {
    return Format("%s %s (%s)", DirectionArrow(Direction), ValueWithUnits(), SignificanceMark(Significance));
}

// The most compact form, with neither spaces nor units: an upper limit of 10 with high
// significance gives ">10!!!".
std::string TNumericThreshold::GetSMSDescription() const {
    return Format("%s%s%s", DirectionSign(Direction), ValuePart(), SignificanceMark(Significance));
}

std::string TNumericThreshold::GetCommanLineDescription() const {
    return Format("%s %s (%s)", DirectionSign(Direction), ValuePart(), SignificanceMark(Significance));
}

std::string TNumericThreshold::GetChartLabel() const {
    return Format("%s %s (%s)", DirectionArrow(Direction), ValuePart(), SignificanceMark(Significance));
}

void TNumericThreshold::SaveThreshold(TCustomIniFile& ini, const std::string& section) const {
    TThreshold::SaveThreshold(ini, section);
    ini.WriteInteger(section, "Direction", static_cast<int32_t>(Direction));
}

void TNumericThreshold::LoadThreshold(const TCustomIniFile& ini, const std::string& section) {
    TThreshold::LoadThreshold(ini, section);
    ReadOrdinal(ini, section, "Direction", Direction, 2);
}

// A source that is not numeric still passes on the common settings; Direction then keeps its
// value.
void TNumericThreshold::Assign(const TThreshold& source) {
    TThreshold::Assign(source);
    if (auto* numeric = dynamic_cast<const TNumericThreshold*>(&source)) Direction = numeric->Direction;
}

// --- TIntegerThreshold and TDoubleThreshold ---------------------------------------------------

template <typename TSelf, typename T>
bool TValueThreshold<TSelf, T>::IsViolates(T x) const {
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(x)) return false;
    // The limit itself counts as a violation: with Value 10, Up is violated by 10 and 11, Down by
    // 10 and 9.
    return Direction == TDirection::Down ? x <= Value : x >= Value;
}

template <typename TSelf, typename T>
void TValueThreshold<TSelf, T>::Proceed() {
    using TValueParameter =
        std::conditional_t<std::is_floating_point_v<T>, IDoubleParameter, IIntegerParameter>;
    TParameter* parameter = Owner();
    // Leaving here keeps the violated state and journals nothing, so a failed poll does not end a
    // violation that is under way.
    if (!parameter || parameter->IsError() || !parameter->IsActive()) return;
    bool now = false;
    // A switched-off threshold is judged as not violated rather than skipped, so switching off a
    // violated one journals its normalization on the next Proceed.
    if (Active) {
        // The value is read only from a parameter of the matching kind; an integer threshold on a
        // parameter that is no IIntegerParameter is never violated.
        auto* valued = dynamic_cast<TValueParameter*>(parameter);
        now = valued && IsViolates(valued->GetValue());
    }
    ApplyJudgement(now);
}

template <typename TSelf, typename T>
void TValueThreshold<TSelf, T>::SaveThreshold(TCustomIniFile& ini, const std::string& section) const {
    TNumericThreshold::SaveThreshold(ini, section);
    if constexpr (std::is_floating_point_v<T>)
        ini.WriteFloat(section, "Value", Value);
    else
        ini.WriteInt64(section, "Value", Value);
}

template <typename TSelf, typename T>
void TValueThreshold<TSelf, T>::LoadThreshold(const TCustomIniFile& ini, const std::string& section) {
    TNumericThreshold::LoadThreshold(ini, section);
    if constexpr (std::is_floating_point_v<T>)
        Value = ini.ReadFloat(section, "Value", Value);
    else
        Value = ini.ReadInt64(section, "Value", Value);
}

template <typename TSelf, typename T>
void TValueThreshold<TSelf, T>::Assign(const TThreshold& source) {
    TNumericThreshold::Assign(source);
    // Value is copied only between thresholds of the same class. Assigning a double threshold to
    // an integer one transfers Active, Significance and Direction but leaves the limit alone.
    if (auto* same = dynamic_cast<const TSelf*>(&source)) Value = same->Value;
}

// The header declares both instantiations extern, so these lines supply their code; another value
// type needs a line in each place.
template class TValueThreshold<TIntegerThreshold, int64_t>;
template class TValueThreshold<TDoubleThreshold, double>;

std::string TIntegerThreshold::ValuePart() const {
    return Format("%d", Value);
}

// Uses the owner's number of decimals, forced into 0..18 (-1 becomes 0, 25 becomes 18), or 2 when
// the owner is no IDoubleParameter.
std::string TDoubleThreshold::ValuePart() const {
    if (auto* dbl = dynamic_cast<const IDoubleParameter*>(Owner()))
        return FloatToStrF(Value, std::clamp(dbl->GetDecimal(), 0, 18), DecimalSeparator());
    return FloatToStrF(Value, 2, DecimalSeparator());
}

}  // namespace varno
