// Base of every window content that can sit in a tab or a detached window: identity, caption,
// persistence, configuration folder and the common "AttachableFrame" INI section. Non-visual;
// the desktop's widgets wrap it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/UsersUnit.h"

namespace varno {

RESOURCESTRING(_RSNoDataForPeriod, "нет данных за выбранный период %s - %s");
RESOURCESTRING(_RSEnterAutoupdateSlidingFrame, "Введите период скользящего окна");
RESOURCESTRING(_RSAutoupdateSlidingFrame, "Период скользящего окна: %s");

RESOURCESTRING(_RSTimeSpanUnitSeconds, "Секунды");
RESOURCESTRING(_RSTimeSpanUnitMinutes, "Минуты");
RESOURCESTRING(_RSTimeSpanUnitHours, "Часы");
RESOURCESTRING(_RSTimeSpanUnitDays, "Сутки");
RESOURCESTRING(_RSTimeSpanUnitWeeks, "Недели");

void RegisterAttachableFrameStrings();

// The units a span is entered in: seconds, minutes, hours, days, weeks.
inline constexpr int64_t CTimeSpanUnitSeconds[5] = {1, 60, 3600, 86400, 604800};
inline constexpr const TResourceString* CTimeSpanUnitNames[5] = {
    &_RSTimeSpanUnitSeconds, &_RSTimeSpanUnitMinutes, &_RSTimeSpanUnitHours, &_RSTimeSpanUnitDays,
    &_RSTimeSpanUnitWeeks};
class IGUIDAble;
// The caption of a view opened on one object: "<base>: <device name>", "<base>: <short path>
// <name>" of a channel, "<base>: <short path><short name>" of a parameter; empty for anything else.
std::string NonPersistentViewCaption(const std::string& base, IGUIDAble* object);

// The unit index (into CTimeSpanUnitSeconds) and value a span is shown with: the largest unit
// that divides its whole seconds (rounded) exactly; weeks for 0.
void SplitTimeSpan(int64_t span, int& unit, int64_t& value);

// A span as the views show it: "%.02d:%.02d:%.02d" of whole seconds (rounded), hours not wrapped
// at 24; a negative span gets a leading "-".
std::string SpanText(int64_t ms);

class TAttachableFrame {
public:
    using TDisableControlsProcedure = std::function<void()>;
    using TEnableControlsProcedure = std::function<void()>;
    using TAttachableFrameEvent = std::function<void(TAttachableFrame* aAttachableFrame)>;

    static constexpr float DesignWidth = 320;
    static constexpr float DesignHeight = 240;

    explicit TAttachableFrame(bool aPersistent);
    virtual ~TAttachableFrame();
    TAttachableFrame(const TAttachableFrame&) = delete;
    TAttachableFrame& operator=(const TAttachableFrame&) = delete;

    const TGUID& GUID() const { return FGUID; }
    void SetGUID(const TGUID& guid);
    std::string GUIDString() const { return FGUID.ToString(); }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    bool Persistent() const { return FPersistent; }
    float Width() const { return FWidth; }
    float Height() const { return FHeight; }
    void SetSize(float width, float height) { FWidth = width; FHeight = height; }
    float OriginalWidth() const { return FOriginalWidth; }
    float OriginalHeight() const { return FOriginalHeight; }

    TDisableControlsProcedure DisableControlsProcedure;
    TEnableControlsProcedure EnableControlsProcedure;
    TAttachableFrameEvent NonPersistentFrameBecameMeaninglessEvent;

    // Raises, with the reason as message, when the window may not be deleted now.
    virtual void AssertDeleteIsPossible() {}
    virtual int GetFrameIconImageIndex() const = 0;
    virtual TUserPermission GetAddDeletePermission() const = 0;
    virtual TUserPermission GetEditPermission() const = 0;
    virtual void OnIdle(bool& done) { done = true; }
    virtual void OnRename() {}
    virtual void SaveAttachableFrameIfPersistent() = 0;

    // The views' common folder: <config base>/varnoscopia, created when missing.
    static std::string ConfigDirectory();
    // The folder of this frame's class (each class overrides with its own sub-folder).
    virtual std::string ClassConfigDirectory() const { return ConfigDirectory(); }
    // <class folder>/<braced GUID>.ini
    std::string ConfigFile() const;

    void SaveAttachableFrame(TCustomIniFile& ini) const;
    // Raises EConvertError on a "GUID" value that is no GUID.
    void LoadAttachableFrame(const TCustomIniFile& ini);

    // Persistent frames alive at the moment (the windows a user may be granted).
    static int PersistentFrameCount();
    static const std::vector<TAttachableFrame*>& Frames();
    // Takes a new value whenever a frame is made or freed or its GUID or caption changes (main
    // thread); read on any thread, so that a copy of what the frames showed can tell it still holds.
    static uint64_t FramesVersion();

    // Starting folder of the views' save dialogs.
    static std::string& InitialSaveDialogDirectory();

protected:
    // Creates <base>/<subFolder>; raises EFileError when it cannot.
    static std::string SubConfigDirectory(const std::string& subFolder);

private:
    TGUID FGUID;
    std::string FCaption;
    bool FPersistent;
    float FWidth = DesignWidth;
    float FHeight = DesignHeight;
    float FOriginalWidth = DesignWidth;
    float FOriginalHeight = DesignHeight;
};

}  // namespace varno
