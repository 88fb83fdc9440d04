/*
 * Builds the list of events a notification rule can watch and converts between ticked lines and
 * the rule's sources. A line with an object takes the source GUID from the object and the event
 * type from its tag; a line without one finds both in a fixed table by tag. EventItemChecked reads
 * a rule this way and SourcesOfCheckedItems produces the sources for one, so both must resolve
 * tags alike or a stored rule would show different ticks. The tag strings tie the item builders,
 * the table and the class filter together.
 */
#include "settings/NotificationEventsUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

void RegisterNotificationEventsStrings() {
    // Both item builders call the registration each time; the flag makes every call after a
    // successful one do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterNotificationStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSGroupDeviceErrors, "Device: errors"},
            {&_RSGroupDeviceWarnings, "Device: warnings"},
            {&_RSGroupChannelsErrors, "Channels: errors"},
            {&_RSGroupChannelsWarnings, "Channels: warnings"},
            {&_RSGroupParametersErrors, "Parameters: errors"},
            {&_RSGroupParametersWarnings, "Parameters: warnings"},
            {&_RSGroupParametersThresholds, "Parameters: thresholds"},
        });
    });
}

namespace {

using TEventType = TNotification::TEventType;

// Links a group item's tag to the GUID and event type that a rule holds for it.
struct TGroupTag {
    const char* Tag;
    // Points at the constant instead of copying it, so the constant must live as long as the
    // table.
    const TGUID* Source;
    TEventType Event;
};

// Tags must match those in GroupEventItems letter for letter, or the item never shows as checked
// and gives no source. The three threshold rows share one event type and differ by GUID alone.
const std::vector<TGroupTag>& GroupTags() {
    static const std::vector<TGroupTag> tags = {
        {"device-errors", &CDevicesErrorsGUID, TEventType::Error},
        {"device-warnings", &CDevicesWarningsGUID, TEventType::Warning},
        {"channels-errors", &CChannelsErrorsGUID, TEventType::Error},
        {"channels-warnings", &CChannelsWarningsGUID, TEventType::Warning},
        {"parameters-errors", &CParametersErrorsGUID, TEventType::Error},
        {"parameters-warnings", &CParametersWarningsGUID, TEventType::Warning},
        {"low-thresholds", &CLowThresholdsGUID, TEventType::Threshold},
        {"medium-thresholds", &CMediumThresholdsGUID, TEventType::Threshold},
        {"high-thresholds", &CHighThresholdsGUID, TEventType::Threshold},
    };
    return tags;
}

// The returned pointer stays valid because the static table is never changed after it is built.
const TGroupTag* FindGroupTag(const std::string& tag) {
    for (const TGroupTag& t : GroupTags())
        if (tag == t.Tag) return &t;
    return nullptr;
}

// The event of an object item's tag; false for an unknown tag.
bool ObjectTagEvent(const std::string& tag, TEventType& event) {
    // The event is written only for a known tag. Callers pass an uninitialised variable, so they
    // must test the result before using it.
    if (tag == "error") event = TEventType::Error;
    else if (tag == "warning") event = TEventType::Warning;
    else if (tag == "threshold") event = TEventType::Threshold;
    else return false;
    return true;
}

}  // namespace

std::vector<TNotificationEventItem> DeviceEventItems(const TDevice& device) {
    RegisterNotificationEventsStrings();
    // Items hold non-const pointers, so const is dropped here; this unit calls nothing but GetGUID
    // through them. The pointers do not own their objects, so the list must not be used after the
    // device or its parts are gone.
    auto* d = const_cast<TDevice*>(&device);
    std::vector<TNotificationEventItem> items;
    items.push_back({Format(_RSNotificationDeviceError(), device.Name), d, "error"});
    items.push_back({Format(_RSNotificationDeviceWarning(), device.Name), d, "warning"});
    // Each object's lines come directly before those of its children. A device with one channel,
    // two parameters and three thresholds on each gives 2 + 2 + 2 * (2 + 3) = 14 items.
    for (const auto& channel : device.Channels) {
        const std::string c = channel->ShortPath() + channel->Name;
        items.push_back({Format(_RSNotificationChannelError(), c), channel.get(), "error"});
        items.push_back({Format(_RSNotificationChannelWarning(), c), channel.get(), "warning"});
        for (const auto& parameter : channel->Parameters) {
            const std::string p = parameter->ShortPath() + parameter->ShortName();
            items.push_back({Format(_RSNotificationParameterError(), p), parameter.get(), "error"});
            items.push_back({Format(_RSNotificationParameterWarning(), p), parameter.get(), "warning"});
            for (const auto& threshold : parameter->Thresholds)
                items.push_back({Format(_RSNotificationParameterThreshold(), p, threshold->SymbolicDescription()),
                                 threshold.get(), "threshold"});
        }
    }
    return items;
}

std::vector<TNotificationEventItem> GroupEventItems() {
    RegisterNotificationEventsStrings();
    // One caption serves three lines, told apart by one, two or three exclamation marks for low,
    // medium and high.
    const std::string thresholds = _RSGroupParametersThresholds();
    return {
        {_RSGroupDeviceErrors(), nullptr, "device-errors"},
        {_RSGroupDeviceWarnings(), nullptr, "device-warnings"},
        {_RSGroupChannelsErrors(), nullptr, "channels-errors"},
        {_RSGroupChannelsWarnings(), nullptr, "channels-warnings"},
        {_RSGroupParametersErrors(), nullptr, "parameters-errors"},
        {_RSGroupParametersWarnings(), nullptr, "parameters-warnings"},
        {Format("%s (%s)", thresholds, "!"), nullptr, "low-thresholds"},
        {Format("%s (%s)", thresholds, "!!"), nullptr, "medium-thresholds"},
        {Format("%s (%s)", thresholds, "!!!"), nullptr, "high-thresholds"},
    };
}

bool EventItemChecked(const TNotification& rule, const TNotificationEventItem& item) {
    // A null object is what marks a group item; an unknown tag there counts as unchecked.
    if (!item.Object) {
        const TGroupTag* tag = FindGroupTag(item.Tag);
        return tag && rule.ContainsEvent(*tag->Source, tag->Event);
    }
    TEventType event;
    // The order of the two conditions matters: event has no value until ObjectTagEvent returns
    // true.
    return ObjectTagEvent(item.Tag, event) && rule.ContainsEvent(item.Object->GetGUID(), event);
}

std::vector<TNotification::TSource> SourcesOfCheckedItems(const std::vector<TNotificationEventItem>& items,
                                                          const std::vector<bool>& checked) {
    std::vector<TNotification::TSource> sources;
    // Stops at the shorter list, so items without a flag count as unchecked: five items with three
    // flags use the first three.
    for (size_t i = 0; i < items.size() && i < checked.size(); ++i) {
        if (!checked[i]) continue;
        const TNotificationEventItem& item = items[i];
        if (!item.Object) {
            if (const TGroupTag* tag = FindGroupTag(item.Tag))
                sources.push_back({*tag->Source, uint8_t(tag->Event)});
            // Leaves the group case even when the tag was not found, since the code below
            // dereferences Object.
            continue;
        }
        TEventType event;
        if (ObjectTagEvent(item.Tag, event)) sources.push_back({item.Object->GetGUID(), uint8_t(event)});
    }
    return sources;
}

// Lists the tags of object items and of group items together, so one menu choice works on either
// list. An unknown tag belongs to All alone.
bool EventItemInClass(const std::string& tag, TEventItemClass itemClass) {
    switch (itemClass) {
        case TEventItemClass::All: return true;
        case TEventItemClass::Errors:
            return tag == "error" || tag == "device-errors" || tag == "channels-errors" || tag == "parameters-errors";
        case TEventItemClass::Warnings:
            return tag == "warning" || tag == "device-warnings" || tag == "channels-warnings" ||
                   tag == "parameters-warnings";
        case TEventItemClass::Thresholds:
            return tag == "threshold" || tag == "low-thresholds" || tag == "medium-thresholds" ||
                   tag == "high-thresholds";
    }
    // Reached only when itemClass holds a value outside the enumeration.
    return false;
}

bool IsValidPhoneNumber(const std::string& text) {
    // The empty test guards the read of text[0]. Separators are refused further on, so "+1 23"
    // fails at the space.
    if (text.empty() || text[0] != '+') return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace varno
