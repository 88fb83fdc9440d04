// The SMS kind of notification: a compact text to the numbers of the rule's SMS recipient lists,
// in the informative form (UCS2 PDUs, the objects' own texts) or the economical one (GSM 7-bit
// text mode, fixed English words), as the GSM client's message format says.
#pragma once

#include <string>
#include <vector>

#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationUnit.h"

namespace varno {

inline const TGUID CSMSNotificationIdentifier = StringToGUID("{6FF53768-E4F2-421A-BAAE-5EA0C5C2153D}");
// A modem sends one message at a time.
inline const TDeliveryQueue CSMSDeliveryQueue{"SMS", 1};

RESOURCESTRING(_RSSMSFormattingError, "Ошибка формирования СМС!");
RESOURCESTRING(_RSUCS2NoErrors, "нет ошибок");
RESOURCESTRING(_RSUCS2NoWarnings, "нет предупреждений");
RESOURCESTRING(_RSUCS2NoThresholds, "не нарушен");
RESOURCESTRING(_RSUCS2Error, "ошибка");
RESOURCESTRING(_RSUCS2Warning, "предупреждение");
RESOURCESTRING(_RSUCS2Devices, "приборы");
RESOURCESTRING(_RSUCS2Channels, "каналы");
RESOURCESTRING(_RSUCS2Parameters, "параметры");
RESOURCESTRING(_RSUCS2Errors, "ошибки");
RESOURCESTRING(_RSUCS2Warnings, "предупреждения");
RESOURCESTRING(_RSUCS2Thresholds, "пороги");
// The economical form has one language: the modem's alphabet has no Cyrillic.
inline constexpr const char* _RSGSM7Error = "error";
inline constexpr const char* _RSGSM7Warning = "warning";
inline constexpr const char* _RSGSM7NoErrors = "no errors";
inline constexpr const char* _RSGSM7NoWarnings = "no warnings";
inline constexpr const char* _RSGSM7Devices = "devices";
inline constexpr const char* _RSGSM7Channels = "channels";
inline constexpr const char* _RSGSM7Parameters = "parameters";
inline constexpr const char* _RSGSM7Errors = "errors";
inline constexpr const char* _RSGSM7Warnings = "warnings";
inline constexpr const char* _RSGSM7Thresholds = "thresholds";

void RegisterSMSNotificationStrings();

class TSMSNotification : public TNotificationKind<TRecipientsListsNotification, CSMSNotificationIdentifier> {
public:
    using TNotificationKind::TNotificationKind;

    // Builds the text now; a disturbance or reassurance is sent by a delivery thread, a test at
    // once, raising to its caller.
    void Notify(TNotificationType type) override;
    bool HasRecipients() const override;

    // The numbers of the rule's lists in order, duplicates kept; journals the list warnings.
    std::vector<std::string> CollectNumbers() const;

    std::vector<std::string> UCS2DisturbanceText() const;
    std::vector<std::string> GSM7DisturbanceText() const;
    std::vector<std::string> UCS2ReassuranceText() const;
    std::vector<std::string> GSM7ReassuranceText() const;
    std::vector<std::string> UCS2TestText() const;
    std::vector<std::string> GSM7TestText() const;
};

}  // namespace varno
