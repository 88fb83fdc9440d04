#include "views/StatisticViewFileUnit.h"

#include "acquisition/AutoreportUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

namespace {

constexpr const char* CAutoreportSection = "Autoreport0";

}  // namespace

void TStatisticViewFrame::SaveAttachableFrameIfPersistent() {
    if (Persistent()) SaveViewSettings();
}

void TStatisticViewFrame::AssertPermissionAndObjectIfPersistent(TUserPermission permission) const {
    if (!Persistent()) return;
    AssertPermission(permission);
    AssertObjectAccessible(GUID(), Caption());
}

bool TStatisticViewFrame::PermissionAndObjectIfPersistent(TUserPermission permission) const {
    return !Persistent() || (HasPermission(permission) && IsObjectAccessible(GUID()));
}

std::string TStatisticViewFrame::NonPersistentFrameConfigFile(const TUser* user) const {
    if (!user || !FRootObject) return {};
    const std::string folder = JoinPath(ClassConfigDirectory(), user->GUID().ToString());
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return folder + "/" + FRootObject->GetGUID().ToString() + ".ini";
}

void TStatisticViewFrame::Journal(const TResourceString& detail) const {
    if (Persistent() && GJournal)
        JournalAttachableFrameSettingsChanged(*GJournal, this, detail(), CurrentUser());
}

void TStatisticViewFrame::Changed(const TResourceString& detail) {
    SaveViewSettings();
    Journal(detail);
}

void TStatisticViewFrame::SaveViewSettings() const {
    const std::string fileName = Persistent() ? ConfigFile() : NonPersistentFrameConfigFile(CurrentUser());
    if (fileName.empty()) return;
    TMemIniFile ini(fileName);
    ini.Clear();
    SaveAttachableFrame(ini);
    WriteViewSettings(ini);
    Autoreport().SaveAutoreport(ini, CAutoreportSection);
    ini.UpdateFile();
}

void TStatisticViewFrame::LoadViewSettings(const std::string& fileName) {
    TMemIniFile ini(fileName);
    LoadAttachableFrame(ini);
    ReadViewSettings(ini);
    Autoreport().LoadAutoreport(ini, CAutoreportSection);
    ViewSettingsLoaded();
}

std::string StatisticViewSection(size_t index) {
    return "StatisticView" + std::to_string(index);
}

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
        if (!viewClass || !viewClass->Create) continue;
        std::unique_ptr<TStatisticView> created = viewClass->Create();
        if (!created || !accept(*created)) continue;
        try {
            created->LoadStatisticView(ini, section);
        } catch (const std::exception&) {
            continue;
        }
        add(std::move(created));
    }
}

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
        visit(section, guid);
    }
}

void RestoreStatisticViewFrames(const std::string& folder,
                                const std::function<std::unique_ptr<TStatisticViewFrame>()>& create) {
    RestoreFramesFromFolder(
        folder, [&create] { return std::unique_ptr<TAttachableFrame>(create()); },
        [](TAttachableFrame& frame, const std::string& path) {
            static_cast<TStatisticViewFrame&>(frame).LoadViewSettings(path);
        });
}

}  // namespace varno
