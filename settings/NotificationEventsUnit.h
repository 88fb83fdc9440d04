// What the notification dialogs decide without a widget: the event items a rule can watch (of a
// device, or the nine group items of a template), which of them a rule's sources check, the
// sources the checked items give, the check menu's classes, and the telephone number check of
// the SMS recipient lists.
#pragma once

#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "notifications/NotificationUnit.h"

namespace varno {

class TDevice;
class IGUIDAble;

RESOURCESTRING(_RSGroupDeviceErrors, "Прибор: ошибки");
RESOURCESTRING(_RSGroupDeviceWarnings, "Прибор: предупреждения");
RESOURCESTRING(_RSGroupChannelsErrors, "Каналы: ошибки");
RESOURCESTRING(_RSGroupChannelsWarnings, "Каналы: предупреждения");
RESOURCESTRING(_RSGroupParametersErrors, "Параметры: ошибки");
RESOURCESTRING(_RSGroupParametersWarnings, "Параметры: предупреждения");
RESOURCESTRING(_RSGroupParametersThresholds, "Параметры: пороги");

void RegisterNotificationEventsStrings();

// One line of the events list: its text, the object it watches (none for a group item) and its
// internal tag.
struct TNotificationEventItem {
    std::string Text;
    IGUIDAble* Object = nullptr;
    std::string Tag;
};

// The device, each channel, each parameter and each threshold, in the device's order.
std::vector<TNotificationEventItem> DeviceEventItems(const TDevice& device);
// The nine items of a device-group template.
std::vector<TNotificationEventItem> GroupEventItems();

// Whether the rule's sources check the item.
bool EventItemChecked(const TNotification& rule, const TNotificationEventItem& item);
// The sources of the checked items, in list order; items without a known tag give nothing.
std::vector<TNotification::TSource> SourcesOfCheckedItems(const std::vector<TNotificationEventItem>& items,
                                                          const std::vector<bool>& checked);

// The classes of the check menu.
enum class TEventItemClass { All, Errors, Warnings, Thresholds };
bool EventItemInClass(const std::string& tag, TEventItemClass itemClass);

// "+" followed by decimal digits only.
bool IsValidPhoneNumber(const std::string& text);

}  // namespace varno
