// Notification rules of a device: the TNotification base (the watched events, condition,
// tolerance, cool-down, its description and INI section, its copying between devices and its
// evaluation after each poll) and the registry of kinds by identifier GUID. A device owns and
// evaluates its rules through this base; the kinds that deliver register themselves at start-up
// from notifications/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

class TDevice;
class IGUIDAble;
struct TJournalNotificationData;

RESOURCESTRING(_RSNotificationDeviceError, "Прибор \"%s\": ошибка");
RESOURCESTRING(_RSNotificationDeviceWarning, "Прибор \"%s\": предупреждение");
RESOURCESTRING(_RSNotificationChannelError, "Канал \"%s\": ошибка");
RESOURCESTRING(_RSNotificationChannelWarning, "Канал \"%s\": предупреждение");
RESOURCESTRING(_RSNotificationParameterError, "Параметр \"%s\": ошибка");
RESOURCESTRING(_RSNotificationParameterWarning, "Параметр \"%s\": предупреждение");
RESOURCESTRING(_RSNotificationParameterThreshold, "Параметр \"%s\": нарушение порога \"%s\"");
RESOURCESTRING(_RSDeviceGroup, "Группа приборов");
RESOURCESTRING(_RSNotificationDevicesError, "Приборы: ошибка");
RESOURCESTRING(_RSNotificationDevicesWarning, "Приборы: предупреждение");
RESOURCESTRING(_RSNotificationChannelsError, "Каналы: ошибка");
RESOURCESTRING(_RSNotificationChannelsWarning, "Каналы: предупреждение");
RESOURCESTRING(_RSNotificationParametersErrOr, "Параметры: ошибка");
RESOURCESTRING(_RSNotificationParametersWarning, "Параметры: предупреждение");
RESOURCESTRING(_RSNotificationLowThresholds, "Нарушение порогов низкой значимости");
RESOURCESTRING(_RSNotificationMediumThresholds, "Нарушение порогов средней значимости");
RESOURCESTRING(_RSNotificationHighThresholds, "Нарушение порогов высокой значимости");
RESOURCESTRING(_RSErrors, "<Ошибки: %d>");
RESOURCESTRING(_RSWarnings, "<Предупреждения: %d>");
RESOURCESTRING(_RSThresholds, "<Пороги: %d>");
RESOURCESTRING(_RSStrictCondition, "{Правило \"И\"}");
RESOURCESTRING(_RSTolerance, "{Порог срабатывания: %d}");
RESOURCESTRING(_RSCooldown, "[Не чаще %s]");
RESOURCESTRING(_RSNormalizationNotification, "(Оповестить о нормализации)");
RESOURCESTRING(_RSNoEventsFound, "<События отсутствуют!>");

// Pseudo-sources of a device-group template; each expands, for every device the template is
// applied to, into the objects named.
inline const TGUID CDevicesErrorsGUID = StringToGUID("{00000000-0000-0000-0001-000000000000}");
inline const TGUID CDevicesWarningsGUID = StringToGUID("{00000000-0000-0000-0002-000000000000}");
inline const TGUID CChannelsErrorsGUID = StringToGUID("{00000000-0000-0000-0003-000000000000}");
inline const TGUID CChannelsWarningsGUID = StringToGUID("{00000000-0000-0000-0004-000000000000}");
inline const TGUID CParametersErrorsGUID = StringToGUID("{00000000-0000-0000-0005-000000000000}");
inline const TGUID CParametersWarningsGUID = StringToGUID("{00000000-0000-0000-0006-000000000000}");
inline const TGUID CLowThresholdsGUID = StringToGUID("{00000000-0000-0000-0007-000000000000}");
inline const TGUID CMediumThresholdsGUID = StringToGUID("{00000000-0000-0000-0008-000000000000}");
inline const TGUID CHighThresholdsGUID = StringToGUID("{00000000-0000-0000-0009-000000000000}");

class TNotification {
public:
    enum class TEventType : uint8_t { Error = 0, Warning = 1, Threshold = 2 };
    enum class TNotificationType { Disturbance = 0, Reassurance = 1, Test = 2 };
    struct TSource {
        TGUID Object;
        // The stored ordinal; values other than the three event types are kept and never hold.
        uint8_t Event = 0;
        bool operator==(const TSource&) const = default;
    };
    // A source found in the owner device: a TDevice, TChannel, TParameter or TThreshold.
    struct TResolvedSource {
        IGUIDAble* Object = nullptr;
        uint8_t Event = 0;
    };
    using TResolvedSources = std::vector<TResolvedSource>;

    // Owner: the device, or nullptr for a device-group template.
    explicit TNotification(TDevice* owner);
    virtual ~TNotification() = default;
    TNotification(const TNotification&) = delete;
    TNotification& operator=(const TNotification&) = delete;

    virtual void Notify(TNotificationType type) = 0;
    // Evaluates the rule once after a poll, in the polling thread with the device locked: the
    // condition, tolerance and cool-down decide whether Notify announces a disturbance or the
    // return to normal. Exceptions of Notify reach the caller.
    virtual void Proceed();
    virtual bool HasRecipients() const { return true; }
    // The rule in one line: event counts, condition, tolerance, cool-down, normalization, comment.
    virtual std::string Description() const;
    // Erases the section and writes the rule with its kind's identifier.
    virtual void SaveNotification(TCustomIniFile& ini, const std::string& section) const;
    // Reads the rule into a fresh object; missing keys keep the current values.
    virtual void LoadNotification(const TCustomIniFile& ini, const std::string& section);
    // Copies Source's settings. The sources of a device's rule are mapped to the objects at the
    // same positions in this rule's owner (a copy of that device, or the device itself); the
    // pseudo-sources of a template expand into the owner's objects. Kinds add their own
    // settings when Source is of their kind. A position the owner lacks raises ERangeError.
    virtual void Assign(const TNotification& source);
    // The identifier GUID of the kind.
    virtual TGUID Identifier() const = 0;

    bool ContainsEvent(const TGUID& object, TEventType event) const;

    // The owner's objects of the sources, in source order; sources that name nothing (deleted
    // objects, pseudo-sources) are left out. Empty without an owner.
    TResolvedSources ResolveSources() const;
    // The resolved sources whose state holds now.
    TResolvedSources ActiveEvents() const;
    // Sources with only the most extreme violated numeric threshold left per parameter and
    // direction (the first one on a tie); everything else stays as it is.
    static TResolvedSources StrongestThresholds(const TResolvedSources& sources);
    // Whether the state of a resolved source holds; empty for a combination without state.
    static std::optional<bool> SourceState(const TResolvedSource& source);

    // What a delivery on its own thread journals of the rule and its device, copied now.
    TJournalNotificationData JournalData() const;

    const TGUID& GUID() const { return FGUID; }
    TDevice* Owner() const { return FOwner; }

    bool Active = true;
    std::vector<TSource> Sources;
    bool StrictCondition = false;
    int32_t ToleranceValue = 0;
    // Days, as the platform's date-time values count them.
    double Cooldown = 5.0 / 1440.0;
    bool NormalizationNotification = false;
    std::string Comment;

    // Run-time state of the evaluation; neither stored nor copied.
    bool FNotifyWhenNormalized = false;
    int32_t FToleranceCounter = 0;
    // Unix ms UTC of the last announced disturbance, from the installed clock; 0 for never.
    // UTC, so that a clock set back at the end of summer time cannot hold alarms back.
    int64_t FLastEvent = 0;

private:
    TGUID FGUID;
    TDevice* FOwner;
};

// A notification kind: its identifier, its class name and how to create one. The kinds are
// defined and registered above this layer (notifications/NotificationKindsUnit.cpp); nothing here
// names one.
struct TNotificationClass {
    TGUID Identifier;
    std::string ClassName;
    std::function<std::unique_ptr<TNotification>(TDevice* owner)> Create;
    // The text of the journal entry that a rule of the kind was executed; nullptr: the general one.
    const TResourceString* QueuedText = nullptr;
};

// Appends a kind; each kind's module registers itself at start-up.
void RegisterNotificationClass(const TNotificationClass& notificationClass);
// The first registered kind with this identifier; nullptr when there is none.
const TNotificationClass* FindNotificationClass(const TGUID& identifier);

template <typename T>
void RegisterNotificationKind(const char* className, const TResourceString* queuedText = nullptr) {
    RegisterNotificationClass({T::ClassIdentifier(), className,
                               [](TDevice* owner) { return std::make_unique<T>(owner); }, queuedText});
}

}  // namespace varno
