/*
 * Holds a group of parameters of one device and passes operations on to them: error state, visual
 * delegates, columns, saving, loading and copying. Its own flags are combined with those of its
 * parameters and its owner to tell whether it is active or in error. Work on the delegates goes
 * through TThread::Synchronize, channel first and parameters after. Loading and Assign both append
 * to Parameters, so they expect a channel that is still empty.
 */
#include "model/ChannelUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/DeviceUnit.h"
#include "model/MeasuredParameterUnit.h"

namespace varno {

void RegisterChannelStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSChannel, "Channel"},
            {&_RSChannelOne, "Channel 1"},
            {&_RSChannelTwo, "Channel 2"},
        });
    });
}

TChannel::TChannel(TDevice* owner) : FGUID(TGUID::Create()), FOwner(owner) {}

TChannel::TChannel(TDevice* owner, const TGUID& guid) : TChannel(owner) {
    FGUID = guid;
}

TChannel::TChannel(TDevice* owner, uint32_t id) : TChannel(owner) {
    // Another copy's id, or a device of this program mirrored here: only the first group is
    // shared, the rest must be new.
    FGUID = TGUID::CreateWithFirstGroup(id);
}

// The parameters go first, while the delegates are still attached. The delegates are then walked
// from the end, and the index is checked again each time, because Deattach may shorten the list.
TChannel::~TChannel() {
    for (auto& parameter : Parameters) parameter.reset();
    Parameters.clear();
    for (size_t i = VisualDelegates.size(); i > 0; --i)
        if (i <= VisualDelegates.size()) VisualDelegates[i - 1]->Deattach(this);
}

// The new channel has a fresh GUID and no content; Assign fills it.
std::unique_ptr<TChannel> TChannel::NewInstance(TDevice* owner) const {
    return std::make_unique<TChannel>(owner);
}

// One active parameter is enough, but a channel with none, or with no owner, is inactive whatever
// its own flag says.
bool TChannel::IsActive() const {
    bool anyActive = false;
    for (const auto& parameter : Parameters)
        if (parameter->Active) {
            anyActive = true;
            break;
        }
    if (!anyActive) return false;
    return Active && !Dormant && FOwner && FOwner->Active;
}

// An empty channel counts as in error, because the loop finds no parameter free of it.
// AreAllMeasuredParametersInError answers false in its empty case.
bool TChannel::IsError() const {
    bool allInError = true;
    for (const auto& parameter : Parameters)
        if (!parameter->Error) {
            allInError = false;
            break;
        }
    if (allInError) return true;
    return Error || (FOwner && FOwner->Error);
}

bool TChannel::AreAllMeasuredParametersInError() const {
    const auto measured = GetMeasuredParameters();
    if (measured.empty()) return false;
    for (const auto* parameter : measured)
        if (!parameter->Error) return false;
    return true;
}

std::string TChannel::GetErrorAndWarningString() const {
    if (!ErrorString.empty() && !WarningString.empty()) return Format("%s | %s", ErrorString, WarningString);
    return ErrorString.empty() ? WarningString : ErrorString;
}

std::vector<TMeasuredParameter*> TChannel::GetMeasuredParameters() const {
    std::vector<TMeasuredParameter*> result;
    for (const auto& parameter : Parameters)
        if (auto* measured = parameter->AsMeasured()) result.push_back(measured);
    return result;
}

std::vector<TCalculatedParameter*> TChannel::GetCalculatedParameters() const {
    std::vector<TCalculatedParameter*> result;
    for (const auto& parameter : Parameters)
        if (auto* calculated = parameter->AsCalculated()) result.push_back(calculated);
    return result;
}

// Gives -1 without an owner and also while the channel is not in its device's list yet, as can
// happen during a copy.
int TChannel::GetIndex() const {
    if (!FOwner) return -1;
    for (size_t i = 0; i < FOwner->Channels.size(); ++i)
        if (FOwner->Channels[i].get() == this) return static_cast<int>(i);
    return -1;
}

// The old state is dropped before the new text is set; in the other order DropErrors would erase
// that text.
void TChannel::Panic(const std::string& text) {
    DropErrors();
    DropWarnings();
    Error = true;
    ErrorString = text;
    for (auto& parameter : Parameters) parameter->Panic(text);
}

void TChannel::DropErrors() {
    Error = false;
    ErrorString.clear();
    // Clearing this lets IsActive be true again.
    Dormant = false;
    for (auto& parameter : Parameters) parameter->DropErrors();
}

void TChannel::DropWarnings() {
    WarningString.clear();
    for (auto& parameter : Parameters) parameter->DropWarnings();
}

void TChannel::DropThresholds() {
    for (auto& parameter : Parameters) parameter->DropThresholds();
}

void TChannel::Synchronized(const std::function<void()>& method) {
    TThread::Synchronize(method);
}

void TChannel::SynchronizedAttachVisualDelegates() {
    Synchronized([this] {
        // The index and the size are read anew on each pass, so a delegate that changes the list
        // during the call leaves no stale iterator.
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Attach(this);
        for (auto& parameter : Parameters) parameter->SynchronizedAttachVisualDelegates();
    });
}

void TChannel::SynchronizedUpdateVisualDelegates() {
    Synchronized([this] {
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Update(this);
        for (auto& parameter : Parameters) parameter->SynchronizedUpdateVisualDelegates();
    });
}

void TChannel::SynchronizedRemoveForeverVisualDelegates() {
    // RemoveForever has to take the delegate out of VisualDelegates, as the loop ends only when
    // the list is empty.
    Synchronized([this] {
        while (!VisualDelegates.empty()) VisualDelegates.front()->RemoveForever(this);
        for (auto& parameter : Parameters) parameter->SynchronizedRemoveForeverVisualDelegates();
    });
}

std::string TChannel::GetFullPath() const {
    if (!FOwner) return {};
    return Format("%s {%s}/", FOwner->Name, FOwner->TechNumber);
}

std::string TChannel::GetShortPath() const {
    if (!FOwner) return {};
    return Format("%s/", FOwner->Name);
}

std::string TChannel::GetOPCName() const {
    return Format("(%d) %s", Index(), Name);
}

std::string TChannel::GetCommentFieldName() const {
    // The column is named after the GUID, which SaveChannel stores, so renaming the channel does
    // not lose its comments.
    return FGUID.ToString() + "__comment";
}

std::pair<std::string, std::string> TChannel::CommentFieldData(const std::string& text) const {
    // The text is quoted here because the second half of the pair is an SQL literal.
    return {CommentFieldName(), QuotedSQLString(text)};
}

void TChannel::AddColumn() {
    if (FOwner) FOwner->Store().AddChannelColumn(*this);
}

void TChannel::DropColumns() {
    for (auto& parameter : Parameters) parameter->DropColumns();
}

void TChannel::DeleteUsersConfigFiles() const {
    DeleteObjectUsersConfigFiles(FGUID);
    for (const auto& parameter : Parameters) parameter->DeleteUsersConfigFiles();
}

void TChannel::SaveChannel(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteString(section, "Name", Name);
    ini.WriteBool(section, "Active", Active);
    for (size_t i = 0; i < Parameters.size(); ++i)
        Parameters[i]->SaveParameter(ini, Format("%s_Parameter%d", section, i));
}

void TChannel::LoadChannel(const TCustomIniFile& ini, const std::string& section) {
    // A missing key keeps the present value, here the GUID made by the constructor.
    FGUID = ReadObjectGUID(ini, section, "GUID", FGUID);
    Name = ini.ReadString(section, "Name", Name);
    Active = ini.ReadBool(section, "Active", Active);
    for (int n = 0;; ++n) {
        const std::string parameterSection = Format("%s_Parameter%d", section, n);
        if (!ini.SectionExists(parameterSection)) break;
        TParameterClass parameterClass =
            FindParameterClass(ini.ReadGUID(parameterSection, "Identifier", TGUID::Empty()));
        // An unknown class is skipped but its number is used up. If the second of three sections
        // is unknown, two parameters are loaded, and the next save writes them as 0 and 1.
        if (!parameterClass) continue;
        auto parameter = parameterClass->Create(this);
        // A calculated parameter looks its variables up during this call, so one that stands later
        // in the file is not found yet and is bound by a later Prepare.
        parameter->LoadParameter(ini, parameterSection);
        Parameters.push_back(std::move(parameter));
    }
}

// The GUID is not copied: the result is a channel of its own, with its own columns.
void TChannel::Assign(const TChannel& source) {
    Name = source.Name;
    Active = source.Active;
    auto copy = [this](const TParameter& from) {
        auto parameter = from.NewInstance(this);
        parameter->Assign(from);
        Parameters.push_back(std::move(parameter));
    };
    // Measured parameters go first so that a calculated one finds them by position. With A and B
    // measured and C reading A, the copies of A and B are in place when C is assigned, and index 0
    // leads to the new A.
    for (const auto* measured : source.GetMeasuredParameters()) copy(*measured);
    for (const auto* calculated : source.GetCalculatedParameters()) copy(*calculated);
}

}  // namespace varno
