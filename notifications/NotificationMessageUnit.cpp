/*
 * Composes the lines of a message from a rule and the present state of the objects it watches.
 * NotificationMessageLines takes the header and appends the lines of one of three builders, chosen
 * by message type. The disturbance builder walks the rule's active events, while the other two
 * walk its resolved sources. Disturbance and reassurance judge errors and warnings by the same
 * string from NotificationStateText: filled means disturbed, empty means normal. The objects are
 * read in place, so they must stay alive and unchanged until the lines are built.
 */
#include "notifications/NotificationMessageUnit.h"

#include <cmath>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

void RegisterNotificationMessageStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSErrorBody, "Error!"},
            {&_RSWarningBody, "Warning!"},
            {&_RSThresholdBody, "Threshold violation!"},
            {&_RSNoErrorsBody, "has no errors."},
            {&_RSNoWarningsBody, "has no warnings."},
            {&_RSNoThresholdsBody, "does not violate threshold value"},
        });
    });
}

namespace {

using TEventType = TNotification::TEventType;
using TNotificationType = TNotification::TNotificationType;

constexpr const char* kDateTimeFormat = "dd.mm.yyyy HH:mm:ss";

// An object's name in a message: with the full path (device and number) in real messages, the
// short one in tests.
std::string ObjectName(const IGUIDAble* object, bool shortPath) {
    // A device has no path in front of its name, so shortPath makes no difference to it.
    if (auto* device = dynamic_cast<const TDevice*>(object)) return device->Name;
    if (auto* channel = dynamic_cast<const TChannel*>(object))
        return (shortPath ? channel->ShortPath() : channel->FullPath()) + channel->Name;
    if (auto* parameter = dynamic_cast<const TParameter*>(object))
        return (shortPath ? parameter->ShortPath() : parameter->FullPath()) + parameter->ShortName();
    // A threshold goes by the name of its owner, with the same choice of path.
    if (auto* threshold = dynamic_cast<const TThreshold*>(object)) return ObjectName(threshold->Owner(), shortPath);
    // Reached for other types and for a null object too, since dynamic_cast of a null pointer
    // gives null at each step above.
    return {};
}

// The threshold must have an owner: its value label is the part before the @ sign.
std::string ThresholdDetails(const TThreshold& threshold) {
    return Format("[%s @ %s]", threshold.Owner()->ValueLabel(), threshold.SymbolicDescription());
}

}  // namespace

// The result points into the object itself, so it must not outlive the object. Callers have to
// tell null from empty: null means there is no such text to judge by, empty means the object has
// no error or warning now.
const std::string* NotificationStateText(const IGUIDAble* object, TEventType event) {
    const bool error = event == TEventType::Error;
    if (event != TEventType::Error && event != TEventType::Warning) return nullptr;
    if (auto* device = dynamic_cast<const TDevice*>(object)) return error ? &device->ErrorString : &device->WarningString;
    if (auto* channel = dynamic_cast<const TChannel*>(object))
        return error ? &channel->ErrorString : &channel->WarningString;
    if (auto* parameter = dynamic_cast<const TParameter*>(object))
        return error ? &parameter->ErrorString : &parameter->WarningString;
    return nullptr;
}

std::vector<std::string> NotificationMessageHeader(const TNotification& rule, TNotificationType type) {
    const TDevice* device = rule.Owner();
    if (!device) return {_RSDeviceGroup(), "---"};
    std::vector<std::string> lines{Format("%s {%s}", device->Name, device->TechNumber)};
    int64_t time = NowUnixMs();
    // Rounds the data time to the nearest whole second, because the format shows no fractions:
    // 1499 ms becomes 1000 and 1500 ms becomes 2000.
    if (type != TNotificationType::Test)
        time = int64_t(std::llround(double(device->CurrentDataTimestamp()) / 1000.0)) * 1000;
    lines.push_back(Format(_RSPollDateTime(), FormatDateTime(kDateTimeFormat, time)));
    lines.push_back("---");
    return lines;
}

std::vector<std::string> NotificationDisturbanceLines(const TNotification& rule) {
    std::vector<std::string> lines;
    for (const auto& source : rule.ActiveEvents()) {
        const auto event = TEventType(source.Event);
        // Thresholds are picked out by object type before the state text is asked for, because
        // NotificationStateText has none for them and the event would be lost.
        if (auto* threshold = dynamic_cast<const TThreshold*>(source.Object)) {
            lines.push_back(Format("%s: %s %s", ObjectName(threshold, false), _RSThresholdBody(),
                                   ThresholdDetails(*threshold)));
        } else if (const std::string* text = NotificationStateText(source.Object, event);
                   text && !text->empty()) {
            // A non-null text proves that the event is Error or Warning, so whatever is not Error
            // here is Warning.
            const auto& body = event == TEventType::Error ? _RSErrorBody : _RSWarningBody;
            lines.push_back(Format("%s: %s (%s)", ObjectName(source.Object, false), body(), *text));
        }
    }
    return lines;
}

// Goes through the sources the rule watches, not its active events, and reports those that are
// normal at this moment. A source that is still disturbed gets no line, so the result can be
// empty.
std::vector<std::string> NotificationReassuranceLines(const TNotification& rule) {
    std::vector<std::string> lines;
    for (const auto& source : rule.ResolveSources()) {
        const auto event = TEventType(source.Event);
        if (auto* threshold = dynamic_cast<const TThreshold*>(source.Object)) {
            if (!threshold->Violated())
                lines.push_back(Format("%s %s %s", ObjectName(threshold, false), _RSNoThresholdsBody(),
                                       ThresholdDetails(*threshold)));
        } else if (const std::string* text = NotificationStateText(source.Object, event);
                   text && text->empty()) {
            const auto& body = event == TEventType::Error ? _RSNoErrorsBody : _RSNoWarningsBody;
            lines.push_back(Format("%s %s", ObjectName(source.Object, false), body()));
        }
    }
    return lines;
}

std::vector<std::string> NotificationTestLines(const TNotification& rule) {
    std::vector<std::string> lines;
    if (!rule.Owner()) {
        // The rows hold references to the GUIDs and texts rather than copies, and their order is
        // the order of the lines in the message.
        const struct {
            const TGUID& Object;
            TEventType Event;
            const TResourceString& Text;
        } pseudoSources[] = {
            {CDevicesErrorsGUID, TEventType::Error, _RSNotificationDevicesError},
            {CDevicesWarningsGUID, TEventType::Warning, _RSNotificationDevicesWarning},
            {CChannelsErrorsGUID, TEventType::Error, _RSNotificationChannelsError},
            {CChannelsWarningsGUID, TEventType::Warning, _RSNotificationChannelsWarning},
            {CParametersErrorsGUID, TEventType::Error, _RSNotificationParametersErrOr},
            {CParametersWarningsGUID, TEventType::Warning, _RSNotificationParametersWarning},
            {CLowThresholdsGUID, TEventType::Threshold, _RSNotificationLowThresholds},
            {CMediumThresholdsGUID, TEventType::Threshold, _RSNotificationMediumThresholds},
            {CHighThresholdsGUID, TEventType::Threshold, _RSNotificationHighThresholds},
        };
        // A template that watches device errors and high thresholds, for example, gets two lines,
        // from the first and the last row.
        for (const auto& pseudo : pseudoSources)
            if (rule.ContainsEvent(pseudo.Object, pseudo.Event)) lines.push_back(pseudo.Text());
        return lines;
    }
    for (const auto& source : rule.ResolveSources()) {
        const auto event = TEventType(source.Event);
        const std::string name = ObjectName(source.Object, true);
        if (auto* threshold = dynamic_cast<const TThreshold*>(source.Object)) {
            lines.push_back(Format(_RSNotificationParameterThreshold(), name, threshold->SymbolicDescription()));
            continue;
        }
        // Needed because the code below takes whatever is not Error for Warning; another event
        // would get the wrong text.
        if (event != TEventType::Error && event != TEventType::Warning) continue;
        const bool error = event == TEventType::Error;
        // Stays null for an object of another type, which then adds no line.
        const TResourceString* text = nullptr;
        if (dynamic_cast<const TDevice*>(source.Object))
            text = error ? &_RSNotificationDeviceError : &_RSNotificationDeviceWarning;
        else if (dynamic_cast<const TChannel*>(source.Object))
            text = error ? &_RSNotificationChannelError : &_RSNotificationChannelWarning;
        else if (dynamic_cast<const TParameter*>(source.Object))
            text = error ? &_RSNotificationParameterError : &_RSNotificationParameterWarning;
        if (text) lines.push_back(Format((*text)(), name));
    }
    return lines;
}

std::vector<std::string> NotificationMessageLines(const TNotification& rule, TNotificationType type) {
    std::vector<std::string> lines = NotificationMessageHeader(rule, type);
    std::vector<std::string> events;
    // Only the builder of the requested type runs. With a device the header has three lines, so a
    // disturbance with two reportable events gives five; with no events to report, the header goes
    // out alone.
    switch (type) {
        case TNotificationType::Disturbance: events = NotificationDisturbanceLines(rule); break;
        case TNotificationType::Reassurance: events = NotificationReassuranceLines(rule); break;
        case TNotificationType::Test: events = NotificationTestLines(rule); break;
    }
    lines.insert(lines.end(), events.begin(), events.end());
    return lines;
}

}  // namespace varno
