// Every message of the journal engine and of the service's own writers has its English text registered.
#include <gtest/gtest.h>

#include "storage/JournalUnit.h"

namespace varno {
namespace {

// Kept by hand: a message left out of this list is not checked by the test below.
const TResourceString* const CJournalMessages[] = {
    &_RSJournalThreadFatalException,
    &_RSJournalWriteError,
    &_RSEventServiceStarted,
    &_RSEventServiceStopped,
    &_RSEventWebServerException,
    &_RSEventWebServerLoginFailures,
    &_RSEventTCPServerException,
    &_RSEventUDPServerStarted,
    &_RSEventUDPServerStopped,
    &_RSEventUDPServerException,
    &_RSEventOPCServerStarted,
    &_RSEventOPCServerStopped,
    &_RSEventMQTTClientException,
    &_RSEventBackupSuccess,
    &_RSEventBackupException,
    &_RSEventSettingsFileValueIgnored,
    &_RSEventSchedulerException,
};

TEST(JournalStringsTest, EveryMessageHasAnEnglishText) {
    RegisterJournalStrings();
    RegisterJournalStrings();  // a second call changes nothing
    auto& manager = TLanguageManager::GetInstance();
    manager.SetEnglishLanguage();
    for (const TResourceString* message : CJournalMessages) {
        const std::string english = (*message)();
        // Text is the Russian original, so an English result equal to it means that no translation
        // was found for the message.
        EXPECT_NE(english, message->Text) << message->Text;
        EXPECT_FALSE(english.empty());
    }
    // The language manager is shared by the whole process. Switching back checks that registration
    // left the Russian texts alone, and also leaves Russian set for the tests that run afterwards.
    manager.SetRussianLanguage();
    for (const TResourceString* message : CJournalMessages) EXPECT_EQ((*message)(), message->Text);
}

}  // namespace
}  // namespace varno
