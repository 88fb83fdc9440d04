// The text of a notification message as the e-mail, Telegram and Viber kinds send it: a header
// (device, poll time, "---") and one line per event of a disturbance, a return to normal or a
// test. Composed in the polling thread from the state of that poll.
#pragma once

#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "notifications/NotificationUnit.h"

namespace varno {

RESOURCESTRING(_RSErrorBody, "Ошибка!");
RESOURCESTRING(_RSWarningBody, "Предупреждение!");
RESOURCESTRING(_RSThresholdBody, "Нарушение порогового значения!");
RESOURCESTRING(_RSNoErrorsBody, "не имеет ошибок.");
RESOURCESTRING(_RSNoWarningsBody, "не имеет предупреждений.");
RESOURCESTRING(_RSNoThresholdsBody, "не нарушает порогового значения");

void RegisterNotificationMessageStrings();

// Error and warning texts of a device, channel or parameter; nullptr for anything else.
const std::string* NotificationStateText(const IGUIDAble* object, TNotification::TEventType event);
// "<device> {<number>}" (or the device-group text of a template), the poll line, "---". The
// poll line shows the device's data time, a test's current time, and a template none.
std::vector<std::string> NotificationMessageHeader(const TNotification& rule, TNotification::TNotificationType type);
// One line per active event that has something to say, in source order.
std::vector<std::string> NotificationDisturbanceLines(const TNotification& rule);
// One line per source whose error, warning or violation has ended.
std::vector<std::string> NotificationReassuranceLines(const TNotification& rule);
// What the rule watches: per resolved source, or per pseudo-source of a template.
std::vector<std::string> NotificationTestLines(const TNotification& rule);
// The header followed by the lines of the type.
std::vector<std::string> NotificationMessageLines(const TNotification& rule, TNotification::TNotificationType type);

}  // namespace varno
