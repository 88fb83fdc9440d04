/*
 * Turns the watched events of a device into calls of Notify, and moves a rule to and from an INI
 * section or another device. On each Proceed the stored pairs of GUID and event are looked up in
 * the owner, turned into true or false states and joined into one condition, which the tolerance
 * counter and then the cool-down hold back. ActiveEvents shares that lookup and state test, while
 * Assign works on the stored pairs. The registry of kinds has its own mutex; a rule's run-time
 * state has none and relies on the caller's locking.
 */
#include "model/NotificationRuleUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

// The new GUID stands until LoadNotification finds a stored one. Assign leaves it alone, so a
// copied rule keeps its own identity.
TNotification::TNotification(TDevice* owner) : FGUID(TGUID::Create()), FOwner(owner) {}

// Compares the stored pairs without looking them up, so pseudo-sources of a template and sources
// whose object is gone are found too.
bool TNotification::ContainsEvent(const TGUID& object, TEventType event) const {
    for (const auto& source : Sources)
        if (source.Object == object && source.Event == uint8_t(event)) return true;
    return false;
}

namespace {

// "HH:mm:ss" of the time of day of a date-time value in days, rounded to milliseconds first.
std::string TimeOfDayText(double days) {
    constexpr int64_t CDayMs = 86400000;
    // Five minutes, 5.0 / 1440.0 days, has no exact binary form. Rounding gives 300000 ms and
    // "00:05:00", where cutting off could lose a millisecond and show "00:04:59".
    int64_t ms = int64_t(std::llround(days * double(CDayMs))) % CDayMs;
    // The remainder keeps the sign of the dividend: -0.25 days gives -21600000, which becomes
    // 64800000, or "18:00:00".
    if (ms < 0) ms += CDayMs;
    const int64_t seconds = ms / 1000;
    return Format("%.2d:%.2d:%.2d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

}  // namespace

std::string TNotification::Description() const {
    std::vector<std::string> items;
    if (Sources.empty()) items.push_back(_RSNoEventsFound());
    // Indexed by the event's ordinal. Event can hold any byte that was stored, so the test below
    // keeps the index inside the array.
    int counts[3] = {0, 0, 0};
    for (const auto& source : Sources)
        if (source.Event < 3) ++counts[source.Event];
    if (counts[0] > 0) items.push_back(Format(_RSErrors(), counts[0]));
    if (counts[1] > 0) items.push_back(Format(_RSWarnings(), counts[1]));
    if (counts[2] > 0) items.push_back(Format(_RSThresholds(), counts[2]));
    if (StrictCondition) items.push_back(_RSStrictCondition());
    // Tolerances of 0 and 1 act alike, since Proceed raises its counter to 1 before comparing;
    // only from 2 up is there something to mention.
    if (ToleranceValue >= 2) items.push_back(Format(_RSTolerance(), ToleranceValue));
    if (Cooldown != 0) items.push_back(Format(_RSCooldown(), TimeOfDayText(Cooldown)));
    if (NormalizationNotification) items.push_back(_RSNormalizationNotification());
    if (!Comment.empty()) items.push_back(Format("(%s)", Comment));
    return JoinStrings(items, " ");
}

void TNotification::SaveNotification(TCustomIniFile& ini, const std::string& section) const {
    // Without this, the keys of a longer list saved earlier would survive. After going from three
    // sources to two, SourceObject2 and SourceEvent2 would be loaded again as a third.
    ini.EraseSection(section);
    // LoadNotification does not read this key: the kind must be known before there is an object to
    // load into.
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
    // Sources are appended, not replaced, so a second load into the same object would double them.
    // The list ends at the first index that lacks either key; entries after a gap are not read.
    for (int i = 0;; ++i) {
        const std::string object = Format("SourceObject%d", i), event = Format("SourceEvent%d", i);
        if (!ini.ValueExists(section, object) || !ini.ValueExists(section, event)) break;
        // Only the low byte is kept. The default of -1 becomes 255, which is none of the three
        // event types and so has no state.
        Sources.push_back({ini.ReadGUID(section, object, TGUID::Empty()),
                           uint8_t(ini.ReadInteger(section, event, -1) & 0xFF)});
    }
    // Older files keep one list per event kind.
    const std::pair<const char*, TEventType> legacy[] = {{"Errors%d", TEventType::Error},
                                                         {"Warnings%d", TEventType::Warning},
                                                         {"Thresholds%d", TEventType::Threshold}};
    // These entries follow the paired ones in Sources, errors first, then warnings, then
    // thresholds. Each list is numbered from 0 and ends at its first missing index.
    for (const auto& [key, event] : legacy)
        for (int i = 0; ini.ValueExists(section, Format(key, i)); ++i)
            Sources.push_back({ini.ReadGUID(section, Format(key, i), TGUID::Empty()), uint8_t(event)});
    StrictCondition = ini.ReadBool(section, "StrictCondition", StrictCondition);
    ToleranceValue = ini.ReadInteger(section, "ToleranceValue", ToleranceValue);
    // Either decimal separator is accepted.
    const std::string cooldown = Trim(ini.ReadString(section, "Cooldown", ""));
    // Text that parses with neither separator leaves Cooldown at its current value.
    double value = 0;
    // A negative value written by hand means its length: the description and the wait agree.
    if (TryStrToFloat(cooldown, value, '.') || TryStrToFloat(cooldown, value, ',')) Cooldown = std::fabs(value);
    NormalizationNotification = ini.ReadBool(section, "NormalizationNotification", NormalizationNotification);
    Comment = ini.ReadString(section, "Comment", Comment);
}

// --- Copying -----------------------------------------------------------------------------------

namespace {

template <typename T>
T& At(const std::vector<std::unique_ptr<T>>& list, size_t index) {
    // Raises an error when the target device has fewer items than the source, where plain indexing
    // would be undefined behaviour.
    if (index >= list.size()) throw ERangeError(Format("List index out of bounds (%d)", int(index)));
    return *list[index];
}

// The GUID of the object at Source's position in Target; empty when Source names nothing of
// its device. Tests run in the order device, channel, parameter, threshold, a later match
// overwriting an earlier one.
std::optional<TGUID> SamePosition(const TDevice& source, const TDevice& target, const TGUID& guid) {
    // The match is by index alone: the source's Channels[1], Parameters[2] gives the target's
    // Channels[1], Parameters[2], whatever their names. The target's lists are read only for a
    // match, so a target with fewer channels raises no error unless the GUID belongs to one it
    // lacks.
    std::optional<TGUID> result;
    if (guid == source.GUID) result = target.GUID;
    for (size_t c = 0; c < source.Channels.size(); ++c) {
        const TChannel& channel = *source.Channels[c];
        if (channel.GUID() == guid) result = At(target.Channels, c).GUID();
        for (size_t p = 0; p < channel.Parameters.size(); ++p) {
            const TParameter& parameter = *channel.Parameters[p];
            if (parameter.GUID() == guid) result = At(At(target.Channels, c).Parameters, p).GUID();
            for (size_t t = 0; t < parameter.Thresholds.size(); ++t)
                if (parameter.Thresholds[t]->GUID() == guid)
                    result = At(At(At(target.Channels, c).Parameters, p).Thresholds, t).GUID();
        }
    }
    return result;
}

// The objects of Owner a pseudo-source stands for, in list order.
std::vector<TGUID> Expansion(const TDevice& owner, const TGUID& pseudo) {
    // Stays empty for a GUID that is none of the pseudo-sources, so Assign drops such a source
    // when it expands a template.
    std::vector<TGUID> result;
    if (pseudo == CDevicesErrorsGUID || pseudo == CDevicesWarningsGUID) result.push_back(owner.GUID);
    if (pseudo == CChannelsErrorsGUID || pseudo == CChannelsWarningsGUID)
        for (const auto& channel : owner.Channels) result.push_back(channel->GUID());
    if (pseudo == CParametersErrorsGUID || pseudo == CParametersWarningsGUID)
        for (const auto& channel : owner.Channels)
            for (const auto& parameter : channel->Parameters) result.push_back(parameter->GUID());
    const std::pair<const TGUID*, TThresholdSignificance> thresholds[] = {
        {&CLowThresholdsGUID, TThresholdSignificance::Low},
        {&CMediumThresholdsGUID, TThresholdSignificance::Medium},
        {&CHighThresholdsGUID, TThresholdSignificance::High}};
    for (const auto& [guid, significance] : thresholds)
        if (pseudo == *guid)
            for (auto* threshold : owner.Thresholds())
                if (threshold->Significance == significance) result.push_back(threshold->GUID());
    return result;
}

}  // namespace

// Three cases: a target without an owner takes the sources unchanged, a source rule with an owner
// is mapped by position, and a template is expanded. The argument must be another object, because
// Sources is cleared before the argument's list is read.
void TNotification::Assign(const TNotification& source) {
    Active = source.Active;
    Sources.clear();
    if (!FOwner) {
        // A template copied into a template (the group editor's working copy) keeps its sources.
        Sources = source.Sources;
    } else if (const TDevice* from = source.Owner()) {
        // A source that names nothing in its own device has no position to map and is left out.
        for (const auto& pair : source.Sources)
            if (auto guid = SamePosition(*from, *FOwner, pair.Object)) Sources.push_back({*guid, pair.Event});
    } else {
        // One pair can become many: a channel error pseudo-source on a device with three channels
        // gives three pairs, each with the same event.
        for (const auto& pair : source.Sources)
            for (const auto& guid : Expansion(*FOwner, pair.Object)) Sources.push_back({guid, pair.Event});
    }
    StrictCondition = source.StrictCondition;
    ToleranceValue = source.ToleranceValue;
    Cooldown = source.Cooldown;
    NormalizationNotification = source.NormalizationNotification;
    Comment = source.Comment;
}

// --- Evaluation --------------------------------------------------------------------------------

TNotification::TResolvedSources TNotification::ResolveSources() const {
    // The lookup is repeated on each call, so a deleted object drops out at the next evaluation.
    // The pointers belong to the owner and must not be kept beyond a change of its objects.
    TResolvedSources result;
    if (!FOwner) return result;
    for (const auto& pair : Sources) {
        IGUIDAble* object = FOwner->FindObject(pair.Object);
        if (!object) object = FOwner->FindThreshold(pair.Object);
        if (object) result.push_back({object, pair.Event});
    }
    return result;
}

// An empty result differs from false: Proceed skips it, whereas false would hold back a rule with
// StrictCondition. A threshold event on a channel, for example, has no state.
std::optional<bool> TNotification::SourceState(const TResolvedSource& source) {
    const auto event = TEventType(source.Event);
    if (auto* threshold = dynamic_cast<const TThreshold*>(source.Object))
        return event == TEventType::Threshold ? std::optional<bool>(threshold->Violated()) : std::nullopt;
    bool error = false;
    // Set in each branch that does not return, so it is never null where it is read below.
    const std::string* warning = nullptr;
    if (auto* device = dynamic_cast<const TDevice*>(source.Object)) {
        error = device->Error;
        warning = &device->WarningString;
    } else if (auto* channel = dynamic_cast<const TChannel*>(source.Object)) {
        error = channel->Error;
        warning = &channel->WarningString;
    } else if (auto* parameter = dynamic_cast<const TParameter*>(source.Object)) {
        error = parameter->Error;
        warning = &parameter->WarningString;
    } else {
        return std::nullopt;
    }
    if (event == TEventType::Error) return error;
    // A warning has no flag of its own; its text being present is the state.
    if (event == TEventType::Warning) return !warning->empty();
    return std::nullopt;
}

TNotification::TResolvedSources TNotification::ActiveEvents() const {
    TResolvedSources result;
    // Sources without a state count as not active here.
    for (const auto& source : ResolveSources())
        if (SourceState(source).value_or(false)) result.push_back(source);
    return result;
}

namespace {

// The most extreme threshold per parameter for one class and direction.
template <typename TClass>
struct TStrongest {
    std::map<const TParameter*, const TClass*> Up, Down;

    // The first threshold of a parameter is taken as it is, and a later one replaces it only when
    // strictly more extreme. Up values 50, 80, 80 leave the first 80; Down values 10, 5 leave 5.
    void Offer(const TClass& threshold) {
        auto& map = threshold.Direction == TThresholdDirection::Up ? Up : Down;
        auto [it, inserted] = map.try_emplace(threshold.Owner(), &threshold);
        if (inserted) return;
        if (threshold.Direction == TThresholdDirection::Up ? threshold.Value > it->second->Value
                                                           : threshold.Value < it->second->Value)
            it->second = &threshold;
    }
    // Compares addresses, not values, so an equal threshold that lost the tie is dropped, while
    // two sources naming the same kept threshold both stay.
    bool Keeps(const TClass& threshold) const {
        for (const auto* map : {&Up, &Down})
            if (auto it = map->find(threshold.Owner()); it != map->end() && it->second == &threshold) return true;
        return false;
    }
};

}  // namespace

TNotification::TResolvedSources TNotification::StrongestThresholds(const TResolvedSources& sources) {
    // Two passes are needed, since a later source can beat an earlier one. Whether a threshold is
    // violated is not tested here, so the caller must pass only violated ones, such as the result
    // of ActiveEvents. Double and integer thresholds are compared separately.
    TStrongest<TDoubleThreshold> doubles;
    TStrongest<TIntegerThreshold> integers;
    for (const auto& source : sources) {
        if (auto* d = dynamic_cast<const TDoubleThreshold*>(source.Object)) doubles.Offer(*d);
        if (auto* i = dynamic_cast<const TIntegerThreshold*>(source.Object)) integers.Offer(*i);
    }
    TResolvedSources result;
    for (const auto& source : sources) {
        if (auto* d = dynamic_cast<const TDoubleThreshold*>(source.Object); d && !doubles.Keeps(*d)) continue;
        if (auto* i = dynamic_cast<const TIntegerThreshold*>(source.Object); i && !integers.Keeps(*i)) continue;
        result.push_back(source);
    }
    return result;
}

namespace {

int64_t CooldownMs(double days) {
    const double ms = days * kMsPerDay;
    // An infinite or NaN length counts as no cool-down; llround has no defined result for it.
    if (!std::isfinite(ms)) return 0;
    constexpr double CLimit = 1e15;  // some 30,000 years
    // The limit keeps the rounding within int64_t and leaves room for Proceed to add the result to
    // a Unix time without overflow.
    return int64_t(std::llround(std::clamp(ms, -CLimit, CLimit)));
}

}  // namespace

void TNotification::Proceed() {
    // An inactive rule keeps its counter, its last event time and any pending reassurance until it
    // is active again.
    if (!Active) return;
    std::vector<bool> states;
    for (const auto& source : ResolveSources())
        if (auto state = SourceState(source)) states.push_back(*state);
    // Nothing left to watch: the counter and the pending reassurance stay as they are.
    if (states.empty()) return;
    // Starting from the first state gives both rules a proper seed, and joining it once more in
    // the loop changes nothing. States true and false give false with StrictCondition and true
    // without it.
    bool condition = states.front();
    for (bool state : states) condition = StrictCondition ? condition && state : condition || state;
    if (condition) {
        // The cap prevents signed overflow while a long cool-down lets the counter grow.
        if (FToleranceCounter < std::numeric_limits<int32_t>::max()) ++FToleranceCounter;
        // With a tolerance of 3, the third true evaluation in a row is the first that can
        // announce; one false evaluation between them starts the count again.
        if (FToleranceCounter < ToleranceValue) return;
        // The counter keeps growing through the cool-down; the announcement follows at the
        // first evaluation after it.
        if (FLastEvent != 0 && FLastEvent + CooldownMs(Cooldown) > NowUnixMs()) return;
        // Called before the state changes: if Notify throws, the time and the counter stay as they
        // were and the next true evaluation tries again.
        Notify(TNotificationType::Disturbance);
        FLastEvent = NowUnixMs();
        // A disturbance that lasts is announced again once the tolerance has been counted anew and
        // the cool-down has passed.
        FToleranceCounter = 0;
        if (NormalizationNotification) FNotifyWhenNormalized = true;
    } else {
        // Set only after an announced disturbance, so one that ended within the tolerance brings
        // no reassurance. The cool-down does not delay this call, and the flag is cleared after
        // it, so an exception leaves the reassurance pending.
        if (FNotifyWhenNormalized) {
            Notify(TNotificationType::Reassurance);
            FNotifyWhenNormalized = false;
        }
        FToleranceCounter = 0;
    }
}

TJournalNotificationData TNotification::JournalData() const {
    TJournalNotificationData data;
    // For a template the device fields keep their defaults; description and kind are filled in
    // either way.
    if (FOwner) {
        data.Device = FOwner->GUID;
        data.DeviceName = FOwner->Name;
        data.TechNumber = FOwner->TechNumber;
    }
    data.Description = Description();
    data.Kind = Identifier();
    return data;
}

// --- Registry ----------------------------------------------------------------------------------

namespace {

std::mutex& RegistryLock() {
    // A local static is built on first use, so registration does not depend on the order in which
    // modules initialise their globals.
    static std::mutex lock;
    return lock;
}

// Entries are held by pointer so that a growing vector does not move them: FindNotificationClass
// hands out their addresses.
std::vector<std::unique_ptr<TNotificationClass>>& Registry() {
    static std::vector<std::unique_ptr<TNotificationClass>> registry;
    return registry;
}

}  // namespace

void RegisterNotificationClass(const TNotificationClass& notificationClass) {
    std::lock_guard lock(RegistryLock());
    // Duplicates are not rejected; the earlier entry with the same identifier goes on being the
    // one found.
    Registry().push_back(std::make_unique<TNotificationClass>(notificationClass));
}

const TNotificationClass* FindNotificationClass(const TGUID& identifier) {
    std::lock_guard lock(RegistryLock());
    // The pointer is used after the lock is released, which relies on entries never being removed
    // or changed once added.
    for (const auto& kind : Registry())
        if (kind->Identifier == identifier) return kind.get();
    return nullptr;
}

}  // namespace varno
