/*
 * Registers the English texts of the rules, and stores, copies and resolves the recipient lists of
 * the kinds that send messages. A rule holds its lists as GUIDs only, in an order that saving and
 * loading keep through numbered INI keys. CollectRecipients hands them to the caller's callback,
 * which looks up the recipients, and remembers the outcome under a mutex so that a repeated result
 * is not journalled again.
 */
#include "notifications/NotificationUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "notifications/NotificationMessageUnit.h"

namespace varno {

void RegisterNotificationStrings() {
    // Stays outside the guard below because it has a once flag of its own.
    RegisterNotificationMessageStrings();
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNotificationDeviceError, "Device \"%s\": error"},
            {&_RSNotificationDeviceWarning, "Device \"%s\": warning"},
            {&_RSNotificationChannelError, "Channel \"%s\": error"},
            {&_RSNotificationChannelWarning, "Channel \"%s\": warning"},
            {&_RSNotificationParameterError, "Parameter \"%s\": error"},
            {&_RSNotificationParameterWarning, "Parameter \"%s\": warning"},
            {&_RSNotificationParameterThreshold, "Parameter \"%s\": threshold violation"},
            {&_RSDeviceGroup, "Device group"},
            {&_RSNotificationDevicesError, "Devices: error"},
            {&_RSNotificationDevicesWarning, "Devices: warning"},
            {&_RSNotificationChannelsError, "Channels: error"},
            {&_RSNotificationChannelsWarning, "Channels: warning"},
            {&_RSNotificationParametersErrOr, "Parameters: error"},
            {&_RSNotificationParametersWarning, "Parameters: warning"},
            {&_RSNotificationLowThresholds, "Low significance thresholds violation"},
            {&_RSNotificationMediumThresholds, "Medium significance thresholds violation"},
            {&_RSNotificationHighThresholds, "High significance thresholds violation"},
            {&_RSErrors, "<Errors: %d>"},
            {&_RSWarnings, "<Warnings: %d>"},
            {&_RSThresholds, "<Thresholds: %d"},
            {&_RSStrictCondition, "{\"AND\" condition}"},
            {&_RSTolerance, "{Tolerance: %d}"},
            {&_RSCooldown, "[Not more often %s"},
            {&_RSNormalizationNotification, "(Notify about normalization)"},
            {&_RSNoEventsFound, "<No events!>"},
        });
    });
}

// --- Message kinds -----------------------------------------------------------------------------

void TRecipientsListsNotification::SaveNotification(TCustomIniFile& ini, const std::string& section) const {
    TNotification::SaveNotification(ini, section);
    // Keys are numbered from 0 without gaps, which the loop in LoadNotification depends on.
    for (size_t i = 0; i < NotificationRecipientsLists.size(); ++i)
        ini.WriteGUID(section, Format("NotificationRecipientsList%d", int(i)), NotificationRecipientsLists[i]);
}

void TRecipientsListsNotification::LoadNotification(const TCustomIniFile& ini, const std::string& section) {
    TNotification::LoadNotification(ini, section);
    // Stops at the first missing number: with keys 0, 1 and 3 only the first two lists are read.
    // The lists are appended without clearing the vector, so load into a rule that holds none yet.
    for (int i = 0; ini.ValueExists(section, Format("NotificationRecipientsList%d", i)); ++i)
        NotificationRecipientsLists.push_back(
            ini.ReadGUID(section, Format("NotificationRecipientsList%d", i), TGUID::Empty()));
}

void TRecipientsListsNotification::Assign(const TNotification& source) {
    // The base part is taken over from a rule of any kind; if the kinds differ, the lists already
    // held here stay.
    TNotification::Assign(source);
    // Lists belong to one client, so only a rule of the same kind passes them on.
    if (source.Identifier() == Identifier())
        if (auto* same = dynamic_cast<const TRecipientsListsNotification*>(&source))
            NotificationRecipientsLists = same->NotificationRecipientsLists;
}

void TRecipientsListsNotification::CollectRecipients(const std::function<bool(const TGUID&)>& appendList) const {
    std::vector<TGUID> missing;
    // A missing list does not end the loop, so the recipients of the lists after it are still
    // collected.
    for (const auto& guid : NotificationRecipientsLists)
        if (!appendList(guid)) missing.push_back(guid);
    // The recipients are already collected, so leaving here skips only the warnings. The
    // remembered check stays untouched too, and a later call with a journal and an owner can still
    // report.
    if (!GJournal || !Owner()) return;
    {
        // The device tree asks after every poll: the same warning again would only flood the journal.
        std::lock_guard lock(FRecipientsCheckLock);
        // With lists A and B and B missing, the first call stores the pair and warns, and the next
        // finds it equal and returns. Once B exists the pair differs and is stored without a
        // warning, so losing B again is reported again.
        auto checked = std::make_pair(NotificationRecipientsLists, missing);
        if (FRecipientsChecked == checked) return;
        FRecipientsChecked = std::move(checked);
    }
    // At most one of the two warnings is written per call, since a list can be missing only when
    // the rule names some. Both come after the lock is released, so journalling does not hold up
    // another check.
    if (!missing.empty()) JournalNotificationRecipientsListNotFound(*GJournal, Owner(), this);
    if (NotificationRecipientsLists.empty()) JournalNotificationEmptyRecipientsList(*GJournal, Owner(), this);
}

}  // namespace varno
