/*
 * Builds the SMS texts for a disturbance, a reassurance and a test, and hands them to the GSM
 * client. Notify collects the numbers, picks the UCS2 or GSM 7-bit wording by the client's
 * encoding, then sends a test at once or queues a delivery. StateText and DeviceTestText walk the
 * resolved sources while TSMSText keeps one line per object; TemplateTestText serves a rule that
 * has no device. Parameter lines grow with a trailing ";" that a last pass turns into a bracket or
 * removes, so that pass has to follow the last append.
 */
#include "notifications/SMSNotificationUnit.h"

#include <functional>
#include <map>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationMessageUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

// The resource strings carry Russian texts in the header, and this adds the English ones. The
// once_flag makes repeated or concurrent calls register them a single time.
void RegisterSMSNotificationStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSMSFormattingError, "Error formatting SMS!"},
            {&_RSUCS2NoErrors, "no errors"},
            {&_RSUCS2NoWarnings, "no warnings"},
            {&_RSUCS2NoThresholds, "no violation"},
            {&_RSUCS2Error, "error"},
            {&_RSUCS2Warning, "warning"},
            {&_RSUCS2Devices, "devices"},
            {&_RSUCS2Channels, "channels"},
            {&_RSUCS2Parameters, "parameters"},
            {&_RSUCS2Errors, "errors"},
            {&_RSUCS2Warnings, "warnings"},
            {&_RSUCS2Thresholds, "thresholds"},
        });
    });
}

namespace {

using TEventType = TNotification::TEventType;
using TNotificationType = TNotification::TNotificationType;
using TResolvedSources = TNotification::TResolvedSources;

// The emptiness test comes first because back() on an empty string is undefined.
bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

// The lines of a text and which line belongs to which device, channel or parameter.
class TSMSText {
public:
    TSMSText(const TDevice& device, bool withNumber) : FDevice(device) {
        Lines.push_back(FormatDateTime("hh:nn:ss", NowUnixMs()));
        Lines.push_back(withNumber ? Format("%s {%s}", device.Name, device.TechNumber) : device.Name);
        FLineOf[&device] = 1;
    }

    // Finds the object's line or appends a new one made by the callback. The returned reference
    // points into a vector, so it is valid only until the next line is added.
    std::string& Line(const void* object, const std::function<std::string()>& make) {
        const auto it = FLineOf.find(object);
        if (it != FLineOf.end()) return Lines[it->second];
        FLineOf[object] = Lines.size();
        Lines.push_back(make());
        return Lines.back();
    }
    std::string& ChannelLine(const TChannel& channel) {
        return Line(&channel, [&] { return channel.Name + ":"; });
    }
    // The bare channel name above a parameter's first line, when the device has several.
    void ChannelHeader(const TParameter& parameter) {
        const TChannel* channel = parameter.Owner();
        // A device with one channel gets no header, as the channel is obvious. The index check
        // keeps the header from repeating, and also reuses a line that the channel's own event has
        // already made.
        if (FDevice.Channels.size() >= 2 && !FLineOf.count(channel)) Line(channel, [&] { return channel->Name; });
    }
    std::string& ParameterLine(const TParameter& parameter, bool withValue) {
        // The header goes in before the parameter's line is looked up, both to stand above it and
        // because adding it later would invalidate the returned reference.
        ChannelHeader(parameter);
        return Line(&parameter, [&] {
            return withValue ? Format("%s: %s", parameter.ShortName(), parameter.ValueString())
                             : parameter.ShortName() + ":";
        });
    }
    // The device note after the device line; keepLast keeps its final ";".
    void AttachNote(bool keepLast) {
        if (Note.empty()) return;
        const auto it = FLineOf.find(&FDevice);
        if (it == FLineOf.end()) throw Exception(_RSSMSFormattingError());
        // With the note " error; warning;" the device line "Pump" becomes "Pump: error; warning",
        // or keeps the last ";" when keepLast is set.
        Lines[it->second] += ":" + (keepLast ? Note : Note.substr(0, Note.size() - 1));
    }

    std::vector<std::string> Lines;
    std::string Note;

private:
    const TDevice& FDevice;
    // Indexes rather than pointers, since the vector moves its strings when it grows. The keys are
    // addresses of the concrete device, channel or parameter, so callers must cast before asking
    // for a line, and the objects must outlive this text.
    std::map<const void*, size_t> FLineOf;
};

// What differs between the four state texts: Word gives the text for an object's own error or
// warning, with an empty result meaning "say nothing", and ThresholdText gives the text for a
// threshold.
struct TStateForm {
    bool WithNumber;
    bool Disturbance;  // violated thresholds; else thresholds that hold
    std::function<std::string(const IGUIDAble*, uint8_t)> Word;
    std::function<std::string(const TThreshold&)> ThresholdText;
};

std::vector<std::string> StateText(const TDevice& device, const TResolvedSources& sources, const TStateForm& form) {
    TSMSText text(device, form.WithNumber);
    // The first word opens a bracket and later ones follow a ";". A line "P: 12" grows to "P: 12
    // (high;" and then "P: 12 (high; error;", which the closing pass turns into "P: 12 (high;
    // error)".
    const auto appendToParameter = [&](const TParameter& parameter, const std::string& word) {
        std::string& line = text.ParameterLine(parameter, true);
        line += EndsWith(line, ';') ? " " : " (";
        line += word + ";";
    };
    for (const auto& [object, event] : sources) {
        if (auto* threshold = dynamic_cast<const TThreshold*>(object)) {
            // A threshold has no line of its own: it is reported on its parameter's line, and only
            // when its present state fits the kind of text.
            if (threshold->Violated() == form.Disturbance) appendToParameter(*threshold->Owner(), form.ThresholdText(*threshold));
            continue;
        }
        const std::string word = form.Word(object, event);
        if (word.empty()) continue;
        if (dynamic_cast<const TDevice*>(object)) {
            // Device words are gathered apart and attached after the loop, so the device line is
            // written once whatever the order of the sources.
            text.Note += " " + word + ";";
        } else if (auto* channel = dynamic_cast<const TChannel*>(object)) {
            std::string& line = text.ChannelLine(*channel);
            // A fresh line ends with ":" and needs no separator. A bare header left by a
            // parameter, or a line that already has a word, gets ";" first, as in "Ch1; error".
            if (!EndsWith(line, ';') && !EndsWith(line, ':')) line += ";";
            line += " " + word;
        } else if (auto* parameter = dynamic_cast<const TParameter*>(object)) {
            appendToParameter(*parameter, word);
        }
    }
    // The note loses its last ";" here; otherwise the loop below would give the device line a
    // closing bracket that was never opened.
    text.AttachNote(false);
    for (auto& line : text.Lines)
        if (EndsWith(line, ';')) line.back() = ')';
    return std::move(text.Lines);
}

// The word for an object's own text: the text itself, or a fixed word when it is (not) empty.
std::function<std::string(const IGUIDAble*, uint8_t)> WordWhen(bool whenEmpty, std::string error, std::string warning) {
    // Captures by value, because the returned function outlives the arguments of WordWhen.
    return [=](const IGUIDAble* object, uint8_t event) -> std::string {
        const std::string* state = NotificationStateText(object, TEventType(event));
        // With whenEmpty false the word stands for an existing text, with true for the absence of
        // one. An object without a state text gives no word in either case.
        if (!state || state->empty() != whenEmpty) return {};
        return event == uint8_t(TEventType::Error) ? error : warning;
    };
}

// Lists what the rule watches, not what is wrong now: values and violation states are left out,
// and a parameter's line may read "P: error; high".
std::vector<std::string> DeviceTestText(const TDevice& device, const TResolvedSources& sources, bool ucs2) {
    TSMSText text(device, ucs2);
    const std::string error = ucs2 ? _RSUCS2Error() : _RSGSM7Error;
    const std::string warning = ucs2 ? _RSUCS2Warning() : _RSGSM7Warning;
    const auto wordOf = [&](uint8_t event) -> std::string {
        if (event == uint8_t(TEventType::Error)) return error;
        if (event == uint8_t(TEventType::Warning)) return warning;
        return {};
    };
    for (const auto& [object, event] : sources) {
        const std::string word = wordOf(event);
        if (dynamic_cast<const TDevice*>(object)) {
            if (!word.empty()) text.Note += " " + word + ";";
        } else if (auto* channel = dynamic_cast<const TChannel*>(object)) {
            if (!word.empty()) text.ChannelLine(*channel) += " " + word + ";";
        } else if (auto* parameter = dynamic_cast<const TParameter*>(object)) {
            // The line is made before the word is tested, so a parameter is named even when its
            // event is neither an error nor a warning.
            std::string& line = text.ParameterLine(*parameter, false);
            if (!word.empty()) line += " " + word + ";";
        } else if (auto* threshold = dynamic_cast<const TThreshold*>(object)) {
            text.ParameterLine(*threshold->Owner(), false) += " " + threshold->SMSDescription() + ";";
        }
    }
    // The final ";" stays on the note because the loop below strips one from each line that has
    // it, the device line included.
    text.AttachNote(true);
    for (auto& line : text.Lines)
        if (EndsWith(line, ';')) line.pop_back();
    return std::move(text.Lines);
}

// For a rule without a device the text names the watched groups. A GSM 7-bit line may read
// "parameters:errors,thresholds(!/!!!)"; the UCS2 form adds spaces after the separators.
std::vector<std::string> TemplateTestText(const TNotification& rule, bool ucs2) {
    std::vector<std::string> lines{FormatDateTime("hh:nn:ss", NowUnixMs())};
    const auto watches = [&](const TGUID& guid, TEventType event) { return rule.ContainsEvent(guid, event); };
    const std::string errors = ucs2 ? _RSUCS2Errors() : _RSGSM7Errors;
    const std::string warnings = ucs2 ? _RSUCS2Warnings() : _RSGSM7Warnings;
    const auto addLine = [&](const std::string& heading, const std::vector<std::string>& items) {
        // A group with nothing watched leaves no heading behind.
        if (items.empty()) return;
        std::string line = heading + (ucs2 ? ": " : ":");
        for (size_t i = 0; i < items.size(); ++i) line += (i ? (ucs2 ? ", " : ",") : "") + items[i];
        lines.push_back(line);
    };
    const auto pairItems = [&](const TGUID& errorsGuid, const TGUID& warningsGuid) {
        std::vector<std::string> items;
        if (watches(errorsGuid, TEventType::Error)) items.push_back(errors);
        if (watches(warningsGuid, TEventType::Warning)) items.push_back(warnings);
        return items;
    };
    addLine(ucs2 ? _RSUCS2Devices() : _RSGSM7Devices, pairItems(CDevicesErrorsGUID, CDevicesWarningsGUID));
    addLine(ucs2 ? _RSUCS2Channels() : _RSGSM7Channels, pairItems(CChannelsErrorsGUID, CChannelsWarningsGUID));
    std::vector<std::string> parameters = pairItems(CParametersErrorsGUID, CParametersWarningsGUID);
    std::string symbols;
    const std::pair<const TGUID*, const char*> significances[] = {
        {&CLowThresholdsGUID, "!"}, {&CMediumThresholdsGUID, "!!"}, {&CHighThresholdsGUID, "!!!"}};
    // Low, medium and high are joined in that order, so a rule watching low and high gives "!/!!!"
    // in the short form and "!, !!!" in the other.
    for (const auto& [guid, symbol] : significances)
        if (watches(*guid, TEventType::Threshold)) symbols += (symbols.empty() ? "" : (ucs2 ? ", " : "/")) + std::string(symbol);
    if (!symbols.empty())
        parameters.push_back(ucs2 ? Format("%s (%s: %s)", _RSUCS2Thresholds(), _RSSignificance(), symbols)
                                  : Format("%s(%s)", _RSGSM7Thresholds, symbols));
    addLine(ucs2 ? _RSUCS2Parameters() : _RSGSM7Parameters, parameters);
    return lines;
}

}  // namespace

std::vector<std::string> TSMSNotification::CollectNumbers() const {
    std::vector<std::string> numbers;
    // The callback's result tells CollectRecipients whether the list was found. The client's lock
    // is held while the numbers are copied, so the list pointer is not used after it is released.
    CollectRecipients([&](const TGUID& guid) {
        if (!GGSMClient) return false;
        auto lock = GGSMClient->Lock();
        const TSMSRecipients* list = GGSMClient->FindSMSRecipients(guid);
        if (list) numbers.insert(numbers.end(), list->Numbers.begin(), list->Numbers.end());
        return list != nullptr;
    });
    return numbers;
}

// Runs the whole collection, so a list that exists but is empty does not count, and without a GSM
// client the answer is false.
bool TSMSNotification::HasRecipients() const { return !CollectNumbers().empty(); }

std::vector<std::string> TSMSNotification::UCS2DisturbanceText() const {
    if (!Owner()) return {};
    // Uses the objects' own state texts as words, so an object with an empty text adds nothing.
    return StateText(*Owner(), ActiveEvents(),
                     {true, true, [](const IGUIDAble* object, uint8_t event) -> std::string {
                          const std::string* state = NotificationStateText(object, TEventType(event));
                          return state ? *state : std::string();
                      },
                      [](const TThreshold& t) { return t.SMSDescription(); }});
}

std::vector<std::string> TSMSNotification::GSM7DisturbanceText() const {
    if (!Owner()) return {};
    // The economical form passes the events through StrongestThresholds first and puts a fixed
    // word in place of each state text.
    return StateText(*Owner(), StrongestThresholds(ActiveEvents()),
                     {false, true, WordWhen(false, _RSGSM7Error, _RSGSM7Warning),
                      [](const TThreshold& t) { return t.SMSDescription(); }});
}

std::vector<std::string> TSMSNotification::UCS2ReassuranceText() const {
    if (!Owner()) return {};
    // Goes over all resolved sources instead of the active events, since the text has to name what
    // is in order: empty state texts and thresholds that are not violated.
    return StateText(*Owner(), ResolveSources(),
                     {true, false, WordWhen(true, _RSUCS2NoErrors(), _RSUCS2NoWarnings()),
                      [](const TThreshold& t) { return t.SMSDescription() + " " + _RSUCS2NoThresholds(); }});
}

std::vector<std::string> TSMSNotification::GSM7ReassuranceText() const {
    if (!Owner()) return {};
    return StateText(*Owner(), ResolveSources(),
                     {false, false, WordWhen(true, _RSGSM7NoErrors, _RSGSM7NoWarnings),
                      [](const TThreshold& t) { return t.SMSDescription() + " ok"; }});
}

std::vector<std::string> TSMSNotification::UCS2TestText() const {
    return Owner() ? DeviceTestText(*Owner(), ResolveSources(), true) : TemplateTestText(*this, true);
}

std::vector<std::string> TSMSNotification::GSM7TestText() const {
    return Owner() ? DeviceTestText(*Owner(), ResolveSources(), false) : TemplateTestText(*this, false);
}

// The text is fixed here, in the caller's thread, so a delivery that waits in the queue still
// reports the state and time of the event.
void TSMSNotification::Notify(TNotificationType type) {
    std::vector<std::string> numbers = CollectNumbers();
    // Without a client this is false, but then no numbers were collected either and nothing is
    // sent.
    const bool ucs2 = GGSMClient && GGSMClient->PDUDataEncoding == TGSMClient::TPDUDataEncoding::pdeUCS2;
    std::vector<std::string> lines;
    switch (type) {
        case TNotificationType::Disturbance:
            lines = ucs2 ? UCS2DisturbanceText() : GSM7DisturbanceText();
            break;
        case TNotificationType::Reassurance:
            lines = ucs2 ? UCS2ReassuranceText() : GSM7ReassuranceText();
            break;
        case TNotificationType::Test:
            lines = ucs2 ? UCS2TestText() : GSM7TestText();
            break;
    }
    // Disturbance and reassurance texts are empty only when the rule has no owner device.
    if (numbers.empty() || lines.empty()) return;
    if (type == TNotificationType::Test) {
        if (GGSMClient) GGSMClient->SendSMS(numbers, lines);
        return;
    }
    const TJournalNotificationData data = JournalData();
    // The lambda owns its copies of the data, numbers and lines, and does not touch this object,
    // which may change before the delivery runs. The queued entry is journalled just before
    // sending.
    StartNotificationDelivery(
        data,
        [data, numbers = std::move(numbers), lines = std::move(lines)] {
            if (GJournal) JournalNotificationQueued(*GJournal, data);
            // The client is freed only after every delivery has ended.
            if (GGSMClient) GGSMClient->SendSMS(numbers, lines);
        },
        CSMSDeliveryQueue);
}

}  // namespace varno
