// What the grid, summary and chart views share: the period, the data they show, the sliding
// auto-update window, the settings every one of them has and the way a setting changes (the
// right, the save, the journal, the redraw); about their settings file, where it lives, the order
// it is written and read in (the window's keys, the view's own, the automatic report), the shared
// keys, the calculated views and object lists stored in it, and the start-up restore of the
// persistent views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "views/ViewPeriodUnit.h"

namespace varno {

class IGUIDAble;
class TDevice;
class TParameter;
class TAutoreport;
class TStatisticView;
class TUser;

RESOURCESTRING(_RSJournalAutoupdateSlidingFrameChanged, "период скользящего окна");
RESOURCESTRING(_RSJournalCommentChangedChanged, "комментарий окна");
RESOURCESTRING(_RSJournalAutoUpdateModeChanged, "режим автообновления");

// What the views' shared settings differ in.
struct TStatisticViewTraits {
    // The defaults.
    bool Ascending = false;
    int64_t AutoupdateSlidingFrame = 0;
    const char* Comment = "";
    // The right to switch the auto-update mode of a persistent view.
    TUserPermission ViewPermission = TUserPermission::upViewGridStatistic;
    // Whether a change of a setting needs the view's edit right.
    bool EditChecked = true;
    // The journal details of the settings whose texts differ between the views (no sort order:
    // nullptr).
    const TResourceString* RelativeDateTimeDetail = nullptr;
    const TResourceString* DataTypesDetail = nullptr;
    const TResourceString* SortOrderDetail = nullptr;
};

class TStatisticViewFrame : public TAttachableFrame, public TViewPeriod {
public:
    IGUIDAble* RootObject() const { return FRootObject; }
    void SetRootObject(IGUIDAble* rootObject) { FRootObject = rootObject; }
    virtual TAutoreport& Autoreport() const = 0;

    // The settings file: the window's keys, the view's own keys and lists, the automatic report
    // last. Saving writes it whole, and nothing for a non-persistent view without a user or a
    // root; loading ends with the view showing what it read.
    void SaveViewSettings() const;
    void LoadViewSettings(const std::string& fileName);
    void SaveAttachableFrameIfPersistent() override;

    // For a persistent view the permission and the window's access for the current user.
    void AssertPermissionAndObjectIfPersistent(TUserPermission permission) const;
    bool PermissionAndObjectIfPersistent(TUserPermission permission) const;
    // <class folder>/<user GUID>/<root GUID>.ini; empty without a user or a root.
    std::string NonPersistentFrameConfigFile(const TUser* user) const;

    // --- Settings every view has (each change checks, saves, journals and shows it) --------------
    bool RelativeDateTime = false;
    bool RealTimeData = true;
    bool AutomaticStatisticData = true;
    bool ManualStatisticData = true;
    // The order of the grid's rows and the summary's chunks: one radio group (the chart has none).
    bool Ascending = false;
    bool Descending = true;
    std::string Comment;
    int64_t AutoupdateSlidingFrame = 0;

    bool AutoUpdateMode() const { return FAutoUpdateMode; }
    bool UpdateEnabled() const { return !FAutoUpdateMode; }
    // The update button glows to prompt a refresh.
    bool UpdateGlow() const { return FUpdateGlow; }
    void StopUpdateGlow() { FUpdateGlow = false; }
    // Needs the view right of a persistent view rather than the edit right.
    void SetAutoUpdateMode(bool on);
    void SetRelativeDateTime(bool on);
    void SetDataTypes(bool realTime, bool automatic, bool manual);
    void SetAscending(bool ascending);
    void SetAutoupdateSlidingFrame(int64_t ms);
    void SetComment(const std::string& comment);
    // "Период скользящего окна: HH:MM:SS"
    std::string AutoupdateSlidingFrameText() const;

protected:
    TStatisticViewFrame(bool aPersistent, const TStatisticViewTraits& traits);

    enum class TViewSetting { AutoUpdateMode, RelativeDateTime, DataTypes, SortOrder, AutoupdateSlidingFrame, Comment };
    // What the view does once a shared setting changed (saved and journalled by then).
    virtual void SettingChanged(TViewSetting setting) = 0;
    // The keys of the shared settings in the view's section, in the order given, so that each
    // view writes its file in its own order.
    void WriteSettings(TCustomIniFile& ini, const std::string& section,
                       std::initializer_list<TViewSetting> settings) const;
    // A stored order with both or neither set falls back to the default; a sliding window that is
    // not positive is ignored.
    void ReadSettings(const TCustomIniFile& ini, const std::string& section,
                      std::initializer_list<TViewSetting> settings);

    // Journals a settings change of a persistent view.
    void Journal(const TResourceString& detail) const;
    // Saves, then journals.
    void Changed(const TResourceString& detail);
    // Calls Each for every parameter an attached object stands for: a device's channel by channel,
    // a channel's, or the parameter itself. False when the object is none of these.
    static bool ForEachParameter(IGUIDAble* obj, const std::function<void(TParameter*)>& each);
    // The device of Parameter when the view appends its value from the poll that just ended:
    // auto-update on, the parameter active and its device polled and not polling; else nullptr.
    TDevice* PolledDevice(TParameter* parameter) const;
    // A settings change: the view's edit right for a persistent view where the view checks it,
    // then Set, then saves and journals.
    template <class TSet>
    void EditSetting(const TResourceString& detail, TSet&& set) {
        if (FTraits.EditChecked) AssertPermissionAndObjectIfPersistent(GetEditPermission());
        set();
        Changed(detail);
    }
    // The view's own part of the settings file, and what it does once the whole file is read.
    virtual void WriteViewSettings(TCustomIniFile& ini) const = 0;
    virtual void ReadViewSettings(const TCustomIniFile& ini) = 0;
    virtual void ViewSettingsLoaded() = 0;

    IGUIDAble* FRootObject = nullptr;
    bool FAutoUpdateMode = false;
    bool FUpdateGlow = false;

private:
    const TStatisticViewTraits& FTraits;
};

// "StatisticView<n>": the section of a view's calculated view n.
std::string StatisticViewSection(size_t index);
template <class TView>
void SaveStatisticViews(TCustomIniFile& ini, const std::vector<std::unique_ptr<TView>>& views) {
    for (size_t i = 0; i < views.size(); ++i) views[i]->SaveStatisticView(ini, StatisticViewSection(i));
}

// The "StatisticView<n>" sections, n from 0 to the first one missing: a view whose class Accept
// takes is loaded and handed to Add. A section whose class is unknown or not taken, or whose view
// raises while loading, is skipped.
void LoadStatisticViews(const TCustomIniFile& ini,
                        const std::function<bool(const TStatisticView& view)>& accept,
                        const std::function<void(std::unique_ptr<TStatisticView> view)>& add);
// The same into Views, for the views of class TView that Accept (when given) takes.
template <class TView>
void LoadStatisticViews(const TCustomIniFile& ini, std::vector<std::unique_ptr<TView>>& views,
                        std::type_identity_t<bool (*)(const TView& view)> accept = nullptr) {
    LoadStatisticViews(
        ini,
        [accept](const TStatisticView& view) {
            auto* typed = dynamic_cast<const TView*>(&view);
            return typed && (!accept || accept(*typed));
        },
        [&views](std::unique_ptr<TStatisticView> view) {
            views.emplace_back(dynamic_cast<TView*>(view.release()));
        });
}

// Calls Visit for each "<Prefix><n>" section, n from 0 to the first one missing, with the GUID of
// its "GUID" key (the empty GUID when the key is missing or malformed).
void ForEachStoredObject(const TCustomIniFile& ini, const std::string& prefix,
                         const std::function<void(const std::string& section, const TGUID& guid)>& visit);

// Re-creates every persistent view of Folder from its files, owned by the application object. A
// file that cannot be loaded is journalled and skipped; the others load.
void RestoreStatisticViewFrames(const std::string& folder,
                                const std::function<std::unique_ptr<TStatisticViewFrame>()>& create);
template <class TFrame>
void RestoreStatisticViewFrames() {
    RestoreStatisticViewFrames(TFrame::ConfigDirectory(), [] { return std::make_unique<TFrame>(true); });
}

}  // namespace varno
