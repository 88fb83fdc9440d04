// A notification kind the programs do not have, added by the steps of
// notifications/NotificationKindsUnit.h: its class with a key of its own and the queue of its
// client, and its registration row. The desktop tests add its editor row.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationKindsUnit.h"
#include "notifications/NotificationUnit.h"
#include "storage/JournalUnit.h"

namespace varno::test {

inline const TGUID CDummyNotificationIdentifier = StringToGUID("{5B1C3E2A-7D4F-4E8B-9A61-2C0D8E4F7A13}");
inline const TDeliveryQueue CDummyDeliveryQueue{"Dummy", 1};
RESOURCESTRING(_RSEventDummyNotificationQueued, "Сработало пробное оповещение \"%s\" прибора \"%s\" {%s}");

// The kind's client: the messages it was given, in order.
class TDummyClient {
public:
    void Send(const std::string& message) {
        std::lock_guard lock(FLock);
        FMessages.push_back(message);
        FSent.notify_all();
    }
    // The messages once there are Count of them, or those there are after TimeoutMs.
    std::vector<std::string> WaitFor(size_t count, int timeoutMs = 10000) {
        std::unique_lock lock(FLock);
        FSent.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FMessages.size() >= count; });
        return FMessages;
    }
    bool Stopped = false;

private:
    std::mutex FLock;
    std::condition_variable FSent;
    std::vector<std::string> FMessages;
};

inline std::unique_ptr<TDummyClient> GDummyClient;

class TDummyNotification : public TNotificationKind<TNotification, CDummyNotificationIdentifier> {
public:
    using TNotificationKind::TNotificationKind;

    void Notify(TNotificationType type) override {
        std::string message = Address + ": " + Description();
        if (type == TNotificationType::Test) {
            if (GDummyClient) GDummyClient->Send(message);
            return;
        }
        const TJournalNotificationData data = JournalData();
        StartNotificationDelivery(
            data,
            [data, message = std::move(message)] {
                if (GJournal) JournalNotificationQueued(*GJournal, data);
                if (GDummyClient) GDummyClient->Send(message);
            },
            CDummyDeliveryQueue);
    }
    void SaveNotification(TCustomIniFile& ini, const std::string& section) const override {
        TNotification::SaveNotification(ini, section);
        ini.WriteString(section, "DummyAddress", Address);
    }
    void LoadNotification(const TCustomIniFile& ini, const std::string& section) override {
        TNotification::LoadNotification(ini, section);
        Address = ini.ReadString(section, "DummyAddress", Address);
    }
    void Assign(const TNotification& source) override {
        TNotification::Assign(source);
        if (auto* same = dynamic_cast<const TDummyNotification*>(&source)) Address = same->Address;
    }

    std::string Address;
};

// Whether the shutdown told the client to stop before it freed it.
inline bool GDummyClientStoppedBeforeFree = false;

inline void RegisterDummyNotificationKind() {
    static std::once_flag once;
    std::call_once(once, [] {
        AddNotificationKind<TDummyNotification>(
            {"TDummyNotification", &_RSEventDummyNotificationQueued,
             [] {
                 TLanguageManager::GetInstance().AddEnglishResourceStrings(
                     {{&_RSEventDummyNotificationQueued, "Dummy notification \"%s\" of device \"%s\" {%s} executed"}});
             },
             {[] {
                  if (GDummyClient) GDummyClient->Stopped = true;
              },
              [] {
                  GDummyClientStoppedBeforeFree = GDummyClient && GDummyClient->Stopped;
                  GDummyClient.reset();
              }}});
    });
}

}  // namespace varno::test
