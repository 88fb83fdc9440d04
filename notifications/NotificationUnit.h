// Notification rules of a device: the TNotification base (the watched events, condition,
// tolerance, cool-down, its description and INI section), the registry of kinds by identifier
// GUID, and the six kinds, which the journal tells apart by class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

class TDevice;

RESOURCESTRING(_RSErrors, "<Ошибки: %d>");
RESOURCESTRING(_RSWarnings, "<Предупреждения: %d>");
RESOURCESTRING(_RSThresholds, "<Пороги: %d>");
RESOURCESTRING(_RSStrictCondition, "{Правило \"И\"}");
RESOURCESTRING(_RSTolerance, "{Порог срабатывания: %d}");
RESOURCESTRING(_RSCooldown, "[Не чаще %s]");
RESOURCESTRING(_RSNormalizationNotification, "(Оповестить о нормализации)");
RESOURCESTRING(_RSNoEventsFound, "<События отсутствуют!>");

void RegisterNotificationStrings();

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

    // Owner: the device, or nullptr for a device-group template.
    explicit TNotification(TDevice* owner);
    virtual ~TNotification() = default;
    TNotification(const TNotification&) = delete;
    TNotification& operator=(const TNotification&) = delete;

    virtual void Notify(TNotificationType type) = 0;
    // Evaluates the rule once after a poll. The evaluation comes with the notification services;
    // until then a rule never fires.
    virtual void Proceed() {}
    virtual bool HasRecipients() const { return true; }
    // The rule in one line: event counts, condition, tolerance, cool-down, normalization, comment.
    virtual std::string Description() const;
    // Erases the section and writes the rule with its kind's identifier.
    virtual void SaveNotification(TCustomIniFile& ini, const std::string& section) const;
    // Reads the rule into a fresh object; missing keys keep the current values.
    virtual void LoadNotification(const TCustomIniFile& ini, const std::string& section);
    // The identifier GUID of the kind.
    virtual TGUID Identifier() const = 0;

    bool ContainsEvent(const TGUID& object, TEventType event) const;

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
    // Local date-time (days) of the last announced disturbance; 0 for never.
    double FLastEvent = 0;

private:
    TGUID FGUID;
    TDevice* FOwner;
};

// A notification kind: its identifier, its class name and how to create one.
struct TNotificationClass {
    TGUID Identifier;
    std::string ClassName;
    std::function<std::unique_ptr<TNotification>(TDevice* owner)> Create;
};

// Appends a kind; each kind's module registers itself at start-up.
void RegisterNotificationClass(const TNotificationClass& notificationClass);
// The first registered kind with this identifier; nullptr when there is none.
const TNotificationClass* FindNotificationClass(const TGUID& identifier);

// The kinds. Their delivery and their own settings come with the notification services; until
// then Notify does nothing and no kind is registered.
class TSoundNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{EE696296-5905-4C52-A29D-27C75A054DA0}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType) override {}
};

class TEmailNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{3EA04BDC-E12A-4991-A83E-9F4B2DE04082}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType) override {}
};

class TSMSNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{6FF53768-E4F2-421A-BAAE-5EA0C5C2153D}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType) override {}
};

class TTelegramNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{D0D3AEFD-BE92-428B-9613-ED07A246D25E}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType) override {}
};

class TViberNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{A570222F-F12F-45AD-AC43-58A1B6B2946B}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType) override {}
};

class TCommandLineNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{9034B6DC-DEAB-4634-8BFE-2F8919841070}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType) override {}
};

}  // namespace varno
