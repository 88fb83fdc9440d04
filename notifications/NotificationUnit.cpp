#include "notifications/NotificationUnit.h"

#include <cmath>
#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

void RegisterNotificationStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSErrors, "<Errors: %d>"},
            {&_RSWarnings, "<Warnings: %d>"},
            {&_RSThresholds, "<Thresholds: %d"},
            {&_RSStrictCondition, "{\"AND\" condition}"},
            {&_RSTolerance, "{Tolerance: %d}"},
            {&_RSCooldown, "[Not more often %s"},
            {&_RSNormalizationNotification, "(Notify about normalization)"},
            {&_RSNoEventsFound, "<No events!>"},
        });
    });
}

TNotification::TNotification(TDevice* owner) : FGUID(TGUID::Create()), FOwner(owner) {}

bool TNotification::ContainsEvent(const TGUID& object, TEventType event) const {
    for (const auto& source : Sources)
        if (source.Object == object && source.Event == uint8_t(event)) return true;
    return false;
}

namespace {

// "HH:mm:ss" of the time of day of a date-time value in days, rounded to milliseconds first.
std::string TimeOfDayText(double days) {
    constexpr int64_t CDayMs = 86400000;
    int64_t ms = int64_t(std::llround(days * double(CDayMs))) % CDayMs;
    if (ms < 0) ms += CDayMs;
    const int64_t seconds = ms / 1000;
    return Format("%.2d:%.2d:%.2d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

}  // namespace

std::string TNotification::Description() const {
    std::vector<std::string> items;
    if (Sources.empty()) items.push_back(_RSNoEventsFound());
    int counts[3] = {0, 0, 0};
    for (const auto& source : Sources)
        if (source.Event < 3) ++counts[source.Event];
    if (counts[0] > 0) items.push_back(Format(_RSErrors(), counts[0]));
    if (counts[1] > 0) items.push_back(Format(_RSWarnings(), counts[1]));
    if (counts[2] > 0) items.push_back(Format(_RSThresholds(), counts[2]));
    if (StrictCondition) items.push_back(_RSStrictCondition());
    if (ToleranceValue >= 2) items.push_back(Format(_RSTolerance(), ToleranceValue));
    if (Cooldown != 0) items.push_back(Format(_RSCooldown(), TimeOfDayText(Cooldown)));
    if (NormalizationNotification) items.push_back(_RSNormalizationNotification());
    if (!Comment.empty()) items.push_back(Format("(%s)", Comment));
    return JoinStrings(items, " ");
}

void TNotification::SaveNotification(TCustomIniFile& ini, const std::string& section) const {
    ini.EraseSection(section);
    ini.WriteGUID(section, "Identifier", Identifier());
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteBool(section, "Active", Active);
    for (size_t i = 0; i < Sources.size(); ++i) {
        ini.WriteGUID(section, Format("SourceObject%d", int(i)), Sources[i].Object);
        ini.WriteInteger(section, Format("SourceEvent%d", int(i)), Sources[i].Event);
    }
    ini.WriteBool(section, "StrictCondition", StrictCondition);
    ini.WriteInteger(section, "ToleranceValue", ToleranceValue);
    ini.WriteFloat(section, "Cooldown", Cooldown);
    ini.WriteBool(section, "NormalizationNotification", NormalizationNotification);
    ini.WriteString(section, "Comment", Comment);
}

void TNotification::LoadNotification(const TCustomIniFile& ini, const std::string& section) {
    FGUID = ini.ReadGUID(section, "GUID", FGUID);
    Active = ini.ReadBool(section, "Active", Active);
    for (int i = 0;; ++i) {
        const std::string object = Format("SourceObject%d", i), event = Format("SourceEvent%d", i);
        if (!ini.ValueExists(section, object) || !ini.ValueExists(section, event)) break;
        Sources.push_back({ini.ReadGUID(section, object, TGUID::Empty()),
                           uint8_t(ini.ReadInteger(section, event, -1) & 0xFF)});
    }
    // Older files keep one list per event kind.
    const std::pair<const char*, TEventType> legacy[] = {{"Errors%d", TEventType::Error},
                                                         {"Warnings%d", TEventType::Warning},
                                                         {"Thresholds%d", TEventType::Threshold}};
    for (const auto& [key, event] : legacy)
        for (int i = 0; ini.ValueExists(section, Format(key, i)); ++i)
            Sources.push_back({ini.ReadGUID(section, Format(key, i), TGUID::Empty()), uint8_t(event)});
    StrictCondition = ini.ReadBool(section, "StrictCondition", StrictCondition);
    ToleranceValue = ini.ReadInteger(section, "ToleranceValue", ToleranceValue);
    // Either decimal separator is accepted.
    const std::string cooldown = Trim(ini.ReadString(section, "Cooldown", ""));
    double value = 0;
    if (TryStrToFloat(cooldown, value, '.') || TryStrToFloat(cooldown, value, ',')) Cooldown = value;
    NormalizationNotification = ini.ReadBool(section, "NormalizationNotification", NormalizationNotification);
    Comment = ini.ReadString(section, "Comment", Comment);
}

// --- Registry ----------------------------------------------------------------------------------

namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::unique_ptr<TNotificationClass>>& Registry() {
    static std::vector<std::unique_ptr<TNotificationClass>> registry;
    return registry;
}

}  // namespace

void RegisterNotificationClass(const TNotificationClass& notificationClass) {
    std::lock_guard lock(RegistryLock());
    Registry().push_back(std::make_unique<TNotificationClass>(notificationClass));
}

const TNotificationClass* FindNotificationClass(const TGUID& identifier) {
    std::lock_guard lock(RegistryLock());
    for (const auto& kind : Registry())
        if (kind->Identifier == identifier) return kind.get();
    return nullptr;
}

}  // namespace varno
