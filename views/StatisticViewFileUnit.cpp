/*
 * Keeps the settings that statistic view frames have in common, and stores them in ini files. A
 * setter changes its fields through EditSetting or Changed with a journal text, then calls
 * SettingChanged so that the concrete view can react. Saving rebuilds the whole file from the
 * frame, view and autoreport parts; loading reads them in the same order and ends with
 * ViewSettingsLoaded. The free functions walk numbered ini sections, skipping entries they cannot
 * read, and restore frames from a folder.
 */
#include "views/StatisticViewFileUnit.h"

#include "acquisition/AutoreportUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/DeviceUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
#include "views/FrameSettingsUnit.h"

namespace varno {

namespace {

// Saving and loading share this name; changing it would leave the autoreport settings of existing
// files unread.
constexpr const char* CAutoreportSection = "Autoreport0";

}  // namespace

// The traits supply the defaults. ReadSettings falls back on the current field values, so what is
// set here stands for each key a file lacks.
TStatisticViewFrame::TStatisticViewFrame(bool aPersistent, const TStatisticViewTraits& traits)
    : TAttachableFrame(aPersistent), FTraits(traits) {
    SetTodayPeriod();
    Ascending = traits.Ascending;
    Descending = !traits.Ascending;
    Comment = traits.Comment;
    AutoupdateSlidingFrame = traits.AutoupdateSlidingFrame;
}

// Returns false for null or an object of another kind, and true for a known kind even if it has no
// parameters. The callback gets pointers owned by the channel and must not add or remove channels
// or parameters while the lists are being walked.
bool TStatisticViewFrame::ForEachParameter(IGUIDAble* obj, const std::function<void(TParameter*)>& each) {
    if (auto* device = dynamic_cast<TDevice*>(obj)) {
        for (auto& channel : device->Channels)
            for (auto& parameter : channel->Parameters) each(parameter.get());
    } else if (auto* channel = dynamic_cast<TChannel*>(obj)) {
        for (auto& parameter : channel->Parameters) each(parameter.get());
    } else if (auto* parameter = dynamic_cast<TParameter*>(obj)) {
        each(parameter);
    } else {
        return false;
    }
    return true;
}

void TStatisticViewFrame::SaveAttachableFrameIfPersistent() {
    if (Persistent()) SaveViewSettings();
}

void TStatisticViewFrame::AssertPermissionAndObjectIfPersistent(TUserPermission permission) const {
    AssertFramePermission(*this, permission);
}

bool TStatisticViewFrame::PermissionAndObjectIfPersistent(TUserPermission permission) const {
    // A frame that is not persistent passes at once; a persistent one needs both the permission
    // and access to its object.
    return !Persistent() || (HasPermission(permission) && IsObjectAccessible(GUID()));
}

// Each user has a separate file for each root object: the user's GUID names the folder, the
// object's GUID the file. Without a user or root object the result is empty, which
// SaveViewSettings takes as "do not save". The folder is created here, so even asking for the name
// can touch the disk and raise.
std::string TStatisticViewFrame::NonPersistentFrameConfigFile(const TUser* user) const {
    if (!user || !FRootObject) return {};
    const std::string folder = JoinPath(ClassConfigDirectory(), user->GUID().ToString());
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return folder + "/" + FRootObject->GetGUID().ToString() + ".ini";
}

void TStatisticViewFrame::Journal(const TResourceString& detail) const { JournalFrameSettingsChange(*this, detail()); }

void TStatisticViewFrame::Changed(const TResourceString& detail) {
    // Saving comes first: if it throws, the journal gets no entry for a change that was not
    // stored.
    SaveViewSettings();
    Journal(detail);
}

// --- Shared settings ---------------------------------------------------------------------------

void TStatisticViewFrame::SetAutoUpdateMode(bool on) {
    AssertPermissionAndObjectIfPersistent(FTraits.ViewPermission);
    // The field has to be set before Changed, which writes the current values to the file.
    FAutoUpdateMode = on;
    Changed(_RSJournalAutoUpdateModeChanged);
    SettingChanged(TViewSetting::AutoUpdateMode);
}

void TStatisticViewFrame::SetRelativeDateTime(bool on) {
    EditSetting(*FTraits.RelativeDateTimeDetail, [&] { RelativeDateTime = on; });
    SettingChanged(TViewSetting::RelativeDateTime);
}

void TStatisticViewFrame::SetDataTypes(bool realTime, bool automatic, bool manual) {
    // One edit covers the three flags, so they change together under a single journal text.
    EditSetting(*FTraits.DataTypesDetail, [&] {
        RealTimeData = realTime;
        AutomaticStatisticData = automatic;
        ManualStatisticData = manual;
    });
    SettingChanged(TViewSetting::DataTypes);
}

void TStatisticViewFrame::SetAscending(bool ascending) {
    // A view whose traits have no journal text for the sort order ignores the call entirely,
    // SettingChanged included.
    if (!FTraits.SortOrderDetail) return;
    EditSetting(*FTraits.SortOrderDetail, [&] {
        // The two flags must stay opposite; ReadSettings treats an equal pair as damaged.
        Ascending = ascending;
        Descending = !ascending;
    });
    SettingChanged(TViewSetting::SortOrder);
}

// The span has to be positive, because ReadSettings ignores a stored value of zero or less.
void TStatisticViewFrame::SetAutoupdateSlidingFrame(int64_t ms) {
    EditSetting(_RSJournalAutoupdateSlidingFrameChanged, [&] { AutoupdateSlidingFrame = ms; });
    SettingChanged(TViewSetting::AutoupdateSlidingFrame);
}

void TStatisticViewFrame::SetComment(const std::string& comment) {
    EditSetting(_RSJournalCommentChangedChanged, [&] { Comment = comment; });
    SettingChanged(TViewSetting::Comment);
}

// Gives the device only if auto-update is on, the parameter is active, no poll is running and
// LastPoll is not 0. Null means there is nothing to wait for or refresh from, so callers must test
// the result.
TDevice* TStatisticViewFrame::PolledDevice(TParameter* parameter) const {
    if (!FAutoUpdateMode || !parameter || !parameter->IsActive()) return nullptr;
    TDevice* device = parameter->OwnerDevice();
    if (!device || device->PollInProcess || device->LastPoll == 0) return nullptr;
    return device;
}

std::string TStatisticViewFrame::AutoupdateSlidingFrameText() const {
    return Format(_RSAutoupdateSlidingFrame(), SpanText(AutoupdateSlidingFrame));
}

// The caller's list decides which settings reach the file, so a view can leave out those it does
// not use. The key names must match those in ReadSettings, where a key under another name would
// silently count as absent.
void TStatisticViewFrame::WriteSettings(TCustomIniFile& ini, const std::string& section,
                                        std::initializer_list<TViewSetting> settings) const {
    for (TViewSetting setting : settings) {
        switch (setting) {
            case TViewSetting::AutoUpdateMode: ini.WriteBool(section, "AutoUpdateMode", FAutoUpdateMode); break;
            case TViewSetting::RelativeDateTime: ini.WriteBool(section, "RelativeDateTime", RelativeDateTime); break;
            case TViewSetting::DataTypes:
                ini.WriteBool(section, "RealTimeData", RealTimeData);
                ini.WriteBool(section, "AutomaticStatisticData", AutomaticStatisticData);
                ini.WriteBool(section, "ManualStatisticData", ManualStatisticData);
                break;
            case TViewSetting::SortOrder:
                ini.WriteBool(section, "Ascending", Ascending);
                ini.WriteBool(section, "Descending", Descending);
                break;
            case TViewSetting::AutoupdateSlidingFrame:
                ini.WriteInt64(section, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
                break;
            case TViewSetting::Comment: ini.WriteString(section, "Comment", Comment); break;
        }
    }
}

// Fields are assigned directly, not through the setters, so reading causes no permission check,
// save or journal entry. Each current value serves as the default, which means a missing key
// changes nothing.
void TStatisticViewFrame::ReadSettings(const TCustomIniFile& ini, const std::string& section,
                                       std::initializer_list<TViewSetting> settings) {
    for (TViewSetting setting : settings) {
        switch (setting) {
            case TViewSetting::AutoUpdateMode:
                FAutoUpdateMode = ini.ReadBool(section, "AutoUpdateMode", FAutoUpdateMode);
                break;
            case TViewSetting::RelativeDateTime:
                RelativeDateTime = ini.ReadBool(section, "RelativeDateTime", RelativeDateTime);
                break;
            case TViewSetting::DataTypes:
                RealTimeData = ini.ReadBool(section, "RealTimeData", RealTimeData);
                AutomaticStatisticData = ini.ReadBool(section, "AutomaticStatisticData", AutomaticStatisticData);
                ManualStatisticData = ini.ReadBool(section, "ManualStatisticData", ManualStatisticData);
                break;
            case TViewSetting::SortOrder:
                // One key alone can upset the pair. If the view is ascending and the file holds
                // only Descending=1, both flags come out true, and the default order of the traits
                // is restored below.
                Ascending = ini.ReadBool(section, "Ascending", Ascending);
                Descending = ini.ReadBool(section, "Descending", Descending);
                // Hand-edited: both or neither set falls back to the default order.
                if (Ascending == Descending) {
                    Ascending = FTraits.Ascending;
                    Descending = !FTraits.Ascending;
                }
                break;
            case TViewSetting::AutoupdateSlidingFrame: {
                const int64_t frame = ini.ReadInt64(section, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
                // A span of zero or less would make no sliding window, so the former value stays.
                if (frame > 0) AutoupdateSlidingFrame = frame;
                break;
            }
            case TViewSetting::Comment: Comment = ini.ReadString(section, "Comment", Comment); break;
        }
    }
}

// --- Settings file -----------------------------------------------------------------------------

void TStatisticViewFrame::SaveViewSettings() const {
    const std::string fileName = Persistent() ? ConfigFile() : NonPersistentFrameConfigFile(CurrentUser());
    if (fileName.empty()) return;
    TMemIniFile ini(fileName);
    // Old sections would otherwise remain: a numbered list that has become shorter would keep its
    // former tail and load it again.
    ini.Clear();
    SaveAttachableFrame(ini);
    WriteViewSettings(ini);
    Autoreport().SaveAutoreport(ini, CAutoreportSection);
    // Comes last, so that the file receives all three parts together.
    ini.UpdateFile();
}

void TStatisticViewFrame::LoadViewSettings(const std::string& fileName) {
    TMemIniFile ini(fileName);
    LoadAttachableFrame(ini);
    ReadViewSettings(ini);
    Autoreport().LoadAutoreport(ini, CAutoreportSection);
    // Called once everything is read, so the view can rely on the complete settings instead of
    // reacting to them one by one.
    ViewSettingsLoaded();
}

std::string StatisticViewSection(size_t index) {
    return "StatisticView" + std::to_string(index);
}

// Sections are numbered from 0 and the walk ends at the first gap: with 0, 1 and 3 present, 3 is
// not reached. A bad entry is merely skipped, so it does not cost the views after it.
void LoadStatisticViews(const TCustomIniFile& ini,
                        const std::function<bool(const TStatisticView& view)>& accept,
                        const std::function<void(std::unique_ptr<TStatisticView> view)>& add) {
    for (size_t i = 0; ini.SectionExists(StatisticViewSection(i)); ++i) {
        const std::string section = StatisticViewSection(i);
        TGUID identifier;
        try {
            identifier = ini.ReadGUID(section, "Identifier", TGUID{});
        } catch (const std::exception&) {
            continue;
        }
        const TStatisticViewClass* viewClass = FindStatisticViewClass(identifier);
        // An identifier with no registered class, or a class that cannot create views, is passed
        // over.
        if (!viewClass || !viewClass->Create) continue;
        std::unique_ptr<TStatisticView> created = viewClass->Create();
        // The view has not read its settings yet, so accept can judge it only by what a newly
        // created one knows.
        if (!created || !accept(*created)) continue;
        try {
            // If loading fails, the half-read view is destroyed with its pointer; add receives
            // only views that loaded without an exception.
            created->LoadStatisticView(ini, section);
        } catch (const std::exception&) {
            continue;
        }
        add(std::move(created));
    }
}

// Walks prefix0, prefix1 and so on up to the first missing section. An unreadable GUID skips its
// section, while one without the key is visited with the default TGUID{}.
void ForEachStoredObject(const TCustomIniFile& ini, const std::string& prefix,
                         const std::function<void(const std::string& section, const TGUID& guid)>& visit) {
    for (size_t i = 0; ini.SectionExists(prefix + std::to_string(i)); ++i) {
        const std::string section = prefix + std::to_string(i);
        TGUID guid;
        try {
            guid = ini.ReadGUID(section, "GUID", TGUID{});
        } catch (const std::exception&) {
            continue;
        }
        // Stands outside the try, so an exception from the callback ends the walk and reaches the
        // caller instead of passing for a bad entry.
        visit(section, guid);
    }
}

void RestoreStatisticViewFrames(const std::string& folder,
                                const std::function<std::unique_ptr<TStatisticViewFrame>()>& create) {
    // The general routine knows only TAttachableFrame, so the first lambda widens the pointer and
    // the second casts back. That cast is valid because the frames come from create, which returns
    // TStatisticViewFrame objects.
    RestoreFramesFromFolder(
        folder, [&create] { return std::unique_ptr<TAttachableFrame>(create()); },
        [](TAttachableFrame& frame, const std::string& path) {
            static_cast<TStatisticViewFrame&>(frame).LoadViewSettings(path);
        });
}

}  // namespace varno
