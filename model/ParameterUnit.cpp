/*
 * Holds the part of a parameter's behaviour that does not depend on the type of its value. State
 * is judged together with the channel and device above, settings and thresholds go to and from an
 * ini section, and names, paths and column names are built as strings. Value text and the making
 * of thresholds come from derived classes through virtual calls. Two process-wide lists stand
 * beside the class: parameter classes, which must be registered before a look-up can find them,
 * and view folders, which are walked when an object's per-user files are deleted.
 */
#include "model/ParameterUnit.h"

#include <cstdio>
#include <mutex>

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/UsersUnit.h"

namespace varno {

void RegisterParameterStrings() {
    // The flag lets several callers, on different threads too, ask for the registration while the
    // strings are added a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNameTemperature, "Temperature"},
            {&_RSNameHumidity, "Humidity"},
            {&_RSNamePressure, "Pressure"},
            {&_RSNameHeatFlux, "Heat flux density"},
            {&_RSNameCH4, "Methane"},
            {&_RSNameO2, "Oxygen"},
            {&_RSNameCO2, "Carbon dioxide"},
            {&_RSNameCO, "Carbon monoxide"},
            {&_RSNameNH3, "Ammonia"},
            {&_RSNameH2S, "Hydrogen sulfide"},
            {&_RSNameNO2, "Nitrogen dioxide"},
            {&_RSNameSO2, "Sulfur dioxide"},
            {&_RSNameN2, "Nitrogen"},
            {&_RSNameVelocity, "Flow rate"},
            {&_RSNameFlowRate, "Flow consumption"},
            {&_RSNameIlluminance, "Illuminance"},
            {&_RSNameParticulateMatter, "Particulate matter"},
            {&_RSNameBattery, "Battery"},
            {&_RSNameSignal, "Signal"},
        });
    });
}

namespace {
// A static inside the function is built on first use, so a class can be registered during the
// start-up of another unit, whatever the order in which units are initialised.
std::vector<TParameterClassInfo>& ParameterClasses() {
    static std::vector<TParameterClassInfo> classes;
    return classes;
}

// "Temperature" and "Room" give "Temperature (Room)"; when one part is empty the other stands
// without brackets, and two empty parts give an empty string.
std::string JoinNames(const std::string& a, const std::string& b) {
    if (!a.empty() && !b.empty()) return Format("%s (%s)", a, b);
    return a.empty() ? b : a;
}

std::string JoinErrorAndWarning(const std::string& error, const std::string& warning) {
    if (!error.empty() && !warning.empty()) return Format("%s | %s", error, warning);
    return error.empty() ? warning : error;
}
}  // namespace

// FindParameterClass returns addresses inside this vector, and growth may move its elements, so
// registration has to be finished before such a pointer is kept.
void RegisterParameterClass(TParameterClassInfo info) {
    ParameterClasses().push_back(std::move(info));
}

TParameterClass FindParameterClass(const TGUID& identifier) {
    for (const auto& info : ParameterClasses())
        if (info.Identifier == identifier) return &info;
    return nullptr;
}

std::string QuotedSQLString(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        // The extra quote goes in ahead of the character itself: O'Neil becomes 'O''Neil', and an
        // empty text becomes two quotes.
        if (c == '\'') result.push_back('\'');
        result.push_back(c);
    }
    result.push_back('\'');
    return result;
}

namespace {

std::vector<TUserViewFolder>& UserViewFolders() {
    static std::vector<TUserViewFolder> folders;
    return folders;
}

}  // namespace

void RegisterUserViewFolder(TUserViewFolder folder) {
    UserViewFolders().push_back(folder);
}

void DeleteObjectUsersConfigFiles(const TGUID& object) {
    // Without a user list there are no per-user paths to build, so nothing is deleted.
    if (!GUsers) return;
    for (const auto& user : *GUsers) {
        for (const TUserViewFolder viewFolder : UserViewFolders()) {
            const std::string folder = viewFolder();
            const std::string file =
                JoinPath(JoinPath(folder, user->GUID().ToString()), object.ToString() + ".ini");
            std::remove(file.c_str());
        }
    }
}

// --- TParameter ------------------------------------------------------------------------------

TParameter::TParameter(TChannel* owner) : FGUID(TGUID::Create()), FOwner(owner) {}

// The delegated constructor has already made a fresh GUID; it is replaced here by the given one.
TParameter::TParameter(TChannel* owner, const TGUID& guid) : TParameter(owner) {
    FGUID = guid;
}

TParameter::TParameter(TChannel* owner, uint32_t id) : TParameter(owner) {
    // Another copy's id, or a device of this program mirrored here: only the first group is
    // shared, the rest must be new.
    FGUID = TGUID::CreateWithFirstGroup(id);
}

TParameter::~TParameter() {
    // Thresholds go first, while the fields of this object still exist. The derived parts are
    // already destroyed at this point, so a view's Deattach must not ask for the value string or
    // call another pure virtual. The size test in the loop covers a call that removes several
    // views: if three shrink to one, index 2 is passed over and index 1 is still told.
    Thresholds.clear();
    // A view leaves the list while being told, so walk from the end.
    for (size_t i = VisualDelegates.size(); i > 0; --i)
        if (i <= VisualDelegates.size()) VisualDelegates[i - 1]->Deattach(this);
}

TDevice* TParameter::OwnerDevice() const {
    return FOwner ? FOwner->Owner() : nullptr;
}

void TParameter::InitializeParameter(const std::string& name, const std::string& symbol,
                                     const std::string& description) {
    Name = name;
    Symbol = symbol;
    Description = description;
}

std::string TParameter::GetFullName() const {
    return JoinNames(Name, Description);
}

std::string TParameter::GetShortName() const {
    return JoinNames(Symbol, Description);
}

// Clears Dormant as well, so a dormant parameter counts as active again if its own switch and its
// channel allow it. Warnings stay.
void TParameter::DropErrors() {
    Error = false;
    ErrorString.clear();
    Dormant = false;
}

void TParameter::DropWarnings() {
    WarningString.clear();
}

void TParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteGUID(section, "Identifier", GetParameterIdentifier());
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteString(section, "Name", Name);
    ini.WriteString(section, "Symbol", Symbol);
    ini.WriteString(section, "Description", Description);
    ini.WriteBool(section, "Active", Active);
    // Sections are numbered from 0 without gaps, since LoadParameter stops at the first number
    // that is missing.
    for (size_t i = 0; i < Thresholds.size(); ++i)
        Thresholds[i]->SaveThreshold(ini, Format("%s_Threshold%d", section, i));
}

// The current values are passed as defaults, so an absent key changes nothing. Thresholds are
// appended, not replaced: call this on a parameter that has none yet. "Identifier" is not read,
// because the class must be known before the object can exist.
void TParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    FGUID = ReadObjectGUID(ini, section, "GUID", FGUID);
    Name = ini.ReadString(section, "Name", Name);
    Symbol = ini.ReadString(section, "Symbol", Symbol);
    Description = ini.ReadString(section, "Description", Description);
    Active = ini.ReadBool(section, "Active", Active);
    for (int i = 0;; ++i) {
        const std::string thresholdSection = Format("%s_Threshold%d", section, i);
        if (!ini.SectionExists(thresholdSection)) break;
        auto threshold = CreateThreshold();
        threshold->LoadThreshold(ini, thresholdSection);
        Thresholds.push_back(std::move(threshold));
    }
}

// Copies settings only. GUID, owner, error state and views stay those of the target, so the copy
// keeps its own identity and table columns. Thresholds are added to those already present.
void TParameter::Assign(const TParameter& source) {
    Name = source.Name;
    Symbol = source.Symbol;
    Description = source.Description;
    Active = source.Active;
    for (const auto& sourceThreshold : source.Thresholds) {
        // The new threshold is made for this parameter, not for the source's, before its settings
        // are copied.
        auto threshold = sourceThreshold->NewInstance(this);
        threshold->Assign(*sourceThreshold);
        Thresholds.push_back(std::move(threshold));
    }
}

// A parameter without a channel is inactive, even with its own switch on.
bool TParameter::IsActive() const {
    return Active && !Dormant && FOwner && FOwner->IsActive();
}

bool TParameter::IsError() const {
    return Error || (FOwner && FOwner->IsError());
}

bool TParameter::IsExchangeUp() const {
    const TDevice* device = OwnerDevice();
    return device && device->IsExchangeUp();
}

// The strictest of the state checks: it also wants a non-zero LastPoll, and it is false whenever
// there is no device.
bool TParameter::IsCorrect() const {
    const TDevice* device = OwnerDevice();
    return IsActive() && !IsError() && IsExchangeUp() && device && device->LastPoll != 0;
}

std::string TParameter::GetErrorAndWarningString() const {
    return JoinErrorAndWarning(ErrorString, WarningString);
}

int64_t TParameter::GetCurrentDataTimestamp() const {
    const TDevice* device = OwnerDevice();
    return device ? device->CurrentDataTimestamp() : 0;
}

void TParameter::SetError(const std::string& text) {
    Error = true;
    ErrorString = text;
}

// Unlike SetError, which leaves a warning and Dormant as they are, this clears both, so the error
// text stands alone in GetErrorAndWarningString. The flag has to be set after DropErrors, which
// resets it.
void TParameter::Panic(const std::string& text) {
    DropErrors();
    DropWarnings();
    Error = true;
    ErrorString = text;
}

// Resets the violation state only; the thresholds themselves stay in the list.
void TParameter::DropThresholds() {
    for (auto& threshold : Thresholds) threshold->DropViolated();
}

// The pointers are not owned by the caller and die with their thresholds.
std::vector<TThreshold*> TParameter::ActiveThresholds() const {
    std::vector<TThreshold*> result;
    for (const auto& threshold : Thresholds)
        if (threshold->Active) result.push_back(threshold.get());
    return result;
}

bool TParameter::HasActiveThresholds() const {
    for (const auto& threshold : Thresholds)
        if (threshold->Active) return true;
    return false;
}

TThreshold* TParameter::MostSignificantViolatedThreshold() const {
    TThreshold* result = nullptr;
    // The comparison is strict, so among equals the first in the list wins: violated thresholds of
    // significance 1, 3 and 3 give the second.
    for (const auto& threshold : Thresholds)
        if (threshold->Violated() && (!result || threshold->Significance > result->Significance))
            result = threshold.get();
    return result;
}

TThresholdClass TParameter::ThresholdClass() const {
    // The order decides for a class that offers both interfaces: it gets the double threshold.
    if (dynamic_cast<const IDoubleParameter*>(this)) return &TDoubleThreshold::Create;
    if (dynamic_cast<const IIntegerParameter*>(this)) return &TIntegerThreshold::Create;
    return nullptr;
}

TThreshold* TParameter::FindThresholdByOPCName(const std::string& name) const {
    for (const auto& threshold : Thresholds)
        if (threshold->OPCName() == name) return threshold.get();
    return nullptr;
}

// The size is read again on each pass and no iterator is held, so a view may change the list while
// it is being called.
void TParameter::SynchronizedAttachVisualDelegates() {
    TThread::Synchronize([this] {
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Attach(this);
    });
}

void TParameter::SynchronizedUpdateVisualDelegates() {
    TThread::Synchronize([this] {
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Update(this);
    });
}

// Ends only because RemoveForever is expected to take the view out of VisualDelegates; a view that
// stayed in front would keep the loop running.
void TParameter::SynchronizedRemoveForeverVisualDelegates() {
    TThread::Synchronize([this] {
        while (!VisualDelegates.empty()) VisualDelegates.front()->RemoveForever(this);
    });
}

// The path ends with the channel's name and a slash; the parameter's own name is not part of it.
std::string TParameter::GetFullPath() const {
    if (!FOwner) return {};
    return FOwner->GetFullPath() + Format("%s/", FOwner->Name);
}

std::string TParameter::GetShortPath() const {
    if (!FOwner) return {};
    const TDevice* device = OwnerDevice();
    // With a single channel its name tells nothing apart, so it is left out; GetLabel follows the
    // same rule.
    if (device && device->Channels.size() == 1) return FOwner->GetShortPath();
    return FOwner->GetShortPath() + Format("%s/", FOwner->Name);
}

std::string TParameter::GetLabel() const {
    const TDevice* device = OwnerDevice();
    if (!FOwner || (device && device->Channels.size() == 1)) return ShortName();
    // Channel "Ch1" with symbol "T" and description "Room" gives "Ch1/T (Room)".
    return Format("%s/%s", FOwner->Name, ShortName());
}

// The trailing space belongs to the name. The index makes equal short names differ within a
// channel, and also changes the name when parameters are reordered.
std::string TParameter::GetOPCName() const {
    return Format("(%d) %s ", IndexInChannel(), ShortName());
}

std::string TParameter::GetValueAndShortName() const {
    return Format("%s [%s]", ValueString(), ShortName());
}

std::string TParameter::GetValueLabel() const {
    if (auto* numeric = dynamic_cast<const INumericParameter*>(this))
        return Format("%s %s", ValueString(), numeric->GetUnits());
    return ValueString();
}

int TParameter::GetIndexInChannel() const {
    if (!FOwner) return -1;
    for (size_t i = 0; i < FOwner->Parameters.size(); ++i)
        if (FOwner->Parameters[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Counts through the device's whole parameter list, so the result can differ from
// GetIndexInChannel once there are several channels.
int TParameter::GetIndexInDevice() const {
    const TDevice* device = OwnerDevice();
    if (!device) return -1;
    const auto all = device->Parameters();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == this) return static_cast<int>(i);
    return -1;
}

// Built from the GUID, so renaming a parameter leaves its column alone.
std::string TParameter::GetMeasureFieldName() const {
    return FGUID.ToString() + "__measure";
}

std::string TParameter::GetCommentFieldName() const {
    return FGUID.ToString() + "__comment";
}

std::pair<std::string, std::string> TParameter::CommentFieldData(const std::string& text) const {
    return {CommentFieldName(), QuotedSQLString(text)};
}

void TParameter::AddColumns() {
    if (TDevice* device = OwnerDevice()) device->Store().AddParameterColumns(*this);
}

void TParameter::DeleteUsersConfigFiles() const {
    DeleteObjectUsersConfigFiles(FGUID);
}

std::string NameWithUnits(const std::string& name, const std::string& units) {
    if (units.empty()) return name;
    return name.empty() ? units : Format("%s, %s", name, units);
}

}  // namespace varno
