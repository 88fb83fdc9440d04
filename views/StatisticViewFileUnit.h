// What the grid, summary and chart views share about their settings file: where it lives, the
// order it is written and read in (the window's keys, the view's own, the automatic report), the
// calculated views and object lists stored in it, and the start-up restore of the persistent
// views; also the persistent view's rights check and settings journal.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "frames/AttachableFrameUnit.h"

namespace varno {

class IGUIDAble;
class TAutoreport;
class TStatisticView;
class TUser;

class TStatisticViewFrame : public TAttachableFrame {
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

protected:
    explicit TStatisticViewFrame(bool aPersistent) : TAttachableFrame(aPersistent) {}

    // Journals a settings change of a persistent view.
    void Journal(const TResourceString& detail) const;
    // Saves, then journals.
    void Changed(const TResourceString& detail);
    // The view's own part of the settings file, and what it does once the whole file is read.
    virtual void WriteViewSettings(TCustomIniFile& ini) const = 0;
    virtual void ReadViewSettings(const TCustomIniFile& ini) = 0;
    virtual void ViewSettingsLoaded() = 0;

    IGUIDAble* FRootObject = nullptr;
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
