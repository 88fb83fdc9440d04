/*
 * Keeps the process-wide list of live frames and a version counter, and reads and writes the
 * identity, caption and size that frames have in common. The constructor adds a frame to the list
 * and the destructor takes it out; both advance the counter, as do SetGUID, SetCaption and
 * LoadAttachableFrame, and other threads read it through FramesVersion to learn that a copy is
 * stale. The list itself has no lock, so it belongs to one thread. The remaining routines turn
 * time spans and model objects into display text.
 */
#include "frames/AttachableFrameUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

void RegisterAttachableFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNoDataForPeriod, "no data for the selected period %s - %s"},
            {&_RSEnterAutoupdateSlidingFrame, "Enter sliding frame period"},
            {&_RSAutoupdateSlidingFrame, "Sliding frame period: %s"},
            {&_RSTimeSpanUnitSeconds, "Seconds"},
            {&_RSTimeSpanUnitMinutes, "Minutes"},
            {&_RSTimeSpanUnitHours, "Hours"},
            {&_RSTimeSpanUnitDays, "Days"},
            {&_RSTimeSpanUnitWeeks, "Weeks"},
        });
    });
}

namespace {
// The release increment pairs with the acquire load in FramesVersion. Only a difference from the
// last value read means anything, not the number itself.
std::atomic<uint64_t> GFramesVersion{0};

void FramesChanged() { GFramesVersion.fetch_add(1, std::memory_order_release); }

// A function-local static exists before the first frame registers, whatever the order of static
// initialisation.
std::vector<TAttachableFrame*>& FrameList() {
    static std::vector<TAttachableFrame*> frames;
    return frames;
}

}  // namespace

TAttachableFrame::TAttachableFrame(bool aPersistent) : FGUID(TGUID::Create()), FPersistent(aPersistent) {
    FrameList().push_back(this);
    FramesChanged();
}

TAttachableFrame::~TAttachableFrame() {
    auto& frames = FrameList();
    frames.erase(std::remove(frames.begin(), frames.end(), this), frames.end());
    FramesChanged();
}

void TAttachableFrame::SetGUID(const TGUID& guid) {
    FGUID = guid;
    FramesChanged();
}

// The version moves before OnRename, so an override already finds the new caption and the new
// version.
void TAttachableFrame::SetCaption(const std::string& caption) {
    FCaption = caption;
    FramesChanged();
    OnRename();
}

uint64_t TAttachableFrame::FramesVersion() {
    return GFramesVersion.load(std::memory_order_acquire);
}

std::string TAttachableFrame::ConfigDirectory() {
    return TPaths::ConfigFolder();
}

std::string TAttachableFrame::SubConfigDirectory(const std::string& subFolder) {
    std::string folder = JoinPath(ConfigDirectory(), subFolder);
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return folder;
}

// The path follows the GUID: a frame given another GUID uses another file.
std::string TAttachableFrame::ConfigFile() const {
    return ClassConfigDirectory() + "/" + GUIDString() + ".ini";
}

void TAttachableFrame::SaveAttachableFrame(TCustomIniFile& ini) const {
    ini.WriteGUID("AttachableFrame", "GUID", FGUID);
    ini.WriteString("AttachableFrame", "Caption", FCaption);
    ini.WriteFloat("AttachableFrame", "Width", FWidth);
    ini.WriteFloat("AttachableFrame", "Height", FHeight);
}

void TAttachableFrame::LoadAttachableFrame(const TCustomIniFile& ini) {
    std::string guid = ini.ReadString("AttachableFrame", "GUID", "");
    // A file without a GUID gives the frame a fresh one. Malformed text throws here, before any
    // field has changed.
    FGUID = guid.empty() ? TGUID::Create() : StringToGUID(guid);
    FramesChanged();
    SetCaption(ini.ReadString("AttachableFrame", "Caption", FCaption));
    OnRename();
    FWidth = static_cast<float>(ini.ReadFloat("AttachableFrame", "Width", FWidth));
    FHeight = static_cast<float>(ini.ReadFloat("AttachableFrame", "Height", FHeight));
}

int TAttachableFrame::PersistentFrameCount() {
    return static_cast<int>(std::count_if(FrameList().begin(), FrameList().end(),
                                          [](const TAttachableFrame* f) { return f->Persistent(); }));
}

const std::vector<TAttachableFrame*>& TAttachableFrame::Frames() {
    return FrameList();
}

std::string& TAttachableFrame::InitialSaveDialogDirectory() {
    static std::string folder = HomeFolder();
    return folder;
}

std::string SpanText(int64_t ms) {
    // llround takes halves away from zero: 3661500 ms gives 3662 s and "01:01:02", and -500 ms
    // gives "-00:00:01", while -400 ms rounds to 0 and gets no sign.
    int64_t seconds = std::llround(double(ms) / 1000.0);
    const char* sign = seconds < 0 ? "-" : "";
    seconds = std::llabs(seconds);
    return Format("%s%.02d:%.02d:%.02d", sign, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

void SplitTimeSpan(int64_t span, int& unit, int64_t& value) {
    // Whole seconds rounded half to even, as the platform's Round does.
    const int64_t seconds = static_cast<int64_t>(std::nearbyint(double(span) / 1000.0));
    unit = 0;
    // Largest unit first: 5400 s is no whole number of weeks, days or hours, so it becomes 90
    // minutes. One second divides everything, so the loop always finds a unit.
    for (int u = 4; u >= 0; --u) {
        if (seconds % CTimeSpanUnitSeconds[u] == 0) {
            unit = u;
            break;
        }
    }
    value = seconds / CTimeSpanUnitSeconds[unit];
}

// A null object fails every cast and so gives the empty caption too.
std::string NonPersistentViewCaption(const std::string& base, IGUIDAble* object) {
    if (auto* device = dynamic_cast<TDevice*>(object)) return Format("%s: %s", base, device->Name);
    if (auto* channel = dynamic_cast<TChannel*>(object))
        return Format("%s: %s%s", base, channel->GetShortPath(), channel->Name);
    if (auto* parameter = dynamic_cast<TParameter*>(object))
        return Format("%s: %s%s", base, parameter->GetShortPath(), parameter->GetShortName());
    return {};
}

}  // namespace varno
