// Notification kinds over the rule base of model/NotificationRuleUnit.h: the English texts of
// the rules, the base of the kinds and of the message kinds (rules with recipient lists). The
// kinds themselves are one unit each, registered in notifications/NotificationKindsUnit.cpp.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "model/NotificationRuleUnit.h"

namespace varno {

// English texts of the rules and of their messages; each kind's own come with its registration
// (notifications/NotificationKindsUnit.h). Safe to call more than once.
void RegisterNotificationStrings();

// A kind of notification over Base, its identifier stated once for the class and its rules.
template <class TBase, const TGUID& KIdentifier>
class TNotificationKind : public TBase {
public:
    using TBase::TBase;
    static TGUID ClassIdentifier() { return KIdentifier; }
    TGUID Identifier() const override { return KIdentifier; }
};

// The message kinds: rules that name recipient lists of their messaging client, stored as
// "NotificationRecipientsList%d". A kind without its client yet sends nothing.
class TRecipientsListsNotification : public TNotification {
public:
    using TNotification::TNotification;
    // No recipient results while the kind's client is missing.
    bool HasRecipients() const override { return false; }
    void SaveNotification(TCustomIniFile& ini, const std::string& section) const override;
    void LoadNotification(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TNotification& source) override;

    // GUIDs of recipient lists of the kind's client, in the user's order.
    std::vector<TGUID> NotificationRecipientsLists;

protected:
    // Offers each list GUID in order to AppendList, which appends the list's recipients and
    // answers false when there is no such list. Journals one warning when a list was missing and
    // one when the rule names none (only for a rule of a device: a template has none to name),
    // the first time and then only when the missing lists or the rule's lists changed.
    void CollectRecipients(const std::function<bool(const TGUID&)>& appendList) const;

private:
    // The lists named and the lists missing at the last check; nothing journalled before.
    mutable std::mutex FRecipientsCheckLock;
    mutable std::optional<std::pair<std::vector<TGUID>, std::vector<TGUID>>> FRecipientsChecked;
};

}  // namespace varno
