/*
 * Runs a user's shell command when a notification fires and hands it a description of what
 * happened. Notify chooses the argument by notification type, journals real events, and passes the
 * vector from ShellCommandArguments to a detached process. BuildJSONArgument supplies the
 * structured form by turning each resolved source into one object through EventObject. The
 * remaining methods store, load and copy the three settings on top of what the base class handles.
 */
#include "notifications/CommandLineNotificationUnit.h"

#include <nlohmann/json.hpp>

#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "notifications/clients/ChildProcessUnit.h"

namespace varno {

namespace {

using json = nlohmann::ordered_json;

// The first group of a GUID, unsigned as the readers of the argument expect it.
uint32_t ObjectID(const TGUID& guid) {
    // A GUID beginning with 80000000 gives 2147483648, which would be negative as a signed 32-bit
    // number. Objects whose GUIDs share the first group also share this number.
    return guid.D1;
}

// Error or warning text, added only when there is one.
void AddText(json& event, const char* key, const std::string& text, bool disturbance) {
    if (disturbance && !text.empty()) event[key] = text;
}

// The casts pick the fields by the object's actual class. An object of none of the four classes,
// or a null one, still yields an empty object, so the events array keeps one entry per source.
json EventObject(const TNotification::TResolvedSource& source, bool disturbance) {
    using TEventType = TNotification::TEventType;
    const auto eventType = TEventType(source.Event);
    // The ordered JSON type writes keys in insertion order, so moving assignments below changes
    // the text that commands receive.
    json event = json::object();
    // Device, channel or parameter: "type" and its text only for an error or a warning.
    auto addState = [&](const char* errorType, const char* warningType, const std::string& errorText,
                        const std::string& warningText) {
        // Event kinds other than Error and Warning leave "type" out, so a reader has to cope with
        // its absence.
        if (eventType == TEventType::Error) {
            event["type"] = errorType;
            AddText(event, "errorString", errorText, disturbance);
        } else if (eventType == TEventType::Warning) {
            event["type"] = warningType;
            AddText(event, "warningString", warningText, disturbance);
        }
    };
    // A threshold gets its type whatever the event kind is, and it needs an owner, which is
    // dereferenced for the ID and the value.
    if (auto* threshold = dynamic_cast<const TThreshold*>(source.Object)) {
        event["type"] = "thresholdViolation";
        event["objectID"] = ObjectID(threshold->GUID());
        event["description"] = threshold->CommanLineDescription();
        event["parameterID"] = ObjectID(threshold->Owner()->GUID());
        if (disturbance) event["parameterValue"] = threshold->Owner()->ValueString();
    } else if (auto* device = dynamic_cast<const TDevice*>(source.Object)) {
        event["objectID"] = ObjectID(device->GUID);
        addState("deviceError", "deviceWarning", device->ErrorString, device->WarningString);
    } else if (auto* channel = dynamic_cast<const TChannel*>(source.Object)) {
        event["name"] = channel->Name;
        event["objectID"] = ObjectID(channel->GUID());
        addState("channelError", "channelWarning", channel->ErrorString, channel->WarningString);
    } else if (auto* parameter = dynamic_cast<const TParameter*>(source.Object)) {
        event["name"] = parameter->ShortName();
        event["objectID"] = ObjectID(parameter->GUID());
        event["channelID"] = ObjectID(parameter->Owner()->GUID());
        addState("parameterError", "parameterWarning", parameter->ErrorString, parameter->WarningString);
    }
    return event;
}

}  // namespace

std::string TCommandLineNotification::BuildJSONArgument(bool disturbance) const {
    json root = json::object();
    // A template (no device) has no name, number or objects of its own to describe.
    root["deviceName"] = Owner() ? Owner()->Name : std::string();
    root["techNumber"] = Owner() ? Owner()->TechNumber : std::string();
    const int64_t now = NowUnixMs();
    // Rounds down for times before 1970 too, where integer division rounds towards zero: -1500 ms
    // gives -1 - 1 = -2, while 1999 ms gives 1.
    root["timestamp"] = now / 1000 - (now % 1000 < 0 ? 1 : 0);
    json events = json::array();
    for (const auto& source : ResolveSources()) events.push_back(EventObject(source, disturbance));
    // Set even with no sources, so readers find an empty array rather than a missing key.
    root["events"] = std::move(events);
    if (!UserArgument.empty()) root["userArgument"] = UserArgument;
    // Names typed or received with broken UTF-8 must not stop the notification.
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

// After -c and the command text, the shell takes the next word as $0, hence the placeholder "sh",
// and the one after as $1. The quoted "$1" goes at the end of the typed text, so for "a; b" it is
// b that receives the argument, and an argument with spaces stays one word.
std::vector<std::string> ShellCommandArguments(const std::string& command, const std::string* argument) {
    if (!argument) return {"/bin/sh", "-c", command, "sh"};
    return {"/bin/sh", "-c", command + " \"$1\"", "sh", *argument};
}

void TCommandLineNotification::Notify(TNotificationType type) {
    std::string argument;
    switch (type) {
        case TNotificationType::Disturbance:
            argument = JSONArgument ? BuildJSONArgument(true) : UserArgument;
            break;
        case TNotificationType::Test:
            argument = JSONArgument ? BuildJSONArgument(false) : UserArgument;
            break;
        // Leaves the argument empty, which becomes a null pointer below, so the command runs
        // without an extra word instead of with an empty one.
        case TNotificationType::Reassurance:
            break;
    }
    // Comes before the check for a command, so a rule with a blank command line still leaves its
    // journal row. A test leaves none.
    if (type != TNotificationType::Test && GJournal) JournalNotificationQueued(*GJournal, Owner(), this);
    // Without a command, "$1" alone would run the argument itself.
    if (Trim(CommandLine).empty()) return;
    SpawnDetachedProcess(ShellCommandArguments(CommandLine, argument.empty() ? nullptr : &argument));
}

void TCommandLineNotification::SaveNotification(TCustomIniFile& ini, const std::string& section) const {
    TNotification::SaveNotification(ini, section);
    ini.WriteString(section, "CommandLine", CommandLine);
    ini.WriteBool(section, "JSONArgument", JSONArgument);
    ini.WriteString(section, "UserArgument", UserArgument);
}

// The current values serve as defaults, so a missing key leaves its field unchanged. The key names
// have to match those in SaveNotification.
void TCommandLineNotification::LoadNotification(const TCustomIniFile& ini, const std::string& section) {
    TNotification::LoadNotification(ini, section);
    CommandLine = ini.ReadString(section, "CommandLine", CommandLine);
    JSONArgument = ini.ReadBool(section, "JSONArgument", JSONArgument);
    UserArgument = ini.ReadString(section, "UserArgument", UserArgument);
}

// A source of another kind passes on only what the base class copies; the three settings here then
// keep their values.
void TCommandLineNotification::Assign(const TNotification& source) {
    TNotification::Assign(source);
    if (auto* same = dynamic_cast<const TCommandLineNotification*>(&source)) {
        CommandLine = same->CommandLine;
        JSONArgument = same->JSONArgument;
        UserArgument = same->UserArgument;
    }
}

}  // namespace varno
